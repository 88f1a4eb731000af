// SPDX-License-Identifier: MIT
// The window when things go wrong: repeated errors, a bad settings path, windows closing while
// the main window sits in the tray.
#include "console/window_fixture.h"
#include "support/empty_netns.h"

#include <QApplication>
#include <QMessageBox>
#include <QTimer>

#include <sys/stat.h>

using namespace velmaro;

namespace {

std::vector<QMessageBox *> openBoxes()
{
    std::vector<QMessageBox *> boxes;
    for (QWidget *w : QApplication::topLevelWidgets()) {
        if (auto *box = qobject_cast<QMessageBox *>(w); box && box->isVisible())
            boxes.push_back(box);
    }
    return boxes;
}

void closeBoxes()
{
    for (QMessageBox *box : openBoxes())
        box->close();
    spin(0);
}

} // namespace

TEST(MessageBoxes, TheSameMessageAgainIsCountedNotStacked)
{
    DialogMessageService service;
    const Notice notice {Notice::Icon::Exclamation, "Receiving COM Port Data",
        "Error Number: 10051\r\nDescription: Network unreachable"};
    for (int i = 0; i < 40; ++i)
        service.show(notice);
    ASSERT_EQ(openBoxes().size(), 1u);
    QMessageBox *box = openBoxes()[0];
    EXPECT_EQ(box->text().toStdString(), DialogMessageService::RepeatedText(notice.text, 40));
    EXPECT_EQ(box->windowTitle(), "Receiving COM Port Data");
    EXPECT_EQ(box->windowModality(), Qt::NonModal); // the windows behind it stay usable

    // Another message gets a box of its own; once a box is closed, the message starts afresh.
    service.show(Notice {Notice::Icon::Exclamation, "Keep Alive", "other"});
    EXPECT_EQ(openBoxes().size(), 2u);
    closeBoxes();
    service.show(notice);
    ASSERT_EQ(openBoxes().size(), 1u);
    EXPECT_EQ(openBoxes()[0]->text().toStdString(), notice.text);
    closeBoxes();
}

TEST_F(MainWindowTest, RepeatedSendErrorsShowOneBoxAndDeActivateStaysWithinReach)
{
    // Serial bursts towards a UDP peer the network cannot reach: each send fails.
    EmptyNetworkNamespace unreachable;
    if (!unreachable.entered())
        GTEST_SKIP() << "no right to make a network namespace here";
    DialogMessageService dialogs;
    const std::string device = pty.device();
    window = std::make_unique<frmMain>(
        settings, path, dialogs, std::make_unique<QtSerialPort>(), [device] {
            return std::vector<SerialDeviceInfo> {{device, {}, {}}};
        });
    dialogs.setParent(window.get());
    window->Startup();
    window->show();
    click(IndexedName(kRoleButtons, 1));
    click(kUdpCheck);
    box(IndexedName(kAddressBoxes, 0))->setText("127.0.0.1");
    box(IndexedName(kAddressBoxes, 1))->setText("5022");
    click(kActivateButton);
    ASSERT_EQ(find<QPushButton>(kActivateButton)->text(), "De-activate")
        << (openBoxes().empty() ? "" : openBoxes()[0]->text().toStdString());

    for (int burst = 1; burst <= 40; ++burst) {
        pty.write("burst");
        ASSERT_TRUE(waitUntil([&] {
            const auto boxes = openBoxes();
            return !boxes.empty()
                && (burst == 1 || boxes[0]->text().endsWith(QString("(%1 times)").arg(burst)));
        })) << "burst "
            << burst;
    }
    ASSERT_EQ(openBoxes().size(), 1u);
    EXPECT_EQ(openBoxes()[0]->windowTitle(), "Receiving COM Port Data");
    EXPECT_EQ(QApplication::activeModalWidget(), nullptr);
    click(kActivateButton); // De-activate, with the box still open
    ASSERT_TRUE(
        waitUntil([&] { return find<QPushButton>(kActivateButton)->text() == "Activate"; }));
    closeBoxes();
}

TEST_F(MainWindowTest, ASettingsPathThatIsNotAFileIsReportedAndLeftAlone)
{
    path = dir / "fifo.ini";
    ASSERT_EQ(::mkfifo(path.c_str(), 0600), 0);
    start(); // neither hangs on the pipe nor replaces it
    ASSERT_EQ(messages.shown.size(), 1u);
    EXPECT_NE(messages.shown[0].text.find(path.string() + " is a named pipe"), std::string::npos)
        << messages.shown[0].text;
    EXPECT_TRUE(fs::is_fifo(path));
    // The window still starts with what it has.
    EXPECT_TRUE(window->isVisible());
}

// Everything a file gets wrong is told in one message; the window goes on with what it could
// take, and a save keeps the lines as they were typed. A key says what the window shows, and a
// change in the window reaches the key line too.
TEST_F(MainWindowTest, SettingsErrorsShowOneMessageAndTheirLinesAreKept)
{
    const std::string keys = "max_client=10\r\nbaud=fast\r\nallow = 10.0.0.0/8\r\n"
                             "allow=0.0.0.0/0\r\nline=8E1\r\nrole=tcp-client\r\n";
    start(DefaultSettingsText() + keys);
    ASSERT_EQ(messages.shown.size(), 1u);
    const std::string &text = messages.shown[0].text;
    for (const char *said : {"line 12: max_client=10: unknown key 'max_client'",
             "line 13: baud=fast: baud takes", "line 15: allow=0.0.0.0/0: allow= again"})
        EXPECT_NE(text.find(said), std::string::npos) << said << "\n" << text;
    EXPECT_EQ(settings.Allow, "10.0.0.0/8");
    EXPECT_TRUE(find<QRadioButton>(IndexedName(kRoleButtons, 1))->isChecked()); // the key wins
    EXPECT_EQ(find<QComboBox>(IndexedName(kComLists, 2))->currentIndex(), 1); // even parity

    find<QComboBox>(IndexedName(kComLists, 2))->setCurrentIndex(2); // odd parity
    action(kSaveSettingsItem)->trigger();
    const std::string saved = fileText();
    EXPECT_EQ(saved.substr(0, 23), "[062400]\r\n{110000101}\r\n");
    // (The device the window shows follows as device=.)
    EXPECT_EQ(saved.substr(saved.find("!0!\r\n") + 5),
        "max_client=10\r\nbaud=fast\r\nallow = 10.0.0.0/8\r\nallow=0.0.0.0/0\r\nline=8O1\r\n"
        "role=tcp-client\r\ndevice="
            + pty.device() + "\r\n");
}

TEST_F(MainWindowTest, ClosingAToolWindowWhileTheWindowIsInTheTrayNeverEndsTheProgram)
{
    start();
    click(kActivateButton);
    ASSERT_EQ(find<QPushButton>(kActivateButton)->text(), "De-activate");
    window->hide(); // as minimising to the tray does
    action(kChecksumItem)->trigger();
    QWidget *tool = window->toolWindow("frmChecksum");
    ASSERT_NE(tool, nullptr);

    QTimer::singleShot(0, tool, [tool] { tool->close(); });
    QTimer::singleShot(300, [] { QCoreApplication::exit(42); }); // still running by then
    EXPECT_EQ(QApplication::exec(), 42);
    EXPECT_EQ(find<QPushButton>(kActivateButton)->text(), "De-activate");

    // The main window's close box does end it.
    QTimer::singleShot(0, window.get(), [this] { window->close(); });
    QTimer::singleShot(3000, [] { QCoreApplication::exit(42); });
    EXPECT_EQ(QApplication::exec(), 0);
}

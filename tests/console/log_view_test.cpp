// SPDX-License-Identifier: MIT
// The log as the operator reads it while traffic flows, on Qt's offscreen platform.
#include "console/log_view.h"
#include "console/main_controls.h"
#include "support/qt_print.h"
#include "support/temp_dir.h"
#include "support/wait.h"

#include <QAccessible>
#include <QCheckBox>
#include <QClipboard>
#include <QGuiApplication>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScrollBar>
#include <QSignalSpy>
#include <QTest>
#include <QTextBlock>

#include <gtest/gtest.h>

#include <csignal>
#include <filesystem>
#include <fstream>
#include <iterator>

#include <sys/resource.h>

using namespace velmaro;
using namespace velmaro::main_controls;

namespace {

std::string Lines(int from, int to, const char *word = "line")
{
    std::string text;
    for (int i = from; i < to; ++i)
        text += std::string(word) + " " + std::to_string(i) + "\r\n";
    return text;
}

std::string LfLines(int from, int to)
{
    std::string text;
    for (int i = from; i < to; ++i)
        text += "line " + std::to_string(i) + "\n";
    return text;
}

class LogViewTest : public testing::Test
{
protected:
    void SetUp() override
    {
        view.resize(500, 200);
        view.show();
        view.activateWindow();
        waitUntil([&] { return view.isActiveWindow(); }, 2000);
    }

    void add(const std::string &text)
    {
        view.append(text);
        view.flush();
    }
    QScrollBar *bar() { return view.edit()->verticalScrollBar(); }
    QString topLine() { return view.edit()->cursorForPosition(QPoint(0, 0)).block().text(); }
    std::string session()
    {
        std::string text;
        EXPECT_TRUE(view.writeSession([&](std::string_view piece) {
            text += piece;
            return true;
        }));
        return text;
    }
    template<class T = QWidget> T *find(const char *name)
    {
        T *w = view.findChild<T *>(name);
        EXPECT_NE(w, nullptr) << name;
        return w;
    }

    LogView view;
};

} // namespace

TEST_F(LogViewTest, FollowsNewLinesOnlyAtTheEndAndCountsThemWhenScrolledUp)
{
    auto *indicator = find<QPushButton>(kNewLinesButton);
    add(Lines(0, 200));
    EXPECT_TRUE(view.following());
    EXPECT_GT(bar()->maximum(), 0);
    add(Lines(200, 210));
    EXPECT_EQ(bar()->value(), bar()->maximum()); // followed
    EXPECT_FALSE(indicator->isVisible());

    bar()->setValue(50);
    const QString top = topLine();
    ASSERT_TRUE(top.startsWith("line ")) << top.toStdString();
    add(Lines(210, 1444));
    EXPECT_EQ(bar()->value(), 50);
    EXPECT_EQ(topLine(), top); // stays put
    EXPECT_FALSE(view.following());
    EXPECT_TRUE(indicator->isVisible());
    EXPECT_EQ(indicator->text(), "1,234 new lines - End to follow");
    // It covers none of the log's text.
    EXPECT_FALSE(indicator->geometry().intersects(view.edit()->geometry()));
    add(Lines(1444, 1445));
    EXPECT_EQ(indicator->text(), "1,235 new lines - End to follow");
    // A screen reader says the count too.
    EXPECT_EQ(QAccessible::queryAccessibleInterface(indicator)->text(QAccessible::Name),
        "1,235 new lines - End to follow");

    // End brings the end back and the log follows again.
    view.edit()->setFocus();
    QTest::keyClick(view.edit(), Qt::Key_End);
    EXPECT_TRUE(view.following());
    EXPECT_FALSE(indicator->isVisible());
    add(Lines(1445, 1500));
    EXPECT_EQ(bar()->value(), bar()->maximum());

    // So does the indicator, clicked; and scrolling down to the end by hand.
    bar()->setValue(0);
    add(Lines(1500, 1501));
    ASSERT_TRUE(indicator->isVisible());
    EXPECT_EQ(indicator->text(), "1 new line - End to follow");
    EXPECT_EQ(QAccessible::queryAccessibleInterface(indicator)->text(QAccessible::Name),
        "1 new line - End to follow");
    QTest::mouseClick(indicator, Qt::LeftButton);
    EXPECT_TRUE(view.following());
    bar()->setValue(0);
    add(Lines(1501, 1502));
    bar()->setValue(bar()->maximum());
    EXPECT_FALSE(indicator->isVisible());
    EXPECT_EQ(view.unreadLines(), 0);
}

TEST_F(LogViewTest, KeepsTheBoundInViewAndTheOlderLinesOnDiskForSaveAndCopy)
{
    TempDir temp("spill");
    view.setSpillFolder(QString::fromStdString(temp.path().string()));
    view.setMaxLines(100);
    add(Lines(0, 250));
    QStringList lines = view.text().split('\n');
    ASSERT_EQ(lines.size(), 102); // the first line, 100 lines, the empty end
    EXPECT_EQ(lines[0], "[150 earlier lines are on disk; Save Log writes them all]");
    EXPECT_EQ(lines[1], "line 150");
    EXPECT_EQ(lines[100], "line 249");
    EXPECT_EQ(view.linesOnDisk(), 150);
    EXPECT_EQ(session(), LfLines(0, 250));
    // Nothing is left behind in the folder, not even by a process that is killed.
    EXPECT_TRUE(std::filesystem::is_empty(temp.path()));

    // Scrolled up, the line at the top stays there while older ones go.
    bar()->setValue(30);
    const QString top = topLine();
    add(Lines(250, 260));
    EXPECT_EQ(topLine(), top);
    EXPECT_EQ(
        view.text().split('\n')[0], "[160 earlier lines are on disk; Save Log writes them all]");

    // One burst far beyond the bound: only the last lines are shown, every line is kept.
    add(Lines(260, 100260));
    lines = view.text().split('\n');
    ASSERT_EQ(lines.size(), 102);
    EXPECT_EQ(lines[0], "[100,160 earlier lines are on disk; Save Log writes them all]");
    EXPECT_EQ(lines[1], "line 100160");
    EXPECT_EQ(lines[100], "line 100259");
    EXPECT_EQ(session(), LfLines(0, 100260));

    // Copying from the first line takes the lines on disk in its place; a selection below it
    // only itself.
    add("byte A0\xa0.\n");
    view.edit()->selectAll();
    view.edit()->copy();
    EXPECT_EQ(QGuiApplication::clipboard()->text(),
        QString::fromLatin1(LfLines(0, 100260) + "byte A0\xa0.\n"));
    QTextCursor two(view.edit()->document()->findBlockByNumber(1));
    two.movePosition(QTextCursor::NextBlock, QTextCursor::KeepAnchor, 2);
    view.edit()->setTextCursor(two);
    view.edit()->copy();
    EXPECT_EQ(QGuiApplication::clipboard()->text(), "line 100161\nline 100162\n");

    // Clear starts over; 0 lifts the bound.
    view.clear();
    view.setMaxLines(0);
    add(Lines(0, 300));
    EXPECT_EQ(view.text().split('\n').size(), 301);
    EXPECT_EQ(view.linesOnDisk(), 0);
    EXPECT_EQ(session(), LfLines(0, 300));
}

TEST_F(LogViewTest, ALoadedLogIsShownWholeAndOnlyLaterLinesCountAgainstTheBound)
{
    TempDir temp("spill");
    view.setSpillFolder(QString::fromStdString(temp.path().string()));
    view.setMaxLines(100);
    view.load(Lines(0, 1500));
    EXPECT_EQ(view.text().split('\n').size(), 1501);
    add(Lines(1500, 1600));
    EXPECT_EQ(view.text().split('\n').size(), 1601);
    add(Lines(1600, 1610)); // the oldest go now, to disk
    const QStringList lines = view.text().split('\n');
    ASSERT_EQ(lines.size(), 1602);
    EXPECT_EQ(lines[0], "[10 earlier lines are on disk; Save Log writes them all]");
    EXPECT_EQ(lines[1], "line 10");
    EXPECT_EQ(session(), LfLines(0, 1610));
}

TEST_F(LogViewTest, WhereTheDiskTakesNoMoreLinesTheyAreCountedAndTheRestStaysWhole)
{
    TempDir temp("spill");
    view.setMaxLines(10);

    // No folder for the file at all: every older line is counted.
    const std::filesystem::path notAFolder = temp.path() / "file";
    std::ofstream(notAFolder) << "x";
    view.setSpillFolder(QString::fromStdString((notAFolder / "sub").string()));
    add(Lines(0, 25));
    QStringList lines = view.text().split('\n');
    EXPECT_TRUE(lines[0].startsWith("[15 earlier lines dropped: the file for older lines could not "
                                    "be written ("))
        << lines[0].toStdString();
    EXPECT_TRUE(lines[0].endsWith("); the log keeps the last 10 lines]"));
    EXPECT_EQ(view.droppedLines(), 15);
    std::string saved = session();
    EXPECT_TRUE(saved.starts_with("[15 lines dropped here: the file for older lines could not "))
        << saved;
    EXPECT_TRUE(saved.ends_with(")]\n" + LfLines(15, 25)));

    // A file that fills up (a file size limit stands in for a full disk): what it took stays
    // whole, later lines are counted after it.
    view.clear();
    view.setSpillFolder(QString::fromStdString(temp.path().string()));
    struct rlimit was
    {
    };
    getrlimit(RLIMIT_FSIZE, &was);
    const auto oldHandler = std::signal(SIGXFSZ, SIG_IGN);
    struct rlimit small = was;
    small.rlim_cur = 4096;
    setrlimit(RLIMIT_FSIZE, &small);
    for (int i = 0; i < 2000; i += 20)
        add(Lines(i, i + 20));
    setrlimit(RLIMIT_FSIZE, &was);
    std::signal(SIGXFSZ, oldHandler);

    const std::int64_t onDisk = view.linesOnDisk(), dropped = view.droppedLines();
    EXPECT_GT(onDisk, 0);
    EXPECT_GT(dropped, 0);
    EXPECT_EQ(onDisk + dropped, 1990);
    lines = view.text().split('\n');
    EXPECT_TRUE(lines[0].startsWith("[" + CountText(onDisk) + " earlier lines are on disk, "
        + CountText(dropped)
        + " after them dropped: the file for older lines could not be "
          "written ("))
        << lines[0].toStdString();
    saved = session();
    const std::string kept = LfLines(0, static_cast<int>(onDisk));
    EXPECT_EQ(saved.substr(0, kept.size()), kept);
    EXPECT_TRUE(saved.substr(kept.size())
                    .starts_with("[" + CountText(dropped).toStdString()
                        + " lines dropped here: the file for older lines could not be written ("))
        << saved.substr(kept.size(), 200);
    EXPECT_TRUE(saved.ends_with(")]\n" + LfLines(1990, 2000)));
}

TEST_F(LogViewTest, FindsForwardBackwardWithCaseAndMarksTheMatchesInView)
{
    add(Lines(0, 3) + "ERROR one\r\n" + Lines(3, 6) + "error two\r\n" + Lines(6, 9));
    view.showFindBar();
    auto *text = find<QLineEdit>(kFindBox);
    ASSERT_TRUE(find(kFindBar)->isVisible());
    EXPECT_TRUE(text->hasFocus());
    QTest::keyClicks(text, "error");
    EXPECT_EQ(view.edit()->extraSelections().size(), 2); // both in view, case ignored

    QTest::keyClick(text, Qt::Key_Return);
    EXPECT_EQ(view.edit()->textCursor().selectedText(), "ERROR");
    EXPECT_EQ(view.edit()->textCursor().block().text(), "ERROR one");
    QTest::keyClick(text, Qt::Key_Return);
    EXPECT_EQ(view.edit()->textCursor().block().text(), "error two");
    QTest::keyClick(text, Qt::Key_Return); // wraps around
    EXPECT_EQ(view.edit()->textCursor().block().text(), "ERROR one");
    QTest::keyClick(text, Qt::Key_Return, Qt::ShiftModifier); // backward, wrapping
    EXPECT_EQ(view.edit()->textCursor().block().text(), "error two");

    find<QCheckBox>(kMatchCaseCheck)->setChecked(true);
    EXPECT_EQ(view.edit()->extraSelections().size(), 1);
    text->setText("Error");
    EXPECT_FALSE(view.findNext());
    EXPECT_EQ(find<QLabel>(kFindResultLabel)->text(), "Not found");
    EXPECT_TRUE(view.edit()->extraSelections().isEmpty());
    // The match found before is no longer marked beside "Not found".
    EXPECT_FALSE(view.edit()->textCursor().hasSelection());

    QTest::keyClick(text, Qt::Key_Escape);
    EXPECT_FALSE(find(kFindBar)->isVisible());
}

// A search starts from what one reads: the match found last while it is in view, else the first
// line in view (forward) or the last (backward), not a text cursor left far away.
TEST_F(LogViewTest, FindStartsFromTheLinesInView)
{
    std::string text;
    for (int i = 0; i < 1000; ++i)
        text
            += (i == 100 || i == 500 || i == 850 ? "match " : "line ") + std::to_string(i) + "\r\n";
    add(text);
    view.showFindBar();
    auto *box = find<QLineEdit>(kFindBox);
    QTest::keyClicks(box, "match");
    bar()->setValue(0);
    QTest::keyClick(box, Qt::Key_Return);
    ASSERT_EQ(view.edit()->textCursor().block().text(), "match 100");

    struct Step
    {
        int top; // the first line in view before the key, or -1 to leave the view as it is
        bool backward;
        const char *found;
    };
    const Step steps[] = {
        {800, false, "match 850"}, // not 500, after the match left at 100
        {-1, false, "match 100"}, // on from the match in view, wrapping around
        {800, true, "match 500"}, // back from the view, not from 100
        {-1, true, "match 100"}, // back from the match in view
        {950, false, "match 100"}, // from the view's first line, wrapping around
    };
    for (const Step &step : steps) {
        if (step.top >= 0) {
            bar()->setValue(step.top);
            ASSERT_TRUE(topLine().endsWith(" " + QString::number(step.top)))
                << topLine().toStdString();
        }
        QTest::keyClick(box, Qt::Key_Return, step.backward ? Qt::ShiftModifier : Qt::NoModifier);
        EXPECT_EQ(view.edit()->textCursor().block().text(), step.found)
            << "from line " << step.top << (step.backward ? " backward" : " forward");
    }
}

TEST_F(LogViewTest, RecordsEveryLineBeyondTheBoundAndStopsWithAReasonWhenWritingFails)
{
    TempDir temp("record");
    const std::string path = (temp.path() / "capture.txt").string();
    view.setMaxLines(10);
    add(Lines(0, 5)); // before the recording: not in the file
    ASSERT_EQ(view.startRecording(QString::fromStdString(path)), "");
    EXPECT_TRUE(view.recording());
    add(Lines(5, 100));
    add("byte A0\xa0 and a lone CR\r"); // the file has what the log shows, line ends as CR LF
    add("\nnext\n");
    std::ifstream in(path, std::ios::binary);
    const std::string bytes {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    EXPECT_EQ(bytes, Lines(5, 100) + "byte A0\xa0 and a lone CR\r\nnext\r\n");
    view.stopRecording();
    add(Lines(100, 101));
    std::ifstream again(path, std::ios::binary);
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(again), std::istreambuf_iterator<char>()),
        bytes);

    EXPECT_NE(
        view.startRecording(QString::fromStdString((temp.path() / "no/such/folder").string())), "");
    EXPECT_FALSE(view.recording());

    // A full disk: the recording ends and says so; the log goes on.
    QSignalSpy failed(&view, &LogView::recordingFailed);
    ASSERT_EQ(view.startRecording("/dev/full"), "");
    add(Lines(101, 102));
    ASSERT_EQ(failed.size(), 1);
    EXPECT_EQ(failed[0][0].toString(), "/dev/full");
    EXPECT_FALSE(view.recording());
    EXPECT_TRUE(view.text().endsWith("line 101\n"));
}

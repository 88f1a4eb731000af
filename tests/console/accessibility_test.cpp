// SPDX-License-Identifier: MIT
// What a screen reader and a keyboard user meet in each window, on Qt's offscreen platform.
#include "console/window_fixture.h"
#include "settings/frm_options.h"

#include <QAbstractSpinBox>
#include <QAccessible>
#include <QMenu>
#include <QMenuBar>
#include <QPlainTextEdit>

#include <functional>
#include <map>
#include <set>

namespace velmaro {
namespace {

bool IsControl(QWidget *w)
{
    return qobject_cast<QLineEdit *>(w) || qobject_cast<QComboBox *>(w)
        || qobject_cast<QAbstractButton *>(w) || qobject_cast<QGroupBox *>(w)
        || qobject_cast<QPlainTextEdit *>(w) || qobject_cast<QAbstractSpinBox *>(w);
}

QString AccessibleName(QWidget *w)
{
    QAccessibleInterface *iface = QAccessible::queryAccessibleInterface(w);
    return iface ? iface->text(QAccessible::Name) : QString();
}

// Each control of the window with the name a screen reader says for it.
std::vector<std::pair<QWidget *, QString>> Controls(QWidget *window)
{
    std::vector<std::pair<QWidget *, QString>> controls;
    for (QWidget *w : window->findChildren<QWidget *>()) {
        if (!IsControl(w) || w->window() != window)
            continue;
        if (qobject_cast<QLineEdit *>(w) && qobject_cast<QComboBox *>(w->parentWidget()))
            continue; // an editable list's own line: the list speaks for it
        if (qobject_cast<QLineEdit *>(w) && qobject_cast<QAbstractSpinBox *>(w->parentWidget()))
            continue;
        if (w->objectName().startsWith("qt_"))
            continue; // Qt's own parts (scroll bars, spin buttons)
        controls.emplace_back(w, AccessibleName(w));
    }
    return controls;
}

class AccessibilityTest : public MainWindowTest
{
};

} // namespace

// A screen reader names each control: no control without a name, none named by the frame
// around it, and no two alike in one window (a radio button only among its own frame's, where
// the frame's name comes first). A list's name on Linux is its value; its caption comes through
// the "labelled by" relation, so a list must have a label.
TEST_F(AccessibilityTest, EveryControlHasANameOfItsOwn)
{
    start();
    for (const char *tool :
        {kChecksumItem, kPingItem, kResolveItem, kAboutItem, kTrafficItem, kOptionsItem})
        action(tool)->trigger();
    std::vector<QWidget *> windows = {window.get(), window->optionsDialog()};
    for (const char *name : {"frmChecksum", "frmPing", "frmHostName", "frmAbout", "frmTraffic"})
        windows.push_back(window->toolWindow(name));
    for (QWidget *w : windows) {
        ASSERT_NE(w, nullptr);
        std::map<QString, QString> seen; // name -> the control that has it
        for (const auto &[control, name] : Controls(w)) {
            const std::string who = (w->objectName() + "." + control->objectName() + " ("
                + control->metaObject()->className() + ")")
                                        .toStdString();
            if (qobject_cast<QComboBox *>(control)) {
                QAccessibleInterface *iface = QAccessible::queryAccessibleInterface(control);
                EXPECT_FALSE(iface->relations(QAccessible::Label).isEmpty())
                    << who << " has no label";
                continue;
            }
            EXPECT_FALSE(name.trimmed().isEmpty()) << who;
            if (name.isEmpty())
                continue;
            const QString key = qobject_cast<QRadioButton *>(control)
                ? control->parentWidget()->objectName()
                    + QString::number(quintptr(control->parentWidget())) + "/" + name
                : name;
            auto [it, fresh] = seen.emplace(key, QString::fromStdString(who));
            EXPECT_TRUE(fresh) << who << " and " << it->second.toStdString() << " are both '"
                               << name.toStdString() << "'";
        }
        // The window itself: a window with its title as name.
        QAccessibleInterface *iface = QAccessible::queryAccessibleInterface(w);
        EXPECT_TRUE(iface->role() == QAccessible::Window || iface->role() == QAccessible::Dialog)
            << w->objectName().toStdString() << " role " << iface->role();
        EXPECT_FALSE(iface->text(QAccessible::Name).isEmpty()) << w->objectName().toStdString();
        EXPECT_TRUE(w->isWindow()) << w->objectName().toStdString();
    }
}

// The keyboard's ways in: Alt and a letter open each menu, Ctrl+Q quits, and each caption's
// box is its buddy.
TEST_F(AccessibilityTest, MenusHaveMnemonicsAndCtrlQQuits)
{
    start();
    for (auto [menu, key] : {std::pair {kFileMenu, Qt::Key_F}, std::pair {kToolsMenu, Qt::Key_T},
             std::pair {kHelpMenu, Qt::Key_H}}) {
        auto *m = window->findChild<QMenu *>(menu);
        ASSERT_NE(m, nullptr) << menu;
        EXPECT_EQ(QKeySequence::mnemonic(m->title()), QKeySequence(Qt::ALT | key)) << menu;
        // Every entry of the menu has a letter, none twice.
        std::set<QKeySequence> letters;
        for (QAction *a : m->actions()) {
            if (a->isSeparator())
                continue;
            const QKeySequence letter = QKeySequence::mnemonic(a->text());
            EXPECT_FALSE(letter.isEmpty()) << a->text().toStdString();
            EXPECT_TRUE(letters.insert(letter).second) << a->text().toStdString();
        }
    }
    QTest::keyClick(window.get(), Qt::Key_F, Qt::AltModifier);
    ASSERT_TRUE(
        waitUntil([&] { return window->findChild<QMenu *>(kFileMenu)->isVisible(); }, 2000));
    window->findChild<QMenu *>(kFileMenu)->close();

    EXPECT_EQ(action(kExitItem)->shortcut(), QKeySequence(Qt::CTRL | Qt::Key_Q));
    EXPECT_EQ(find<QLabel>(IndexedName(kAddressCaptions, 1))->buddy(),
        box(IndexedName(kAddressBoxes, 1)));
}

// Pressing a radio button or check box through the accessibility interface does what a click
// does.
TEST_F(AccessibilityTest, TheAccessibilityActionActsLikeAClick)
{
    start();
    struct Case
    {
        QString control;
        std::function<bool()> done;
    };
    // The role and UDP choices while idle; mode, data format and send target during a session.
    const Case cases[] = {
        {IndexedName(kRoleButtons, 1),
            [&] {
                return !settings.IsServer
                    && find<QLabel>(IndexedName(kAddressCaptions, 0))->text()
                    == "Remote IP Address";
            }},
        {IndexedName(kRoleButtons, 0), [&] { return settings.IsServer; }},
        {kUdpCheck, [&] { return settings.UseUdp; }},
        {kUdpCheck, [&] { return !settings.UseUdp; }},
        {kActivateButton,
            [&] { return find<QPushButton>(kActivateButton)->text() == "De-activate"; }},
        {IndexedName(kModeButtons, 1),
            [&] { return !settings.IsBridging && find(IndexedName(kSendBoxes, 0))->isEnabled(); }},
        {IndexedName(kFormatButtons, 4),
            [&] {
                return settings.DataFormat == 4
                    && find(IndexedName(kSendBoxes, 1))->isVisibleTo(window.get());
            }},
        {IndexedName(kSendTargetButtons, 1),
            [&] { return settings.SendTarget == SendTarget::ComPort; }},
    };
    for (const Case &c : cases) {
        QAccessibleInterface *iface = QAccessible::queryAccessibleInterface(find(c.control));
        ASSERT_NE(iface->actionInterface(), nullptr) << c.control.toStdString();
        const QStringList actions = iface->actionInterface()->actionNames();
        const QString press = actions.contains(QAccessibleActionInterface::toggleAction())
            ? QAccessibleActionInterface::toggleAction()
            : QAccessibleActionInterface::pressAction();
        ASSERT_TRUE(actions.contains(press)) << c.control.toStdString();
        iface->actionInterface()->doAction(press);
        EXPECT_TRUE(waitUntil(c.done, 2000)) << c.control.toStdString();
    }
}

// At its smallest the main window still shows every control whole, none over another.
TEST_F(AccessibilityTest, AtItsMinimumSizeNothingIsCutOrOverlapped)
{
    start();
    const QSize least = window->minimumSize();
    ASSERT_GT(least.width(), 0);
    ASSERT_GT(least.height(), 0);
    window->resize(100, 100);
    QCoreApplication::processEvents();
    EXPECT_EQ(window->size(), least);
    // Every container's visible children lie inside it and apart from each other.
    std::vector<QWidget *> containers = {window->centralWidget()};
    for (QGroupBox *frame : window->centralWidget()->findChildren<QGroupBox *>())
        containers.push_back(frame);
    for (QWidget *parent : containers) {
        std::vector<QWidget *> children;
        for (QObject *o : parent->children()) {
            auto *w = qobject_cast<QWidget *>(o);
            if (w && w->isVisibleTo(window.get()) && !w->isWindow()
                && w->objectName() != kNewLinesButton)
                children.push_back(w);
        }
        for (std::size_t i = 0; i < children.size(); ++i) {
            const QRect a = children[i]->geometry();
            EXPECT_TRUE(parent->rect().contains(a))
                << children[i]->objectName().toStdString() << " is cut in "
                << parent->objectName().toStdString();
            for (std::size_t j = i + 1; j < children.size(); ++j)
                EXPECT_FALSE(a.intersects(children[j]->geometry()))
                    << children[i]->objectName().toStdString() << " overlaps "
                    << children[j]->objectName().toStdString();
        }
    }
}

} // namespace velmaro

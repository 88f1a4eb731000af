// SPDX-License-Identifier: MIT
// What a screen reader and a keyboard user meet in each window, on Qt's offscreen platform.
#include "console/window_fixture.h"
#include "settings/frm_options.h"

#include <QAbstractSpinBox>
#include <QAccessible>
#include <QApplication>
#include <QMenu>
#include <QMenuBar>
#include <QPlainTextEdit>

#include <algorithm>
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

// Each lamp is named by its caption and says whether it is lit.
TEST_F(AccessibilityTest, EachLampIsNamedByItsCaptionAndSaysWhetherItIsLit)
{
    start();
    LineLevels levels;
    levels.dsr = true;
    levels.rts = true;
    window->RefreshLineLeds(levels);
    const std::map<QString, bool> lit = {{"RX", false}, {"TX", false}, {"DSR", true},
        {"CTS", false}, {"DCD", false}, {"RI", false}, {"DTR", false}, {"RTS", true}};
    std::set<QString> names;
    for (int i = 0; i < 8; ++i) {
        const QString caption = find<QLabel>(IndexedName(kLedLabels, i))->text();
        QAccessibleInterface *iface
            = QAccessible::queryAccessibleInterface(find(IndexedName(kLedPictures, i)));
        ASSERT_NE(iface, nullptr);
        EXPECT_EQ(iface->text(QAccessible::Name), caption);
        names.insert(iface->text(QAccessible::Name));
        ASSERT_TRUE(lit.count(caption)) << caption.toStdString();
        EXPECT_TRUE(iface->state().checkable) << caption.toStdString();
        EXPECT_EQ(iface->state().checked, lit.at(caption)) << caption.toStdString();
        EXPECT_EQ(iface->text(QAccessible::Description), lit.at(caption) ? "on" : "off")
            << caption.toStdString();
    }
    EXPECT_EQ(names.size(), 8u);
    // And follows the line.
    window->RefreshLineLeds(LineLevels {});
    for (int i = 0; i < 8; ++i) {
        QAccessibleInterface *iface
            = QAccessible::queryAccessibleInterface(find(IndexedName(kLedPictures, i)));
        EXPECT_FALSE(iface->state().checked) << i;
    }
}

// A box's spoken name holds the words of the caption one sees beside it, so that what one
// reads is what one can say to reach it; the typed text of an editable list is named by the
// list's caption. (The two hints that tell how to type the data are not captions.)
TEST_F(AccessibilityTest, EveryBoxIsSpokenWithTheWordsOfItsCaption)
{
    start();
    for (const char *tool : {kChecksumItem, kPingItem, kResolveItem, kOptionsItem})
        action(tool)->trigger();
    std::vector<QWidget *> windows = {window.get(), window->optionsDialog()};
    for (const char *name : {"frmChecksum", "frmPing", "frmHostName"})
        windows.push_back(window->toolWindow(name));
    const std::set<QString> hints = {"frmMain/" + QString(kSendHint), "frmChecksum/Label3"};
    const auto words = [](QString text) {
        text.remove('&');
        text = text.trimmed();
        while (text.endsWith(':'))
            text.chop(1);
        return text.trimmed();
    };
    int labelled = 0;
    for (QWidget *w : windows) {
        ASSERT_NE(w, nullptr);
        for (QLabel *label : w->findChildren<QLabel *>()) {
            QWidget *box = label->buddy();
            if (!box || hints.count(w->objectName() + "/" + label->objectName()))
                continue;
            const QString who = w->objectName() + "." + box->objectName();
            if (auto *list = qobject_cast<QComboBox *>(box)) {
                if (!list->isEditable())
                    continue; // a list's name on Linux is its value; its caption is its label
                box = list->lineEdit();
            }
            ++labelled;
            const QString spoken = AccessibleName(box);
            EXPECT_TRUE(spoken.contains(words(label->text()), Qt::CaseInsensitive))
                << who.toStdString() << " is spoken '" << spoken.toStdString() << "' beside '"
                << label->text().toStdString() << "'";
        }
    }
    EXPECT_GE(labelled, 10);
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

// Tab and Shift+Tab enter each group of radio buttons on its selected button, so that Space
// there changes nothing: in the main window with the second button of each group selected as
// the settings file selects it, in the checksum calculator and on the options dialog's tabs.
TEST_F(AccessibilityTest, TabEntersARadioGroupOnItsSelectedButton)
{
    start();
    // What loading the settings does: select without a click.
    for (const char *family : {kRoleButtons, kModeButtons, kSendTargetButtons, kFormatButtons})
        find<QRadioButton>(IndexedName(family, 1))->setChecked(true);
    action(kChecksumItem)->trigger();
    action(kOptionsItem)->trigger();
    int groups = 0;
    for (QWidget *w : {static_cast<QWidget *>(window.get()), window->toolWindow("frmChecksum"),
             window->optionsDialog()}) {
        ASSERT_NE(w, nullptr);
        w->activateWindow();
        ASSERT_TRUE(waitUntil([&] { return w->isActiveWindow(); }, 2000))
            << w->objectName().toStdString();
        std::set<QWidget *> done;
        for (QRadioButton *b : w->findChildren<QRadioButton *>()) {
            QWidget *frame = b->parentWidget();
            if (!b->isVisible() || !b->isEnabled() || done.count(frame))
                continue;
            done.insert(frame);
            QList<QRadioButton *> group;
            QRadioButton *selected = nullptr;
            for (QObject *o : frame->children()) {
                auto *r = qobject_cast<QRadioButton *>(o);
                if (r && r->isVisible() && r->isEnabled()) {
                    group.push_back(r);
                    if (r->isChecked())
                        selected = r;
                }
            }
            if (!selected)
                continue;
            ++groups;
            const auto inGroup = [&](QWidget *x) {
                return std::find(group.begin(), group.end(), x) != group.end();
            };
            const auto takesTab = [&](QWidget *x) {
                return x->isVisible() && x->isEnabled() && (x->focusPolicy() & Qt::TabFocus)
                    && x->window() == w && !inGroup(x) && !x->focusProxy();
            };
            const std::string who = (w->objectName() + "." + selected->objectName()).toStdString();
            // From the control before the group's first button, Tab; from the one after the
            // last, Shift+Tab.
            QWidget *before = group.front()->previousInFocusChain();
            while (before != group.front() && !takesTab(before))
                before = before->previousInFocusChain();
            QWidget *after = group.back()->nextInFocusChain();
            while (after != group.back() && !takesTab(after))
                after = after->nextInFocusChain();
            for (auto [from, key] :
                {std::pair {before, Qt::Key_Tab}, std::pair {after, Qt::Key_Backtab}}) {
                from->setFocus(Qt::OtherFocusReason);
                ASSERT_TRUE(waitUntil([&] { return from->hasFocus(); }, 2000)) << who;
                QTest::keyClick(
                    from, key, key == Qt::Key_Backtab ? Qt::ShiftModifier : Qt::NoModifier);
                EXPECT_EQ(QApplication::focusWidget(), selected)
                    << who << " after " << (key == Qt::Key_Tab ? "Tab" : "Shift+Tab")
                    << ", focus on "
                    << (QApplication::focusWidget()
                               ? QApplication::focusWidget()->objectName().toStdString()
                               : "nothing");
                EXPECT_TRUE(selected->isChecked()) << who;
            }
        }
    }
    EXPECT_GE(groups, 8);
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

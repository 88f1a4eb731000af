// SPDX-License-Identifier: MIT
#include "ui/accessible_names.h"

#include <QAbstractButton>
#include <QAccessibleWidget>
#include <QCheckBox>
#include <QGroupBox>
#include <QLabel>
#include <QRadioButton>
#include <QTabWidget>

#include <algorithm>

namespace velmaro {

namespace {

// For example, " &Port Settings :: " loses the '&', is trimmed, and loses its trailing colons,
// leaving "Port Settings".
QString Spoken(QString caption)
{
    caption.remove('&');
    caption = caption.trimmed();
    while (caption.endsWith(':'))
        caption.chop(1);
    return caption.trimmed();
}

class ToggleAccessible : public QAccessibleWidget
{
public:
    // The role follows the widget's class: a radio button is announced as a radio button, and any
    // other button as a check box.
    explicit ToggleAccessible(QAbstractButton *button)
        : QAccessibleWidget(button,
            qobject_cast<QRadioButton *>(button) ? QAccessible::RadioButton : QAccessible::CheckBox)
    { }

    QString text(QAccessible::Text t) const override
    {
        // Without an explicit accessible name, the button's caption is the name with its mnemonic
        // marks removed, so "&Echo" is read as "Echo".
        if (t == QAccessible::Name && widget()->accessibleName().isEmpty())
            return QString(button()->text()).remove('&');
        return QAccessibleWidget::text(t);
    }
    QAccessible::State state() const override
    {
        QAccessible::State s = QAccessibleWidget::state();
        s.checkable = true;
        s.checked = button()->isChecked();
        return s;
    }
    QStringList actionNames() const override
    {
        // Toggle and press come first, ahead of the base class's actions.
        return QStringList {toggleAction(), pressAction()} + QAccessibleWidget::actionNames();
    }
    void doAction(const QString &action) override
    {
        if (action == toggleAction() || action == pressAction()) {
            // On a disabled button, the action is consumed without a click and is not passed on to
            // the base class.
            if (widget()->isEnabled())
                button()->click();
            return;
        }
        QAccessibleWidget::doAction(action);
    }
    QStringList keyBindingsForAction(const QString &action) const override
    {
        // The marked letter of the caption gives the shortcut, so "&Echo" yields Alt+E.
        const QKeySequence letter = QKeySequence::mnemonic(button()->text());
        if ((action == toggleAction() || action == pressAction()) && !letter.isEmpty())
            return {letter.toString(QKeySequence::NativeText)};
        return QAccessibleWidget::keyBindingsForAction(action);
    }

private:
    QAbstractButton *button() const { return static_cast<QAbstractButton *>(widget()); }
};

// Where a lamp keeps whether it is lit.
constexpr char kLampLit[] = "velmaroLampLit";

class LampAccessible : public QAccessibleWidget
{
public:
    explicit LampAccessible(QLabel *lamp)
        : QAccessibleWidget(lamp, QAccessible::Indicator)
    { }

    QString text(QAccessible::Text t) const override
    {
        if (t == QAccessible::Description || t == QAccessible::Value)
            return lit() ? QStringLiteral("on") : QStringLiteral("off");
        return QAccessibleWidget::text(t);
    }
    QAccessible::State state() const override
    {
        QAccessible::State s = QAccessibleWidget::state();
        s.checkable = true;
        s.checked = lit();
        return s;
    }

private:
    // The lamp's state lives in a dynamic property, so the interface always reads the current
    // value.
    bool lit() const { return widget()->property(kLampLit).toBool(); }
};

// Returning nullptr lets Qt use its default interface. A label gets a lamp interface only when
// MakeLamp has set its property.
QAccessibleInterface *ToggleFactory(const QString &className, QObject *object)
{
    if (className == QLatin1String("QLabel")) {
        auto *label = qobject_cast<QLabel *>(object);
        return label && label->property(kLampLit).isValid() ? new LampAccessible(label) : nullptr;
    }
    // A tool window is a plain widget without a parent: Qt calls it a client area.
    if (className == QLatin1String("QWidget")) {
        auto *widget = qobject_cast<QWidget *>(object);
        return widget && widget->isWindow() ? new QAccessibleWidget(widget, QAccessible::Window)
                                            : nullptr;
    }
    if (className != QLatin1String("QRadioButton") && className != QLatin1String("QCheckBox"))
        return nullptr;
    auto *button = qobject_cast<QAbstractButton *>(object);
    return button ? new ToggleAccessible(button) : nullptr;
}

// The radio buttons that share `button`'s parent and exclude each other.
QList<QRadioButton *> RadioGroup(QRadioButton *button)
{
    QList<QRadioButton *> group;
    // A non-exclusive button, or one without a parent, gets an empty group, so FollowSelection
    // changes nothing for it.
    if (!button->autoExclusive() || !button->parentWidget())
        return group;
    // Only direct children count, so radio buttons in different frames form different groups.
    for (QObject *o : button->parentWidget()->children()) {
        auto *b = qobject_cast<QRadioButton *>(o);
        if (b && b->autoExclusive())
            group.push_back(b);
    }
    return group;
}

// With a button selected, it alone takes the Tab focus; with none, every button does.
void FollowSelection(QRadioButton *button)
{
    const QList<QRadioButton *> group = RadioGroup(button);
    const bool anySelected
        = std::any_of(group.begin(), group.end(), [](QRadioButton *b) { return b->isChecked(); });
    for (QRadioButton *b : group) {
        // For example, with three buttons and the second checked, only the second keeps TabFocus.
        // With none checked, all three get it. Other focus bits, such as ClickFocus, are kept.
        const bool tab = !anySelected || b->isChecked();
        b->setFocusPolicy(tab ? Qt::FocusPolicy(b->focusPolicy() | Qt::TabFocus)
                              : Qt::FocusPolicy(b->focusPolicy() & ~Qt::TabFocus));
    }
}

} // namespace

void TabToSelectedRadioButtons(QWidget *window)
{
    for (QRadioButton *button : window->findChildren<QRadioButton *>()) {
        // The button is the connection's context, so the connection ends when the button is
        // destroyed.
        QObject::connect(
            button, &QAbstractButton::toggled, button, [button] { FollowSelection(button); });
        FollowSelection(button);
    }
}

void MakeAccessibleTogglesClick()
{
    // The static initializer installs the factory once, however many times this is called.
    static const bool installed = [] {
        QAccessible::installFactory(ToggleFactory);
        return true;
    }();
    (void)installed;
}

// A property that exists, even when false, is what marks the label as a lamp for ToggleFactory.
void MakeLamp(QLabel *picture, const QString &name)
{
    picture->setProperty(kLampLit, false); // first: naming it may already ask for its interface
    picture->setAccessibleName(name);
}

void SetLampLit(QLabel *picture, bool lit)
{
    // An unchanged state sends no event. A change is announced only when an assistive tool is
    // active.
    if (picture->property(kLampLit).toBool() == lit)
        return;
    picture->setProperty(kLampLit, lit);
    if (QAccessible::isActive()) {
        QAccessible::State changed;
        // Marks only the checked flag as changed, the flag that LampAccessible::state reports.
        changed.checked = true;
        QAccessibleStateChangeEvent event(picture, changed);
        QAccessible::updateAccessibility(&event);
    }
}

void LabelFor(QLabel *label, QWidget *box, const QString &name)
{
    label->setBuddy(box);
    // With no name given, the box keeps any accessible name it already had.
    if (!name.isEmpty())
        box->setAccessibleName(name);
}

void NameFrames(QWidget *window)
{
    for (QGroupBox *frame : window->findChildren<QGroupBox *>()) {
        // A frame that already has a name is left as it is. The others are named from their title,
        // with '&' and trailing colons removed.
        if (frame->accessibleName().isEmpty())
            frame->setAccessibleName(Spoken(frame->title()));
    }
    for (QTabWidget *tabs : window->findChildren<QTabWidget *>()) {
        for (int i = 0; i < tabs->count(); ++i) {
            if (tabs->widget(i)->accessibleName().isEmpty())
                tabs->widget(i)->setAccessibleName(Spoken(tabs->tabText(i)));
        }
    }
}

} // namespace velmaro

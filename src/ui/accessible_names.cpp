// SPDX-License-Identifier: MIT
#include "ui/accessible_names.h"

#include <QAbstractButton>
#include <QAccessibleWidget>
#include <QCheckBox>
#include <QGroupBox>
#include <QLabel>
#include <QRadioButton>
#include <QTabWidget>

namespace velmaro {

namespace {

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
    explicit ToggleAccessible(QAbstractButton *button)
        : QAccessibleWidget(button,
            qobject_cast<QRadioButton *>(button) ? QAccessible::RadioButton : QAccessible::CheckBox)
    { }

    QString text(QAccessible::Text t) const override
    {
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
        return QStringList {toggleAction(), pressAction()} + QAccessibleWidget::actionNames();
    }
    void doAction(const QString &action) override
    {
        if (action == toggleAction() || action == pressAction()) {
            if (widget()->isEnabled())
                button()->click();
            return;
        }
        QAccessibleWidget::doAction(action);
    }
    QStringList keyBindingsForAction(const QString &action) const override
    {
        const QKeySequence letter = QKeySequence::mnemonic(button()->text());
        if ((action == toggleAction() || action == pressAction()) && !letter.isEmpty())
            return {letter.toString(QKeySequence::NativeText)};
        return QAccessibleWidget::keyBindingsForAction(action);
    }

private:
    QAbstractButton *button() const { return static_cast<QAbstractButton *>(widget()); }
};

QAccessibleInterface *ToggleFactory(const QString &className, QObject *object)
{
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

} // namespace

void MakeAccessibleTogglesClick()
{
    static const bool installed = [] {
        QAccessible::installFactory(ToggleFactory);
        return true;
    }();
    (void)installed;
}

void LabelFor(QLabel *label, QWidget *box, const QString &name)
{
    label->setBuddy(box);
    if (!name.isEmpty())
        box->setAccessibleName(name);
}

void NameFrames(QWidget *window)
{
    for (QGroupBox *frame : window->findChildren<QGroupBox *>()) {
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

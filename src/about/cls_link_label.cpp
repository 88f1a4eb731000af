// SPDX-License-Identifier: MIT
#include "about/cls_link_label.h"

#include "ui/desktop_service.h"
#include "ui/message_service.h"

#include <QEvent>
#include <QLabel>
#include <QMouseEvent>

namespace velmaro {

// Both services are held by reference, so they must outlive this object.
clsLinkLabel::clsLinkLabel(DesktopService &desktop, MessageService &messages, QObject *parent)
    : QObject(parent)
    , desktop_(desktop)
    , messages_(messages)
{ }

void clsLinkLabel::setLinkLabel(QLabel *label)
{
    // The filter comes off the previous label so that label no longer drives this object's state.
    if (label_)
        label_->removeEventFilter(this);
    label_ = label;
    if (label_) {
        label_->installEventFilter(this);
        label_->setCursor(Qt::PointingHandCursor); // the hand while the pointer is over it
        // Mouse tracking delivers MouseMove events even with no button held.
        label_->setMouseTracking(true);
    }
}

// The flags are stored before the null check, so over() and pressed() stay right with no label
// attached. Each call emits MouseOverLink or MouseOffLink, even when the hover state did not
// change.
void clsLinkLabel::setState(bool over, bool pressed)
{
    over_ = over;
    pressed_ = pressed;
    if (!label_)
        return;
    QFont f = label_->font();
    // When a flag is false, that font property is left as it was, so a label's own underline stays
    // in every state.
    if (HoverUnderline)
        f.setUnderline(over);
    if (HoverBold)
        f.setBold(over);
    label_->setFont(f);
    if (over)
        emit MouseOverLink();
    else
        emit MouseOffLink();
    // The pressed colour shows only while the pointer is over the label: over=false with
    // pressed=true gives NormalColor.
    const QColor colour = over ? (pressed ? PressedColor : HoverColor) : NormalColor;
    QPalette p = label_->palette();
    p.setColor(QPalette::WindowText, colour);
    label_->setPalette(p);
}

void clsLinkLabel::openLink()
{
    if (!desktop_.openUrl(LinkPath))
        messages_.show(Notice {Notice::Icon::None, "Execute Link Error",
            "Error Opening Link to " + LinkPath + "\r\n\r\n" + "0"});
}

bool clsLinkLabel::eventFilter(QObject *watched, QEvent *event)
{
    // The filter always returns false, so the label still receives every event after this object
    // has looked at it.
    if (watched != label_)
        return false;
    switch (event->type()) {
    case QEvent::Enter:
        setState(true, pressed_);
        break;
    case QEvent::Leave:
        setState(false, pressed_);
        break;
    case QEvent::MouseMove: {
        // While a button is held the label keeps the pointer: follow it in and out.
        const auto *m = static_cast<QMouseEvent *>(event);
        const bool inside = label_->rect().contains(m->position().toPoint());
        // setState is called only when the pointer crosses the edge, so moves inside the label do
        // not re-emit signals.
        if (inside != over_)
            setState(inside, pressed_);
        break;
    }
    case QEvent::MouseButtonPress:
        if (static_cast<QMouseEvent *>(event)->button() == Qt::LeftButton)
            setState(over_ || label_->underMouse(), true);
        break;
    case QEvent::MouseButtonRelease: {
        const auto *m = static_cast<QMouseEvent *>(event);
        const bool inside = label_->rect().contains(m->position().toPoint());
        // The link opens only for a left press that began on the label and a release inside it. A
        // press, a drag off and a release outside opens nothing.
        if (inside && m->button() == Qt::LeftButton && pressed_)
            openLink();
        // Every release clears both flags. This restores NormalColor and emits MouseOffLink even
        // while the pointer is still over the label.
        setState(false, false);
        break;
    }
    default:
        break;
    }
    return false;
}

} // namespace velmaro

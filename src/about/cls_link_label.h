// SPDX-License-Identifier: MIT
#pragma once

// Turns a plain label into a link: normal, hover and pressed colours, a hand pointer over it,
// and the link opened only by a left-button release over the label.

#include <QColor>
#include <QLabel>
#include <QObject>
#include <QPointer>

#include <string>

namespace velmaro {

class DesktopService;
class MessageService;

class clsLinkLabel : public QObject
{
    Q_OBJECT
public:
    clsLinkLabel(DesktopService &desktop, MessageService &messages, QObject *parent = nullptr);

    void setLinkLabel(QLabel *label);
    QLabel *LinkLabel() const { return label_; }
    std::string LinkPath;
    QColor NormalColor = QColor(0, 0, 0);
    QColor HoverColor = QColor(0, 0, 0);
    QColor PressedColor = QColor(0, 0, 0);
    bool HoverUnderline = false;
    bool HoverBold = false;

    bool over() const { return over_; }
    bool pressed() const { return pressed_; }

signals:
    void MouseOverLink();
    void MouseOffLink();

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    void setState(bool over, bool pressed);
    void openLink();

    DesktopService &desktop_;
    MessageService &messages_;
    QPointer<QLabel> label_;
    bool over_ = false;
    bool pressed_ = false;
};

} // namespace velmaro

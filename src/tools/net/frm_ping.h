// SPDX-License-Identifier: MIT
#pragma once

// One ICMP echo request per click, with the raw fields of the reply.

#include "tools/net/icmp_echo.h"

#include <QWidget>

#include <array>

class QLineEdit;
class QPushButton;

namespace velmaro {

class MessageService;

class frmPing : public QWidget
{
    Q_OBJECT
public:
    explicit frmPing(MessageService &messages, QWidget *parent = nullptr);
    void Ping();

signals:
    void replied(); // the result boxes were filled

private:
    void show(const EchoReply &reply);

    MessageService &messages_;
    IcmpEcho echo_;
    QLineEdit *addressBox_ = nullptr;
    QLineEdit *echoDataBox_ = nullptr;
    QPushButton *pingButton_ = nullptr;
    std::array<QLineEdit *, 6> resultBoxes_ {};
};

} // namespace velmaro

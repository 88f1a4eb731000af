// SPDX-License-Identifier: MIT
#pragma once

// Host name to IPv4 address and back.

#include <QWidget>

class QLineEdit;

namespace velmaro {

class MessageService;

class frmHostName : public QWidget
{
    Q_OBJECT
public:
    explicit frmHostName(MessageService &messages, QWidget *parent = nullptr);
    void GetIPAddress();
    void GetHostName();

private:
    MessageService &messages_;
    QLineEdit *nameToResolve_ = nullptr;
    QLineEdit *addressFound_ = nullptr;
    QLineEdit *addressToResolve_ = nullptr;
    QLineEdit *nameFound_ = nullptr;
};

} // namespace velmaro

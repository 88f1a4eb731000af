// SPDX-License-Identifier: MIT
#pragma once

#include <QWidget>

class QLabel;

namespace velmaro {

class DesktopService;
class MessageService;
class clsLinkLabel;

class frmAbout : public QWidget
{
    Q_OBJECT
public:
    // Builds the whole window. Both services are referenced, not copied.
    frmAbout(DesktopService &desktop, MessageService &messages, QWidget *parent = nullptr);
    void StartSysInfo();
    // Returns the link helper made in the constructor.
    clsLinkLabel *link() const { return objLink1; }

private:
    DesktopService &desktop_;
    MessageService &messages_;
    // Owned by the form through Qt parenting.
    clsLinkLabel *objLink1 = nullptr;
};

} // namespace velmaro

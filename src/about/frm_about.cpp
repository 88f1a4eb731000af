// SPDX-License-Identifier: MIT
#include "about/frm_about.h"

#include "about/about_controls.h"
#include "about/about_info.h"
#include "about/cls_link_label.h"
#include "app/build_info.h"
#include "ui/app_icon.h"
#include "ui/desktop_service.h"
#include "ui/message_service.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPushButton>
#include <QVBoxLayout>

namespace velmaro {

using namespace about_controls;

// The constructor builds every widget. The services are held by reference and passed on to the
// link helper, so they must outlive the form.
frmAbout::frmAbout(DesktopService &desktop, MessageService &messages, QWidget *parent)
    : QWidget(parent)
    , desktop_(desktop)
    , messages_(messages)
{
    setObjectName("frmAbout");
    setWindowTitle("About");
    // Closing the window deletes it, so a pointer to the form must not be used after close.
    setAttribute(Qt::WA_DeleteOnClose);

    auto *picture = new QLabel;
    // The object names come from about_controls, so other code can find these controls by name.
    picture->setObjectName(kProductPicture);
    picture->setPixmap(AppIconPixmap(66));
    auto *name = new QLabel(about::kProductName);
    QFont big("Times New Roman");
    big.setPointSize(24);
    big.setBold(true);
    name->setFont(big);
    name->setStyleSheet("color: navy;");
    auto *head = new QHBoxLayout;
    head->addWidget(picture);
    head->addWidget(name);
    head->addStretch();

    // The label starts underlined and blue. HoverUnderline stays false, so the helper keeps that
    // underline and changes only the colour through the palette.
    auto *linkLabel = new QLabel(about::kMakerUrl);
    linkLabel->setObjectName(kLinkLabel);
    QFont underlined = linkLabel->font();
    underlined.setUnderline(true);
    linkLabel->setFont(underlined);
    QPalette blue = linkLabel->palette();
    blue.setColor(QPalette::WindowText, QColor(0, 0, 255));
    linkLabel->setPalette(blue);

    // The helper is parented to the form and is destroyed with it; link() returns it.
    objLink1 = new clsLinkLabel(desktop_, messages_, this);
    objLink1->setLinkLabel(linkLabel);
    objLink1->NormalColor = QColor(0, 0, 255);
    objLink1->HoverColor = QColor(0, 255, 0);
    objLink1->PressedColor = QColor(255, 0, 0);
    objLink1->HoverBold = false;
    objLink1->LinkPath = about::kMakerUrl;

    auto *ok = new QPushButton("OK");
    ok->setObjectName(kOkButton);
    auto *sysInfo = new QPushButton("System Info");
    sysInfo->setObjectName(kSystemInfoButton);
    // OK closes the window, which, with WA_DeleteOnClose, also deletes it.
    connect(ok, &QPushButton::clicked, this, &QWidget::close);
    connect(sysInfo, &QPushButton::clicked, this, &frmAbout::StartSysInfo);
    auto *buttons = new QHBoxLayout;
    buttons->addStretch();
    buttons->addWidget(ok);
    buttons->addWidget(sysInfo);

    auto *logo = new QLabel;
    // The logo is drawn at run time into a transparent 168x38 pixmap. The painter lives in its own
    // block so it ends before the pixmap is given to the label.
    QPixmap logoPicture(168, 38);
    logoPicture.fill(Qt::transparent);
    {
        QPainter p(&logoPicture);
        QFont f = p.font();
        f.setPixelSize(22);
        f.setBold(true);
        p.setFont(f);
        p.setPen(QColor(20, 90, 160));
        p.drawText(logoPicture.rect(), Qt::AlignCenter, about::kProductName);
    }
    logo->setPixmap(logoPicture);

    // Passing this installs the layout on the form, and the widgets added to it become the form's
    // children, owned by it.
    auto *layout = new QVBoxLayout(this);
    layout->addLayout(head);
    layout->addWidget(new QLabel(about::kSubtitle));
    auto *version = new QLabel(QStringLiteral("Version %1").arg(kVersion));
    version->setObjectName(kVersionLabel);
    layout->addWidget(version);
    layout->addWidget(logo);
    layout->addWidget(new QLabel(about::kSlogan));
    layout->addWidget(new QLabel(about::kLinkLead));
    layout->addWidget(linkLabel);
    layout->addLayout(buttons);
}

void frmAbout::StartSysInfo()
{
    // Tools are tried in kSystemInfoTools order. A tool the desktop service cannot find is
    // skipped, and one that fails to start falls through to the next.
    for (const auto &tool : about::kSystemInfoTools) {
        if (desktop_.findProgram({tool.program}).empty())
            continue;
        std::vector<std::string> args;
        if (tool.argument)
            args.push_back(tool.argument);
        // The first tool that starts ends the search.
        if (desktop_.startProgram(tool.program, args))
            return;
    }
    // This is reached only when no listed tool was both found and started.
    messages_.show(
        Notice {Notice::Icon::None, {}, "System Information Is Unavailable At This Time"});
}

} // namespace velmaro

// SPDX-License-Identifier: MIT
#include "tools/net/frm_host_name.h"

#include "codecs/notations.h"
#include "tools/net/cls_resolve.h"
#include "ui/accessible_names.h"
#include "ui/input_filters.h"
#include "ui/message_service.h"

#include <QGridLayout>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>

namespace velmaro {

frmHostName::frmHostName(MessageService &messages, QWidget *parent)
    : QWidget(parent)
    , messages_(messages)
{
    setObjectName("frmHostName");
    setWindowTitle("Reslove IP Address / Host Name");
    setAttribute(Qt::WA_DeleteOnClose);

    auto box = [](const char *name) {
        auto *b = new QLineEdit;
        b->setObjectName(name);
        return b;
    };
    auto button = [](const char *caption, const char *name) {
        auto *b = new QPushButton(caption);
        b->setObjectName(name);
        return b;
    };
    Text1 = box("Text1");
    Text2 = box("Text2");
    Text3 = box("Text3");
    Text4 = box("Text4");
    auto *getIp = button("Get IP Address", "Command1");
    auto *getName = button("Get Host Name", "Command2");
    auto *cancel1 = button("Cancel", "Command3");
    auto *cancel2 = button("Cancel", "Command4");
    // Both close the window; each is named after its half.
    cancel1->setAccessibleName("Cancel host name look-up");
    cancel2->setAccessibleName("Cancel address look-up");

    auto *byName = new QGroupBox("Resolve IP Address from Host Name");
    auto *g1 = new QGridLayout(byName);
    auto *nameLabel = new QLabel("Host Name:");
    LabelFor(nameLabel, Text1, "Host name to resolve");
    g1->addWidget(nameLabel, 0, 0);
    g1->addWidget(Text1, 0, 1);
    g1->addWidget(getIp, 0, 2);
    auto *foundAddressLabel = new QLabel("IP Address:");
    LabelFor(foundAddressLabel, Text2, "IP address found");
    g1->addWidget(foundAddressLabel, 1, 0);
    g1->addWidget(Text2, 1, 1);
    g1->addWidget(cancel1, 1, 2);
    auto *byAddress = new QGroupBox("Resolve Host Name from IP Address");
    auto *g2 = new QGridLayout(byAddress);
    auto *addressLabel = new QLabel("IP Address:");
    LabelFor(addressLabel, Text3, "IP address to resolve");
    g2->addWidget(addressLabel, 0, 0);
    g2->addWidget(Text3, 0, 1);
    g2->addWidget(getName, 0, 2);
    auto *foundNameLabel = new QLabel("Host Name:");
    LabelFor(foundNameLabel, Text4, "Host name found");
    g2->addWidget(foundNameLabel, 1, 0);
    g2->addWidget(Text4, 1, 1);
    g2->addWidget(cancel2, 1, 2);
    auto *layout = new QVBoxLayout(this);
    layout->addWidget(byName);
    layout->addWidget(byAddress);

    new InputBoxFilter(Text1, [] { return KeySet::Any; });
    new InputBoxFilter(Text3, [] { return KeySet::IpAddress; });
    for (QLineEdit *result : {Text2, Text4})
        new InputBoxFilter(result, [](char32_t, char32_t &) { return false; });
    connect(getIp, &QPushButton::clicked, this, &frmHostName::GetIPAddress);
    connect(Text1, &QLineEdit::returnPressed, this, &frmHostName::GetIPAddress);
    connect(getName, &QPushButton::clicked, this, &frmHostName::GetHostName);
    connect(Text3, &QLineEdit::returnPressed, this, &frmHostName::GetHostName);
    connect(cancel1, &QPushButton::clicked, this, &QWidget::close);
    connect(cancel2, &QPushButton::clicked, this, &QWidget::close);
    connect(Text1, &QLineEdit::textChanged, Text2, &QLineEdit::clear);
    connect(Text3, &QLineEdit::textChanged, Text4, &QLineEdit::clear);
    NameFrames(this);
}

void frmHostName::GetIPAddress()
{
    const clsResolve resolve([this](const Notice &n) { messages_.show(n); });
    Text2->setText(QString::fromStdString(resolve.GetIPFromHostName(Text1->text().toStdString())));
}

void frmHostName::GetHostName()
{
    const std::string address = Text3->text().toLatin1().toStdString();
    if (!IsValidIP(address)) {
        messages_.show(Notice {Notice::Icon::Exclamation, {}, "Invalid IP Address!"});
        Text3->setFocus();
        return;
    }
    const clsResolve resolve([this](const Notice &n) { messages_.show(n); });
    Text4->setText(QString::fromLatin1(resolve.GetHostNameFromIP(address).c_str()));
}

} // namespace velmaro

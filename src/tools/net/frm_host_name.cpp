// SPDX-License-Identifier: MIT
#include "tools/net/frm_host_name.h"

#include "codecs/notations.h"
#include "tools/net/cls_resolve.h"
#include "tools/net/net_controls.h"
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

using namespace host_name_controls;

// Builds two halves, each with an input box, a read-only-acting result box, a look-up button and a
// Cancel. Enter in an input box does the same as its button. Both Cancels close the window, and
// WA_DeleteOnClose then deletes it.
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
    nameToResolve_ = box(kNameToResolveBox);
    addressFound_ = box(kAddressFoundBox);
    addressToResolve_ = box(kAddressToResolveBox);
    nameFound_ = box(kNameFoundBox);
    auto *getIp = button("Get IP Address", kGetAddressButton);
    auto *getName = button("Get Host Name", kGetNameButton);
    auto *cancel1 = button("Cancel", kCancelNameLookUpButton);
    auto *cancel2 = button("Cancel", kCancelAddressLookUpButton);
    // Both close the window; each is named after its half.
    cancel1->setAccessibleName("Cancel host name look-up");
    cancel2->setAccessibleName("Cancel address look-up");

    auto *byName = new QGroupBox("Resolve IP Address from Host Name");
    auto *g1 = new QGridLayout(byName);
    auto *nameLabel = new QLabel("Host Name:");
    LabelFor(nameLabel, nameToResolve_, "Host name to resolve");
    g1->addWidget(nameLabel, 0, 0);
    g1->addWidget(nameToResolve_, 0, 1);
    g1->addWidget(getIp, 0, 2);
    auto *foundAddressLabel = new QLabel("IP Address:");
    LabelFor(foundAddressLabel, addressFound_, "IP address found");
    g1->addWidget(foundAddressLabel, 1, 0);
    g1->addWidget(addressFound_, 1, 1);
    g1->addWidget(cancel1, 1, 2);
    auto *byAddress = new QGroupBox("Resolve Host Name from IP Address");
    auto *g2 = new QGridLayout(byAddress);
    auto *addressLabel = new QLabel("IP Address:");
    LabelFor(addressLabel, addressToResolve_, "IP address to resolve");
    g2->addWidget(addressLabel, 0, 0);
    g2->addWidget(addressToResolve_, 0, 1);
    g2->addWidget(getName, 0, 2);
    auto *foundNameLabel = new QLabel("Host Name:");
    LabelFor(foundNameLabel, nameFound_, "Host name found");
    g2->addWidget(foundNameLabel, 1, 0);
    g2->addWidget(nameFound_, 1, 1);
    g2->addWidget(cancel2, 1, 2);
    auto *layout = new QVBoxLayout(this);
    layout->addWidget(byName);
    layout->addWidget(byAddress);

    // The host name box takes any key and the address box only IP address keys.
    new InputBoxFilter(nameToResolve_, [] { return KeySet::Any; });
    new InputBoxFilter(addressToResolve_, [] { return KeySet::IpAddress; });
    // The result boxes refuse every key, so they cannot be typed into, while their text can still
    // be selected.
    for (QLineEdit *result : {addressFound_, nameFound_})
        new InputBoxFilter(result, [](char32_t, char32_t &) { return false; });
    connect(getIp, &QPushButton::clicked, this, &frmHostName::GetIPAddress);
    connect(nameToResolve_, &QLineEdit::returnPressed, this, &frmHostName::GetIPAddress);
    connect(getName, &QPushButton::clicked, this, &frmHostName::GetHostName);
    connect(addressToResolve_, &QLineEdit::returnPressed, this, &frmHostName::GetHostName);
    connect(cancel1, &QPushButton::clicked, this, &QWidget::close);
    connect(cancel2, &QPushButton::clicked, this, &QWidget::close);
    // Editing an input empties its own result, so a shown result always matches the text above it.
    connect(nameToResolve_, &QLineEdit::textChanged, addressFound_, &QLineEdit::clear);
    connect(addressToResolve_, &QLineEdit::textChanged, nameFound_, &QLineEdit::clear);
    NameFrames(this);
}

void frmHostName::GetIPAddress()
{
    // A resolver is made for each look-up, with its notices routed to the message service. An
    // unknown host gives an empty address box with no message.
    const clsResolve resolve([this](const Notice &n) { messages_.show(n); });
    addressFound_->setText(
        QString::fromStdString(resolve.GetIPFromHostName(nameToResolve_->text().toStdString())));
}

void frmHostName::GetHostName()
{
    const std::string address = addressToResolve_->text().toLatin1().toStdString();
    // Malformed text is stopped here with an exclamation notice and the focus back in the box,
    // before the resolver's own critical "Invalid IP address" check.
    if (!IsValidIP(address)) {
        messages_.show(Notice {Notice::Icon::Exclamation, {}, "Invalid IP Address!"});
        addressToResolve_->setFocus();
        return;
    }
    const clsResolve resolve([this](const Notice &n) { messages_.show(n); });
    // Latin-1 is enough both ways because the address box takes only IP address keys.
    nameFound_->setText(QString::fromLatin1(resolve.GetHostNameFromIP(address).c_str()));
}

} // namespace velmaro

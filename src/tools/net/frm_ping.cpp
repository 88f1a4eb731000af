// SPDX-License-Identifier: MIT
#include "tools/net/frm_ping.h"

#include "codecs/notations.h"
#include "tools/net/net_controls.h"
#include "ui/accessible_names.h"
#include "ui/control_names.h"
#include "ui/input_filters.h"
#include "ui/message_service.h"

#include <QGridLayout>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>

namespace velmaro {

using namespace ping_controls;

// Builds the window: an address row with Ping, an echo-data row with Cancel, and six result boxes
// below. Object names come from ping_controls, so the documentation and tests find the same
// controls.
frmPing::frmPing(MessageService &messages, QWidget *parent)
    : QWidget(parent)
    , messages_(messages)
{
    setObjectName("frmPing");
    setWindowTitle("Ping IP Address");
    // Closing the window through Cancel deletes it. That also destroys the echo_ member, whose
    // destructor closes the ICMP socket.
    setAttribute(Qt::WA_DeleteOnClose);

    addressBox_ = new QLineEdit;
    addressBox_->setObjectName(kAddressBox);
    echoDataBox_ = new QLineEdit("Ping 123");
    echoDataBox_->setObjectName(kEchoDataBox);
    pingButton_ = new QPushButton("Ping");
    pingButton_->setObjectName(kPingButton);
    auto *cancel = new QPushButton("Cancel");
    cancel->setObjectName(kCancelButton);
    auto *top = new QGridLayout;
    auto *addressLabel = new QLabel("IP Address:");
    LabelFor(addressLabel, addressBox_);
    top->addWidget(addressLabel, 0, 0);
    top->addWidget(addressBox_, 0, 1);
    top->addWidget(pingButton_, 0, 2);
    auto *dataLabel = new QLabel("Echo Data: ");
    LabelFor(dataLabel, echoDataBox_);
    top->addWidget(dataLabel, 1, 0);
    top->addWidget(echoDataBox_, 1, 1);
    top->addWidget(cancel, 1, 2);

    auto *results = new QGroupBox("Results");
    auto *grid = new QGridLayout(results);
    // The order of these captions is the index that show() fills: 0 status, 1 address, 2 round
    // trip, 3 size, 4 data, 5 data pointer. The count of 6 matches the loop bound and the size of
    // resultBoxes_.
    const char *const labels[] = {"Return Status:", "Address (Dec):", "Round Trip Time:",
        "Data Packet Size:", "Data Return:", "Data Pointer:"};
    for (int i = 0; i < 6; ++i) {
        auto *label = new QLabel(labels[i]);
        // Gives object names such as "Label3_0" through "Label3_5". The boxes get "Text3_0"
        // through "Text3_5".
        label->setObjectName(IndexedName(kResultCaptions, i));
        resultBoxes_[i] = new QLineEdit;
        resultBoxes_[i]->setObjectName(IndexedName(kResultBoxes, i));
        LabelFor(label, resultBoxes_[i]);
        grid->addWidget(label, i, 0);
        grid->addWidget(resultBoxes_[i], i, 1);
        // The results cannot be edited by typing.
        new InputBoxFilter(resultBoxes_[i], [](char32_t, char32_t &) { return false; });
    }
    auto *layout = new QVBoxLayout(this);
    layout->addLayout(top);
    layout->addWidget(results);

    // The address box takes only the KeySet::IpAddress keys, and the echo data box takes any key.
    new InputBoxFilter(addressBox_, [] { return KeySet::IpAddress; });
    new InputBoxFilter(echoDataBox_, [] { return KeySet::Any; });
    connect(pingButton_, &QPushButton::clicked, this, &frmPing::Ping);
    connect(addressBox_, &QLineEdit::returnPressed, this, &frmPing::Ping);
    connect(cancel, &QPushButton::clicked, this, &QWidget::close);
    // Every path where start() returns true ends in finished: a queued finish for bad input, the
    // reply, or the time-out. So show() always re-enables the Ping button.
    connect(&echo_, &IcmpEcho::finished, this, &frmPing::show);
    // Runs after the group box exists, so the frame is given the spoken name "Results".
    NameFrames(this);
}

void frmPing::Ping()
{
    const std::string address = addressBox_->text().toLatin1().toStdString();
    // An invalid address sends nothing, and the Ping button stays enabled.
    if (!IsValidIP(address)) {
        messages_.show(Notice {Notice::Icon::Exclamation, {}, "Invalid IP Address!"});
        addressBox_->setFocus();
        return;
    }
    // start() returns false only when no ICMP socket could be opened. The reason text comes from
    // echo_.error().
    if (!echo_.start(address, echoDataBox_->text().toLatin1().toStdString())) {
        messages_.show(Notice {Notice::Icon::Exclamation, "Ping Error:", echo_.error()});
        return;
    }
    pingButton_->setEnabled(false); // one request at a time
}

void frmPing::show(const EchoReply &r)
{
    pingButton_->setEnabled(true);
    // For example, a time-out gives "11010   [ req timed out ]".
    resultBoxes_[0]->setText(QString("%1   [ %2 ]").arg(r.status).arg(StatusText(r.status)));
    resultBoxes_[1]->setText(QString::number(AddressAsDecimal(r.address)));
    resultBoxes_[2]->setText(QString("%1 ms").arg(r.roundTripMs));
    resultBoxes_[3]->setText(QString("%1 bytes").arg(r.dataSize));
    // When the reply has no data, or its data starts with a NUL byte, the data box keeps its
    // previous text. fromLatin1 on c_str() stops at the first NUL.
    if (!r.data.empty() && r.data[0] != '\0')
        resultBoxes_[4]->setText(QString::fromLatin1(r.data.c_str()));
    resultBoxes_[5]->setText(QString::number(r.dataPointer));
    // Emitted only after all boxes are written, so a listener sees the complete result.
    emit replied();
}

} // namespace velmaro

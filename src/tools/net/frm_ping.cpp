// SPDX-License-Identifier: MIT
#include "tools/net/frm_ping.h"

#include "codecs/notations.h"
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

frmPing::frmPing(MessageService &messages, QWidget *parent)
    : QWidget(parent)
    , messages_(messages)
{
    setObjectName("frmPing");
    setWindowTitle("Ping IP Address");
    setAttribute(Qt::WA_DeleteOnClose);

    Text1 = new QLineEdit;
    Text1->setObjectName("Text1");
    Text2 = new QLineEdit("Ping 123");
    Text2->setObjectName("Text2");
    Command1 = new QPushButton("Ping");
    Command1->setObjectName("Command1");
    auto *cancel = new QPushButton("Cancel");
    cancel->setObjectName("Command2");
    auto *top = new QGridLayout;
    auto *addressLabel = new QLabel("IP Address:");
    LabelFor(addressLabel, Text1);
    top->addWidget(addressLabel, 0, 0);
    top->addWidget(Text1, 0, 1);
    top->addWidget(Command1, 0, 2);
    auto *dataLabel = new QLabel("Echo Data: ");
    LabelFor(dataLabel, Text2);
    top->addWidget(dataLabel, 1, 0);
    top->addWidget(Text2, 1, 1);
    top->addWidget(cancel, 1, 2);

    auto *results = new QGroupBox("Results");
    auto *grid = new QGridLayout(results);
    const char *const labels[] = {"Return Status:", "Address (Dec):", "Round Trip Time:",
        "Data Packet Size:", "Data Return:", "Data Pointer:"};
    for (int i = 0; i < 6; ++i) {
        auto *label = new QLabel(labels[i]);
        label->setObjectName(QString("Label3_%1").arg(i));
        Text3[i] = new QLineEdit;
        Text3[i]->setObjectName(QString("Text3_%1").arg(i));
        LabelFor(label, Text3[i]);
        grid->addWidget(label, i, 0);
        grid->addWidget(Text3[i], i, 1);
        // The results cannot be edited by typing.
        new InputBoxFilter(Text3[i], [](char32_t, char32_t &) { return false; });
    }
    auto *layout = new QVBoxLayout(this);
    layout->addLayout(top);
    layout->addWidget(results);

    new InputBoxFilter(Text1, [] { return KeySet::IpAddress; });
    new InputBoxFilter(Text2, [] { return KeySet::Any; });
    connect(Command1, &QPushButton::clicked, this, &frmPing::Ping);
    connect(Text1, &QLineEdit::returnPressed, this, &frmPing::Ping);
    connect(cancel, &QPushButton::clicked, this, &QWidget::close);
    connect(&echo_, &IcmpEcho::finished, this, &frmPing::show);
    NameFrames(this);
}

void frmPing::Ping()
{
    const std::string address = Text1->text().toLatin1().toStdString();
    if (!IsValidIP(address)) {
        messages_.show(Notice {Notice::Icon::Exclamation, {}, "Invalid IP Address!"});
        Text1->setFocus();
        return;
    }
    if (!echo_.start(address, Text2->text().toLatin1().toStdString())) {
        messages_.show(Notice {Notice::Icon::Exclamation, "Ping Error:", echo_.error()});
        return;
    }
    Command1->setEnabled(false); // one request at a time
}

void frmPing::show(const EchoReply &r)
{
    Command1->setEnabled(true);
    Text3[0]->setText(QString("%1   [ %2 ]").arg(r.status).arg(StatusText(r.status)));
    Text3[1]->setText(QString::number(AddressAsDecimal(r.address)));
    Text3[2]->setText(QString("%1 ms").arg(r.roundTripMs));
    Text3[3]->setText(QString("%1 bytes").arg(r.dataSize));
    if (!r.data.empty() && r.data[0] != '\0')
        Text3[4]->setText(QString::fromLatin1(r.data.c_str()));
    Text3[5]->setText(QString::number(r.dataPointer));
    emit replied();
}

} // namespace velmaro

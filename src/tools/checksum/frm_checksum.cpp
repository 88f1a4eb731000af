// SPDX-License-Identifier: MIT
#include "tools/checksum/frm_checksum.h"

#include "codecs/notations.h"
#include "tools/checksum/calculator.h"
#include "ui/accessible_names.h"
#include "ui/input_filters.h"
#include "ui/message_service.h"

#include <QEvent>
#include <QFocusEvent>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QVBoxLayout>

namespace velmaro {

namespace {

constexpr const char *kHintList = "Input operands (e.g. 10,11,)";
constexpr const char *kHintOne = "Input operand (e.g. 10)";
constexpr const char *kHintAscii = "Input operands (e.g. Hello World)";

std::string bytesOf(const QString &s)
{
    return s.toLatin1().toStdString();
}

void setBackground(QLineEdit *box, QColor colour)
{
    QPalette p = box->palette();
    p.setColor(QPalette::Base, colour);
    box->setPalette(p);
}

bool isHexDigit(char32_t c)
{
    return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'F');
}

} // namespace

frmChecksum::frmChecksum(MessageService &messages, QWidget *parent)
    : QWidget(parent)
    , messages_(messages)
{
    setObjectName("frmChecksum");
    setWindowTitle("Checksum Calculator / Notation Converter");
    setAttribute(Qt::WA_DeleteOnClose);

    // ---- calculator ----
    auto *calc = new QGroupBox("Checksum Calculator");
    auto *formats = new QGroupBox("Operands format");
    auto *formatsLayout = new QHBoxLayout(formats);
    const char *const formatNames[] = {"Hex", "Dec", "Oct", "Bin", "ASCII"};
    for (int i = 0; i < 5; ++i) {
        Option1[i] = new QRadioButton(formatNames[i]);
        Option1[i]->setObjectName(QString("Option1_%1").arg(i));
        formatsLayout->addWidget(Option1[i]);
        connect(Option1[i], &QRadioButton::clicked, this, [this, i] { formatClicked(i); });
    }
    auto *operators = new QGroupBox("Operator");
    auto *operatorsLayout = new QGridLayout(operators);
    const char *const opNames[]
        = {"And", "Or", "xOr", "+", "-", "x", "\\, Mod", "CRC-16", "LRC", "Not", "Rev. bit order"};
    const int rows[] = {0, 0, 0, 1, 1, 1, 1, 1, 1, 0, 0};
    const int cols[] = {0, 1, 2, 0, 1, 2, 3, 4, 5, 3, 4};
    for (int i = 0; i < 11; ++i) {
        Option2[i] = new QRadioButton(opNames[i]);
        Option2[i]->setObjectName(QString("Option2_%1").arg(i));
        operatorsLayout->addWidget(Option2[i], rows[i], cols[i], 1, i == OpRevBits ? 2 : 1);
        connect(Option2[i], &QRadioButton::clicked, this, [this, i] { operatorClicked(i); });
    }
    Label3 = new QLabel(kHintList);
    Label3->setObjectName("Label3");
    txtOperands = new QLineEdit;
    txtOperands->setObjectName("txtOperands");
    txtResult = new QLineEdit;
    txtResult->setObjectName("txtResult");
    txtResult->setReadOnly(true);
    txtRemainder = new QLineEdit;
    txtRemainder->setObjectName("txtRemainder");
    txtRemainder->setReadOnly(true);
    lblQuotient = new QLabel;
    lblQuotient->setObjectName("lblQuotient");
    lblRemainder = new QLabel;
    lblRemainder->setObjectName("lblRemainder");
    lblRemainder->setAlignment(Qt::AlignRight);
    lblModbus = new QLabel("Note: Append low-order byte first in Modbus");
    lblModbus->setObjectName("lblModbus");
    lblModbus->setStyleSheet("color: rgb(192, 64, 0);");
    cmdCal = new QPushButton("Calculate");
    cmdCal->setObjectName("cmdCal");
    cmdCheckSumClear = new QPushButton("Clear");
    cmdCheckSumClear->setObjectName("cmdCheckSumClear");
    // Both halves have a Calculate and a Clear: a screen reader tells them apart by name.
    cmdCal->setAccessibleName("Calculate checksum");
    cmdCheckSumClear->setAccessibleName("Clear checksum");
    LabelFor(Label3, txtOperands, "Operands");
    txtRemainder->setAccessibleName("Remainder");
    auto *resultRow = new QHBoxLayout;
    resultRow->addWidget(txtResult, 2);
    resultRow->addWidget(txtRemainder, 1);
    auto *labelsRow = new QHBoxLayout;
    labelsRow->addWidget(lblQuotient);
    labelsRow->addStretch();
    labelsRow->addWidget(lblRemainder);
    auto *buttons = new QHBoxLayout;
    buttons->addStretch();
    buttons->addWidget(cmdCal);
    buttons->addWidget(cmdCheckSumClear);
    auto *calcLayout = new QVBoxLayout(calc);
    calcLayout->addWidget(formats);
    calcLayout->addWidget(operators);
    calcLayout->addWidget(Label3);
    calcLayout->addWidget(txtOperands);
    auto *resultLabel = new QLabel("Result");
    LabelFor(resultLabel, txtResult, "Checksum result");
    calcLayout->addWidget(resultLabel);
    calcLayout->addLayout(resultRow);
    calcLayout->addLayout(labelsRow);
    calcLayout->addWidget(lblModbus);
    calcLayout->addLayout(buttons);
    calcLayout->addStretch();

    new InputBoxFilter(txtOperands, [this](char32_t c, char32_t &insert) {
        if (format_ == Ascii)
            return true;
        KeySet set = format_ == Hex ? KeySet::HexList
            : format_ == Decimal    ? KeySet::DecimalList
            : format_ == Octal      ? KeySet::OctalList
                                    : KeySet::BinaryList;
        if (c == ' ' || !KeyAccepted(set, c, insert))
            return false; // the calculator's lists take commas, not spaces
        if (oneByteOperator()) {
            if (insert >= 'a' && insert <= 'f')
                insert -= 'a' - 'A';
            return isHexDigit(insert);
        }
        return true;
    });
    txtOperands->installEventFilter(this);
    connect(txtOperands, &QLineEdit::textChanged, this, [this](const QString &t) {
        cmdCal->setEnabled(!t.isEmpty());
        cmdCheckSumClear->setEnabled(!t.isEmpty());
        txtResult->clear();
        txtRemainder->clear();
    });
    connect(txtOperands, &QLineEdit::returnPressed, this, [this] { operandsEnter(); });
    connect(cmdCal, &QPushButton::clicked, this, [this] {
        if (operandsAcceptable())
            calculate();
    });
    connect(cmdCheckSumClear, &QPushButton::clicked, this, [this] {
        txtOperands->clear();
        txtResult->clear();
        txtRemainder->clear();
    });

    // ---- converter ----
    auto *conv = new QGroupBox("Notation Converter");
    auto makeNotations = [this](std::array<QRadioButton *, 4> &group, const char *name, bool from) {
        auto *box = new QGroupBox("Data notation");
        box->setAccessibleName(from ? "Notation to convert from" : "Notation to convert to");
        auto *layout = new QHBoxLayout(box);
        const char *const names[] = {"Dec", "Hex", "Oct", "Bin"};
        for (int index : {1, 0, 2, 3}) { // shown as Hex, Dec, Oct, Bin
            group[index] = new QRadioButton(names[index]);
            group[index]->setObjectName(QString("%1_%2").arg(name).arg(index));
            layout->addWidget(group[index]);
            connect(group[index], &QRadioButton::clicked, this,
                [this, index, from] { from ? fromClicked(index) : toClicked(index); });
        }
        return box;
    };
    auto *fromFrame = new QGroupBox("From");
    auto *fromLayout = new QVBoxLayout(fromFrame);
    fromLayout->addWidget(makeNotations(Option3, "Option3", true));
    auto *numberLabel = new QLabel("Operands (e.g. 100)");
    fromLayout->addWidget(numberLabel);
    Text2 = new QLineEdit;
    Text2->setObjectName("Text2");
    LabelFor(numberLabel, Text2, "Number to convert");
    fromLayout->addWidget(Text2);
    auto *toFrame = new QGroupBox("To");
    auto *toLayout = new QVBoxLayout(toFrame);
    toLayout->addWidget(makeNotations(Option4, "Option4", false));
    auto *convertedLabel = new QLabel("Result");
    toLayout->addWidget(convertedLabel);
    Text1 = new QLineEdit;
    Text1->setObjectName("Text1");
    LabelFor(convertedLabel, Text1, "Converted number");
    Text1->setReadOnly(true);
    toLayout->addWidget(Text1);
    Label8 = new QLabel("(MSB)");
    Label8->setObjectName("Label8");
    Label7 = new QLabel("(LSB)");
    Label7->setObjectName("Label7");
    auto *ends = new QHBoxLayout;
    ends->addWidget(Label8);
    ends->addStretch();
    ends->addWidget(Label7);
    toLayout->addLayout(ends);
    Command3 = new QPushButton("Calculate");
    Command3->setObjectName("Command3");
    Command4 = new QPushButton("Clear");
    Command4->setObjectName("Command4");
    Command3->setAccessibleName("Calculate conversion");
    Command4->setAccessibleName("Clear conversion");
    auto *convButtons = new QHBoxLayout;
    convButtons->addStretch();
    convButtons->addWidget(Command3);
    convButtons->addWidget(Command4);
    auto *convLayout = new QVBoxLayout(conv);
    convLayout->addWidget(fromFrame);
    convLayout->addWidget(toFrame);
    convLayout->addLayout(convButtons);
    convLayout->addStretch();

    new InputBoxFilter(Text2, [this](char32_t c, char32_t &insert) {
        switch (from_) {
        case ConvHex:
            if (c >= 'a' && c <= 'f')
                insert = c - 'a' + 'A';
            return isHexDigit(insert);
        case ConvOct:
            return c >= '0' && c <= '7';
        case ConvBin:
            return c == '0' || c == '1';
        default:
            return c >= '0' && c <= '9';
        }
    });
    Text2->installEventFilter(this);
    connect(Text2, &QLineEdit::textChanged, this, [this](const QString &t) {
        Command3->setEnabled(!t.isEmpty());
        Command4->setEnabled(!t.isEmpty());
        Text1->clear();
    });
    connect(Text2, &QLineEdit::returnPressed, this, [this] { converterEnter(); });
    connect(Command3, &QPushButton::clicked, this, [this] {
        if (!OverTwoBytes(bytesOf(Text2->text()), from_))
            convert();
    });
    connect(Command4, &QPushButton::clicked, this, [this] {
        Text2->clear();
        Text1->clear();
    });

    auto *layout = new QHBoxLayout(this);
    layout->addWidget(calc);
    layout->addWidget(conv);

    // Start state.
    Option1[Hex]->setChecked(true);
    Option2[OpAnd]->setChecked(true);
    applyOperatorLayout();
    cmdCal->setEnabled(false);
    cmdCheckSumClear->setEnabled(false);
    Option3[ConvDec]->setChecked(true);
    Option4[ConvHex]->setChecked(true);
    Text2->setMaxLength(ConverterMaxLength(ConvDec));
    Label8->hide();
    Label7->hide();
    Command3->setEnabled(false);
    Command4->setEnabled(false);
    NameFrames(this);
}

bool frmChecksum::oneByteOperator() const
{
    return operator_ == OpNot || operator_ == OpRevBits;
}

// ---- calculator ---------------------------------------------------------------------------

void frmChecksum::formatClicked(int format)
{
    if (!operandsAcceptable()) {
        Option1[format_]->setChecked(true);
        return;
    }
    format_ = format;
    txtResult->clear();
    txtOperands->clear();
    if (format == Ascii) {
        for (int i = 0; i < 11; ++i)
            Option2[i]->setEnabled(i == OpCrc16 || i == OpLrc);
        Option2[OpCrc16]->setChecked(true);
        operator_ = OpCrc16;
        applyOperatorLayout();
        Label3->setText(kHintAscii);
        return;
    }
    for (QRadioButton *o : Option2)
        o->setEnabled(true);
    Label3->setText(oneByteOperator() ? kHintOne : kHintList);
    applyOperatorLayout();
}

void frmChecksum::operatorClicked(int op)
{
    if (!operandsAcceptable()) {
        Option2[operator_]->setChecked(true);
        return;
    }
    operator_ = op;
    txtResult->clear();
    txtOperands->clear();
    applyOperatorLayout();
}

void frmChecksum::applyOperatorLayout()
{
    const bool divMod = operator_ == OpDivMod;
    const bool crc = operator_ == OpCrc16;
    txtRemainder->setVisible(divMod);
    txtRemainder->clear();
    lblQuotient->setVisible(divMod || crc);
    lblRemainder->setVisible(divMod || crc);
    lblQuotient->setText(divMod ? "Quotient (\\)" : "High-order byte");
    lblRemainder->setText(divMod ? "Remainder (Mod)" : "Low-order byte");
    lblModbus->setVisible(crc);
    Option2[OpCrc16]->setStyleSheet(crc ? "color: rgb(192, 64, 0);" : "");
    if (format_ == Ascii)
        Label3->setText(kHintAscii);
    else
        Label3->setText(oneByteOperator() ? kHintOne : kHintList);
    const int oneByte[] = {2, 3, 3, 8, 0};
    txtOperands->setMaxLength(oneByteOperator() && format_ != Ascii ? oneByte[format_] : 32767);
}

bool frmChecksum::operandsAcceptable() const
{
    return !CheckBeforeLeaving(bytesOf(txtOperands->text()), format_, operator_).has_value();
}

bool frmChecksum::leavingOperands()
{
    if (auto refusal = CheckBeforeLeaving(bytesOf(txtOperands->text()), format_, operator_)) {
        messages_.show(*refusal);
        return false;
    }
    if (format_ != Ascii && !oneByteOperator())
        txtOperands->setText(
            QString::fromLatin1(CommaTerminatedOperands(bytesOf(txtOperands->text())).c_str()));
    return true;
}

void frmChecksum::operandsEnter()
{
    const std::string text = bytesOf(txtOperands->text());
    const Notice oneByteOnly {
        Notice::Icon::Critical, {}, "Invalid data: data should be 1 byte only"};
    const auto valid = [this](const std::string &t) {
        try {
            return IsValidOperandList(t, format_);
        } catch (const CodecError &) {
            return false;
        }
    };
    if (operator_ == OpDivMod || format_ == Ascii) {
        calculate();
    } else if (oneByteOperator()) {
        if (valid(text + ","))
            calculate();
        else
            messages_.show(oneByteOnly);
    } else {
        const std::string operands = CommaTerminatedOperands(text);
        if (operands.empty()) {
            // Not one operand ends with a comma: the input stays for correcting.
            messages_.show(Notice {Notice::Icon::Critical, {}, "Invalid data, please try again!"});
            txtOperands->setFocus();
            return;
        }
        txtOperands->setText(QString::fromLatin1(operands.c_str()));
        txtOperands->setCursorPosition(static_cast<int>(txtOperands->text().size()));
        if (valid(bytesOf(txtOperands->text())))
            calculate();
        else
            messages_.show(oneByteOnly);
    }
}

void frmChecksum::calculate()
{
    txtResult->clear();
    const CalcOutcome out = Calculate(bytesOf(txtOperands->text()), format_, operator_);
    if (out.error) {
        messages_.show(*out.error);
        if (out.invalidOperand)
            txtOperands->setFocus();
        return;
    }
    txtResult->setText(QString::fromLatin1(out.result.c_str()));
    if (operator_ == OpDivMod)
        txtRemainder->setText(QString::fromLatin1(out.remainder.c_str()));
}

// ---- converter ----------------------------------------------------------------------------

void frmChecksum::fromClicked(int from)
{
    from_ = from;
    Text1->clear();
    Text2->clear();
    Text2->setMaxLength(ConverterMaxLength(from));
}

void frmChecksum::toClicked(int to)
{
    to_ = to;
    Text1->clear();
    Label8->setVisible(to == ConvBin);
    Label7->setVisible(to == ConvBin);
}

void frmChecksum::convert()
{
    const ConvertOutcome out = Convert(bytesOf(Text2->text()), from_, to_);
    if (out.error) {
        messages_.show(*out.error);
        if (out.error->text == "Error: Invalid data!") {
            Text1->clear();
            Text2->setFocus();
        }
        return;
    }
    Text1->setText(QString::fromLatin1(out.result.c_str()));
}

void frmChecksum::converterEnter()
{
    if (OverTwoBytes(bytesOf(Text2->text()), from_)) {
        messages_.show(Notice {Notice::Icon::None, {}, "Error: data over 2 bytes!"});
        return;
    }
    convert();
}

bool frmChecksum::eventFilter(QObject *watched, QEvent *event)
{
    // Only a move of the focus inside this window is a leave: switching to another window (or
    // a message box taking the focus, or a menu) checks nothing, so that no boxes stack up.
    if (event->type() == QEvent::FocusOut) {
        const Qt::FocusReason reason = static_cast<QFocusEvent *>(event)->reason();
        if (reason == Qt::ActiveWindowFocusReason || reason == Qt::PopupFocusReason)
            return QWidget::eventFilter(watched, event);
    }
    if (watched == txtOperands) {
        if (event->type() == QEvent::FocusIn) {
            setBackground(txtOperands, QColor(255, 255, 0));
            QMetaObject::invokeMethod(txtOperands, &QLineEdit::selectAll, Qt::QueuedConnection);
        } else if (event->type() == QEvent::FocusOut) {
            if (!leavingOperands()) {
                QMetaObject::invokeMethod(
                    txtOperands, qOverload<>(&QWidget::setFocus), Qt::QueuedConnection);
                return false;
            }
            setBackground(txtOperands, Qt::white);
        }
    } else if (watched == Text2) {
        if (event->type() == QEvent::FocusIn) {
            for (QLineEdit *box : findChildren<QLineEdit *>())
                setBackground(box, Qt::white);
            setBackground(Text2, QColor(255, 255, 0));
            QMetaObject::invokeMethod(Text2, &QLineEdit::selectAll, Qt::QueuedConnection);
        } else if (event->type() == QEvent::FocusOut) {
            for (QLineEdit *box : findChildren<QLineEdit *>())
                setBackground(box, Qt::white);
            if (OverTwoBytes(bytesOf(Text2->text()), from_)) {
                messages_.show(Notice {Notice::Icon::None, {}, "Error: data over 2 bytes!"});
                QMetaObject::invokeMethod(
                    Text2, qOverload<>(&QWidget::setFocus), Qt::QueuedConnection);
            }
        }
    }
    return QWidget::eventFilter(watched, event);
}

} // namespace velmaro

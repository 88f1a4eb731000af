// SPDX-License-Identifier: MIT
#include "tools/checksum/frm_checksum.h"

#include "codecs/notations.h"
#include "tools/checksum/calculator.h"
#include "tools/checksum/checksum_controls.h"
#include "ui/accessible_names.h"
#include "ui/control_names.h"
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

using namespace checksum_controls;

namespace {

// Hint texts above the operand box: the list form for the multi-operand operators, the
// single-operand form for Not and Rev. bit order, and free text for ASCII. applyOperatorLayout and
// formatClicked pick among them.
constexpr const char *kHintList = "Input operands (e.g. 10,11,)";
constexpr const char *kHintOne = "Input operand (e.g. 10)";
constexpr const char *kHintAscii = "Input operands (e.g. Hello World)";

// The calculator and converter functions take byte strings, so box text goes through Latin-1, one
// byte per character.
std::string bytesOf(const QString &s)
{
    return s.toLatin1().toStdString();
}

// Only the Base role, the entry background, is changed, on the box's own palette. It gives the
// yellow focus highlight and the white reset in eventFilter.
void setBackground(QLineEdit *box, QColor colour)
{
    QPalette p = box->palette();
    p.setColor(QPalette::Base, colour);
    box->setPalette(p);
}

// Both halves have a Calculate and a Clear: a screen reader tells them apart by name.
QPushButton *button(const char *caption, const char *objectName, const char *accessibleName)
{
    auto *b = new QPushButton(caption);
    b->setObjectName(objectName);
    b->setAccessibleName(accessibleName);
    return b;
}

// Only upper-case letters count, so callers fold a–f to upper case before asking.
bool isHexDigit(char32_t c)
{
    return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'F');
}

} // namespace

// Builds both halves and wires each box's key filter, focus filter and signals, then sets the
// start state. setChecked does not emit clicked, so the start state checks buttons without running
// formatClicked or operatorClicked. It relies on format_, operator_, from_ and to_ already holding
// the same defaults.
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
    // Button i is cast to DataNotation i, so the DataNotation values must run in the order of
    // formatNames (Hex 0 to ASCII 4). formatButtons_[format_] and the oneByte table in
    // applyOperatorLayout rely on the same order.
    for (int i = 0; i < 5; ++i) {
        formatButtons_[i] = new QRadioButton(formatNames[i]);
        formatButtons_[i]->setObjectName(IndexedName(kFormatButtons, i));
        formatsLayout->addWidget(formatButtons_[i]);
        connect(formatButtons_[i], &QRadioButton::clicked, this,
            [this, i] { formatClicked(static_cast<DataNotation>(i)); });
    }
    auto *operators = new QGroupBox("Operator");
    auto *operatorsLayout = new QGridLayout(operators);
    const char *const opNames[]
        = {"And", "Or", "xOr", "+", "-", "x", "\\, Mod", "CRC-16", "LRC", "Not", "Rev. bit order"};
    // The logic operators And, Or and xOr, plus Not and Rev. bit order, fill the top row at
    // columns 0–4. The arithmetic and check operators fill the second row at columns 0–5. Rev. bit
    // order spans two columns.
    const int rows[] = {0, 0, 0, 1, 1, 1, 1, 1, 1, 0, 0};
    const int cols[] = {0, 1, 2, 0, 1, 2, 3, 4, 5, 3, 4};
    // The button index equals the CalcOperator value, so operatorButtons_[operator_] is the button
    // for the current operator.
    for (int i = 0; i < 11; ++i) {
        operatorButtons_[i] = new QRadioButton(opNames[i]);
        operatorButtons_[i]->setObjectName(IndexedName(kOperatorButtons, i));
        operatorsLayout->addWidget(
            operatorButtons_[i], rows[i], cols[i], 1, i == OpRevBits ? 2 : 1);
        connect(operatorButtons_[i], &QRadioButton::clicked, this,
            [this, i] { operatorClicked(static_cast<CalcOperator>(i)); });
    }
    operandsHint_ = new QLabel(kHintList);
    operandsHint_->setObjectName(kOperandsHint);
    operandsBox_ = new QLineEdit;
    operandsBox_->setObjectName(kOperandsBox);
    resultBox_ = new QLineEdit;
    resultBox_->setObjectName(kResultBox);
    // Read-only: only calculate writes the results, and the textChanged handler and Clear empty
    // them.
    resultBox_->setReadOnly(true);
    remainderBox_ = new QLineEdit;
    remainderBox_->setObjectName(kRemainderBox);
    remainderBox_->setReadOnly(true);
    quotientLabel_ = new QLabel;
    quotientLabel_->setObjectName(kQuotientLabel);
    remainderLabel_ = new QLabel;
    remainderLabel_->setObjectName(kRemainderLabel);
    remainderLabel_->setAlignment(Qt::AlignRight);
    // Shown only while CRC-16 is the operator, by applyOperatorLayout.
    modbusNote_ = new QLabel("Note: Append low-order byte first in Modbus");
    modbusNote_->setObjectName(kModbusNote);
    modbusNote_->setStyleSheet("color: rgb(192, 64, 0);");
    calculateButton_ = button("Calculate", kCalculateButton, "Calculate checksum");
    clearButton_ = button("Clear", kClearButton, "Clear checksum");
    LabelFor(operandsHint_, operandsBox_, "Operands");
    remainderBox_->setAccessibleName("Remainder");
    auto *resultRow = new QHBoxLayout;
    resultRow->addWidget(resultBox_, 2);
    resultRow->addWidget(remainderBox_, 1);
    auto *labelsRow = new QHBoxLayout;
    labelsRow->addWidget(quotientLabel_);
    labelsRow->addStretch();
    labelsRow->addWidget(remainderLabel_);
    auto *buttons = new QHBoxLayout;
    buttons->addStretch();
    buttons->addWidget(calculateButton_);
    buttons->addWidget(clearButton_);
    auto *calcLayout = new QVBoxLayout(calc);
    calcLayout->addWidget(formats);
    calcLayout->addWidget(operators);
    calcLayout->addWidget(operandsHint_);
    calcLayout->addWidget(operandsBox_);
    auto *resultLabel = new QLabel("Result");
    LabelFor(resultLabel, resultBox_, "Checksum result");
    calcLayout->addWidget(resultLabel);
    calcLayout->addLayout(resultRow);
    calcLayout->addLayout(labelsRow);
    calcLayout->addWidget(modbusNote_);
    calcLayout->addLayout(buttons);
    calcLayout->addStretch();

    // ASCII takes every key. Other notations first pass the KeySet for that notation's operand
    // list. For Not and Rev. bit order, the character to insert is then folded to upper case and
    // must be a hex digit, which shuts out the comma of a list. For example, with Not in Dec, "7"
    // passes and "," is refused.
    new InputBoxFilter(operandsBox_, [this](char32_t c, char32_t &insert) {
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
    // Routes the box's focus events to eventFilter, which highlights it and keeps the focus there
    // while CheckBeforeLeaving objects.
    operandsBox_->installEventFilter(this);
    // Any edit empties both result boxes, so a shown result always belongs to the text above it.
    // Calculate and Clear work only while there is text.
    connect(operandsBox_, &QLineEdit::textChanged, this, [this](const QString &t) {
        calculateButton_->setEnabled(!t.isEmpty());
        clearButton_->setEnabled(!t.isEmpty());
        resultBox_->clear();
        remainderBox_->clear();
    });
    connect(operandsBox_, &QLineEdit::returnPressed, this, [this] { operandsEnter(); });
    // When CheckBeforeLeaving objects, the click does nothing and shows no message of its own.
    connect(calculateButton_, &QPushButton::clicked, this, [this] {
        if (operandsAcceptable())
            calculate();
    });
    // Emptying the operands also fires textChanged, which disables both buttons again.
    connect(clearButton_, &QPushButton::clicked, this, [this] {
        operandsBox_->clear();
        resultBox_->clear();
        remainderBox_->clear();
    });

    // ---- converter ----
    auto *conv = new QGroupBox("Notation Converter");
    // Builds one row of four buttons for either converter side. A button's index is its position
    // in kConverterNotations (Dec 0, Hex 1, Oct 2, Bin 3), and fromButtons_ and toButtons_ are
    // indexed the same way. The `from` flag sends a click to fromClicked or toClicked.
    auto makeNotations = [this](std::array<QRadioButton *, 4> &group, const char *name, bool from) {
        auto *box = new QGroupBox("Data notation");
        box->setAccessibleName(from ? "Notation to convert from" : "Notation to convert to");
        auto *layout = new QHBoxLayout(box);
        const char *const names[] = {"Dec", "Hex", "Oct", "Bin"};
        // Only the layout order changes: Hex is added first, but each button keeps its
        // kConverterNotations index.
        for (int index : {1, 0, 2, 3}) { // shown as Hex, Dec, Oct, Bin
            group[index] = new QRadioButton(names[index]);
            group[index]->setObjectName(IndexedName(name, index));
            layout->addWidget(group[index]);
            connect(group[index], &QRadioButton::clicked, this, [this, index, from] {
                const DataNotation notation = kConverterNotations[index];
                from ? fromClicked(notation) : toClicked(notation);
            });
        }
        return box;
    };
    auto *fromFrame = new QGroupBox("From");
    auto *fromLayout = new QVBoxLayout(fromFrame);
    fromLayout->addWidget(makeNotations(fromButtons_, kFromButtons, true));
    auto *numberLabel = new QLabel("Operands (e.g. 100)");
    fromLayout->addWidget(numberLabel);
    numberBox_ = new QLineEdit;
    numberBox_->setObjectName(kNumberBox);
    LabelFor(numberLabel, numberBox_, "Operands (e.g. 100) to convert");
    fromLayout->addWidget(numberBox_);
    auto *toFrame = new QGroupBox("To");
    auto *toLayout = new QVBoxLayout(toFrame);
    toLayout->addWidget(makeNotations(toButtons_, kToButtons, false));
    auto *convertedLabel = new QLabel("Result");
    toLayout->addWidget(convertedLabel);
    convertedBox_ = new QLineEdit;
    convertedBox_->setObjectName(kConvertedBox);
    LabelFor(convertedLabel, convertedBox_, "Conversion result");
    convertedBox_->setReadOnly(true);
    toLayout->addWidget(convertedBox_);
    // Mark the two ends of a binary result; toClicked shows them only when To is Binary.
    msbLabel_ = new QLabel("(MSB)");
    msbLabel_->setObjectName(kMsbLabel);
    lsbLabel_ = new QLabel("(LSB)");
    lsbLabel_->setObjectName(kLsbLabel);
    auto *ends = new QHBoxLayout;
    ends->addWidget(msbLabel_);
    ends->addStretch();
    ends->addWidget(lsbLabel_);
    toLayout->addLayout(ends);
    convertButton_ = button("Calculate", kConvertButton, "Calculate conversion");
    convertClearButton_ = button("Clear", kConvertClearButton, "Clear conversion");
    auto *convButtons = new QHBoxLayout;
    convButtons->addStretch();
    convButtons->addWidget(convertButton_);
    convButtons->addWidget(convertClearButton_);
    auto *convLayout = new QVBoxLayout(conv);
    convLayout->addWidget(fromFrame);
    convLayout->addWidget(toFrame);
    convLayout->addLayout(convButtons);
    convLayout->addStretch();

    // Keys allowed per From notation: hex digits with a–f folded to upper case, 0–7, 0–1, or
    // decimal digits for Decimal.
    new InputBoxFilter(numberBox_, [this](char32_t c, char32_t &insert) {
        switch (from_) {
        case Hex:
            if (c >= 'a' && c <= 'f')
                insert = c - 'a' + 'A';
            return isHexDigit(insert);
        case Octal:
            return c >= '0' && c <= '7';
        case Binary:
            return c == '0' || c == '1';
        default:
            return c >= '0' && c <= '9';
        }
    });
    numberBox_->installEventFilter(this);
    connect(numberBox_, &QLineEdit::textChanged, this, [this](const QString &t) {
        convertButton_->setEnabled(!t.isEmpty());
        convertClearButton_->setEnabled(!t.isEmpty());
        convertedBox_->clear();
    });
    connect(numberBox_, &QLineEdit::returnPressed, this, [this] { converterEnter(); });
    // A value above two bytes makes the click do nothing silently; converterEnter and the focus
    // filter report that case instead.
    connect(convertButton_, &QPushButton::clicked, this, [this] {
        if (!OverTwoBytes(bytesOf(numberBox_->text()), from_))
            convert();
    });
    connect(convertClearButton_, &QPushButton::clicked, this, [this] {
        numberBox_->clear();
        convertedBox_->clear();
    });

    auto *layout = new QHBoxLayout(this);
    layout->addWidget(calc);
    layout->addWidget(conv);

    // Start state.
    formatButtons_[Hex]->setChecked(true);
    operatorButtons_[OpAnd]->setChecked(true);
    // For And in Hex this hides the remainder box and both labels, sets the list hint and leaves
    // the length at 32767.
    applyOperatorLayout();
    calculateButton_->setEnabled(false);
    clearButton_->setEnabled(false);
    // Index 0 is Dec and index 1 is Hex in kConverterNotations, matching from_ = Decimal and to_ =
    // Hex.
    fromButtons_[0]->setChecked(true); // Dec
    toButtons_[1]->setChecked(true); // Hex
    // Dec gives 5 characters, enough for 65535.
    numberBox_->setMaxLength(ConverterMaxLength(from_));
    msbLabel_->hide();
    lsbLabel_->hide();
    convertButton_->setEnabled(false);
    convertClearButton_->setEnabled(false);
    NameFrames(this);
    TabToSelectedRadioButtons(this);
}

// Not and Rev. bit order take one single-byte operand instead of a comma-terminated list. The key
// filter, hint, maximum length and Enter handling all branch on this.
bool frmChecksum::oneByteOperator() const
{
    return operator_ == OpNot || operator_ == OpRevBits;
}

// ---- calculator ---------------------------------------------------------------------------

void frmChecksum::formatClicked(DataNotation format)
{
    // The radio button has already changed state when clicked arrives. So a refused change
    // re-checks the previous button, leaving format_ and the operands as they were.
    if (!operandsAcceptable()) {
        formatButtons_[format_]->setChecked(true);
        return;
    }
    // The operands are emptied because text typed in one notation would be read wrongly in
    // another.
    format_ = format;
    resultBox_->clear();
    operandsBox_->clear();
    // ASCII text allows only CRC-16 and LRC, and CRC-16 is selected directly without going through
    // operatorClicked.
    if (format == Ascii) {
        for (int i = 0; i < 11; ++i)
            operatorButtons_[i]->setEnabled(i == OpCrc16 || i == OpLrc);
        operatorButtons_[OpCrc16]->setChecked(true);
        operator_ = OpCrc16;
        applyOperatorLayout();
        operandsHint_->setText(kHintAscii);
        return;
    }
    // Leaving ASCII re-enables every operator but keeps operator_. applyOperatorLayout then sets
    // the length limit for the new notation.
    for (QRadioButton *o : operatorButtons_)
        o->setEnabled(true);
    operandsHint_->setText(oneByteOperator() ? kHintOne : kHintList);
    applyOperatorLayout();
}

void frmChecksum::operatorClicked(CalcOperator op)
{
    // Refused the same way as formatClicked: the old operator's button is checked again.
    if (!operandsAcceptable()) {
        operatorButtons_[operator_]->setChecked(true);
        return;
    }
    operator_ = op;
    resultBox_->clear();
    // The operands are emptied because list and single-operand inputs have different forms.
    operandsBox_->clear();
    applyOperatorLayout();
}

// Result labels read Quotient/Remainder for \, Mod and High-order/Low-order byte for CRC-16, and
// are hidden for the rest. The Modbus note and the orange CRC-16 caption appear only with CRC-16.
void frmChecksum::applyOperatorLayout()
{
    const bool divMod = operator_ == OpDivMod;
    const bool crc = operator_ == OpCrc16;
    remainderBox_->setVisible(divMod);
    remainderBox_->clear();
    quotientLabel_->setVisible(divMod || crc);
    remainderLabel_->setVisible(divMod || crc);
    quotientLabel_->setText(divMod ? "Quotient (\\)" : "High-order byte");
    remainderLabel_->setText(divMod ? "Remainder (Mod)" : "Low-order byte");
    modbusNote_->setVisible(crc);
    operatorButtons_[OpCrc16]->setStyleSheet(crc ? "color: rgb(192, 64, 0);" : "");
    if (format_ == Ascii)
        operandsHint_->setText(kHintAscii);
    else
        operandsHint_->setText(oneByteOperator() ? kHintOne : kHintList);
    // Widths of one byte by format_: Hex 2 (FF), Dec 3 (255), Oct 3 (377), Bin 8 (11111111). The
    // ASCII slot is never read because the condition excludes ASCII. The other cases get 32767,
    // QLineEdit's usual maximum.
    const int oneByte[] = {2, 3, 3, 8, 0};
    operandsBox_->setMaxLength(oneByteOperator() && format_ != Ascii ? oneByte[format_] : 32767);
}

bool frmChecksum::operandsAcceptable() const
{
    // Silent form of the leaving check: no message and no change to the text.
    return !CheckBeforeLeaving(bytesOf(operandsBox_->text()), format_, operator_).has_value();
}

// On refusal, the notice is shown and the text is kept for correcting. On acceptance, list input
// is cut to its comma-terminated operands, so "10,11,12" becomes "10,11," and the unfinished 12 is
// dropped. ASCII and single-operand text stay as typed.
bool frmChecksum::leavingOperands()
{
    if (auto refusal = CheckBeforeLeaving(bytesOf(operandsBox_->text()), format_, operator_)) {
        messages_.show(*refusal);
        return false;
    }
    if (format_ != Ascii && !oneByteOperator())
        operandsBox_->setText(
            QString::fromLatin1(CommaTerminatedOperands(bytesOf(operandsBox_->text())).c_str()));
    return true;
}

void frmChecksum::operandsEnter()
{
    const std::string text = bytesOf(operandsBox_->text());
    const Notice oneByteOnly {
        Notice::Icon::Critical, {}, "Invalid data: data should be 1 byte only"};
    // A CodecError thrown by IsValidOperandList counts as invalid, so the user sees the fixed
    // one-byte message rather than the exception.
    const auto valid = [this](const std::string &t) {
        try {
            return IsValidOperandList(t, format_);
        } catch (const CodecError &) {
            return false;
        }
    };
    // \, Mod and ASCII go straight to calculate, which reports its own errors.
    if (operator_ == OpDivMod || format_ == Ascii) {
        calculate();
    } else if (oneByteOperator()) {
        // One operand is checked as a one-item list by adding the comma, so "FF" is tested as
        // "FF,".
        if (valid(text + ","))
            calculate();
        else
            messages_.show(oneByteOnly);
    } else {
        // With And, "10" gives empty text here, since no operand ends with a comma; "10,11" gives
        // "10,".
        const std::string operands = CommaTerminatedOperands(text);
        if (operands.empty()) {
            // Not one operand ends with a comma: the input stays for correcting.
            messages_.show(Notice {Notice::Icon::Critical, {}, "Invalid data, please try again!"});
            operandsBox_->setFocus();
            return;
        }
        operandsBox_->setText(QString::fromLatin1(operands.c_str()));
        // The cursor goes to the end so further typing appends to the trimmed list.
        operandsBox_->setCursorPosition(static_cast<int>(operandsBox_->text().size()));
        if (valid(bytesOf(operandsBox_->text())))
            calculate();
        else
            messages_.show(oneByteOnly);
    }
}

void frmChecksum::calculate()
{
    // Emptied first so a failed calculation leaves no earlier result on show.
    resultBox_->clear();
    const CalcOutcome out = Calculate(bytesOf(operandsBox_->text()), format_, operator_);
    if (out.error) {
        messages_.show(*out.error);
        // Only operand errors send the focus back; other errors leave it where it is.
        if (out.invalidOperand)
            operandsBox_->setFocus();
        return;
    }
    resultBox_->setText(QString::fromLatin1(out.result.c_str()));
    // The remainder box is visible only for \, Mod, so only that case fills it.
    if (operator_ == OpDivMod)
        remainderBox_->setText(QString::fromLatin1(out.remainder.c_str()));
}

// ---- converter ----------------------------------------------------------------------------

void frmChecksum::fromClicked(DataNotation from)
{
    from_ = from;
    convertedBox_->clear();
    // The input is emptied because digits valid in one notation may not be in another. The new
    // limit then applies: Dec 5, Hex 4, Oct 6, Bin 16.
    numberBox_->clear();
    numberBox_->setMaxLength(ConverterMaxLength(from));
}

void frmChecksum::toClicked(DataNotation to)
{
    // The input is kept, since only the output notation changes; the old result is dropped.
    to_ = to;
    convertedBox_->clear();
    msbLabel_->setVisible(to == Binary);
    lsbLabel_->setVisible(to == Binary);
}

void frmChecksum::convert()
{
    const ConvertOutcome out = Convert(bytesOf(numberBox_->text()), from_, to_);
    if (out.error) {
        messages_.show(*out.error);
        // Matched by exact text, so this must equal the message Convert produces for bad input.
        // Only that error clears the result and returns the focus.
        if (out.error->text == "Error: Invalid data!") {
            convertedBox_->clear();
            numberBox_->setFocus();
        }
        return;
    }
    convertedBox_->setText(QString::fromLatin1(out.result.c_str()));
}

void frmChecksum::converterEnter()
{
    // Unlike the Calculate button, Enter reports a value above two bytes.
    if (OverTwoBytes(bytesOf(numberBox_->text()), from_)) {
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
        // FocusOut events are QFocusEvent objects, so the cast holds for this type.
        const Qt::FocusReason reason = static_cast<QFocusEvent *>(event)->reason();
        if (reason == Qt::ActiveWindowFocusReason || reason == Qt::PopupFocusReason)
            return QWidget::eventFilter(watched, event);
    }
    if (watched == operandsBox_) {
        if (event->type() == QEvent::FocusIn) {
            setBackground(operandsBox_, QColor(255, 255, 0));
            // Queued so the selection is made after the focus change, and any click that caused
            // it, has been handled and cannot replace it.
            QMetaObject::invokeMethod(operandsBox_, &QLineEdit::selectAll, Qt::QueuedConnection);
        } else if (event->type() == QEvent::FocusOut) {
            // The focus is requested back through the queue, after Qt finishes moving it away. The
            // box then keeps its yellow background because the reset below is skipped.
            if (!leavingOperands()) {
                QMetaObject::invokeMethod(
                    operandsBox_, qOverload<>(&QWidget::setFocus), Qt::QueuedConnection);
                return false;
            }
            setBackground(operandsBox_, Qt::white);
        }
    } else if (watched == numberBox_) {
        if (event->type() == QEvent::FocusIn) {
            // Every line edit in the window goes white, including the operand box, before this one
            // turns yellow.
            for (QLineEdit *box : findChildren<QLineEdit *>())
                setBackground(box, Qt::white);
            setBackground(numberBox_, QColor(255, 255, 0));
            QMetaObject::invokeMethod(numberBox_, &QLineEdit::selectAll, Qt::QueuedConnection);
        } else if (event->type() == QEvent::FocusOut) {
            for (QLineEdit *box : findChildren<QLineEdit *>())
                setBackground(box, Qt::white);
            // A value above two bytes is reported and the focus requested back. Unlike the operand
            // box, the box still goes white and the event passes on.
            if (OverTwoBytes(bytesOf(numberBox_->text()), from_)) {
                messages_.show(Notice {Notice::Icon::None, {}, "Error: data over 2 bytes!"});
                QMetaObject::invokeMethod(
                    numberBox_, qOverload<>(&QWidget::setFocus), Qt::QueuedConnection);
            }
        }
    }
    return QWidget::eventFilter(watched, event);
}

} // namespace velmaro

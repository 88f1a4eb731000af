// SPDX-License-Identifier: MIT
#pragma once

// The tool window with the checksum calculator (left) and the notation converter (right).

#include "codecs/notations.h"
#include "tools/checksum/calculator.h"

#include <QWidget>

#include <array>

// Forward declarations keep Qt widget headers out of this header; QButtonGroup is declared but no
// member here uses it.
class QButtonGroup;
class QLabel;
class QLineEdit;
class QPushButton;
class QRadioButton;

namespace velmaro {

class MessageService;

class frmChecksum : public QWidget
{
    Q_OBJECT
public:
    explicit frmChecksum(MessageService &messages, QWidget *parent = nullptr);

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    // Calculator
    void formatClicked(DataNotation format);
    void operatorClicked(CalcOperator op);
    void applyOperatorLayout();
    // Silent check used to refuse format and operator changes and the Calculate button.
    bool operandsAcceptable() const;
    // Called from eventFilter on focus-out: shows the refusal, or trims list text on success.
    bool leavingOperands();
    void operandsEnter();
    void calculate();
    bool oneByteOperator() const;

    // Converter
    void fromClicked(DataNotation from);
    void toClicked(DataNotation to);
    void convert();
    void converterEnter();

    // Every notice of both halves goes through this service; held by reference, so it must outlive
    // the window.
    MessageService &messages_;
    // Track the checked buttons; a refused click restores the button from these values.
    DataNotation format_ = Hex;
    CalcOperator operator_ = OpAnd;
    DataNotation from_ = Decimal;
    DataNotation to_ = Hex;

    // Controls; their object names are in checksum_controls.h.
    std::array<QRadioButton *, 5> formatButtons_ {};
    // Indexed by CalcOperator value.
    std::array<QRadioButton *, 11> operatorButtons_ {};
    QLabel *operandsHint_ = nullptr;
    QLineEdit *operandsBox_ = nullptr;
    QLineEdit *resultBox_ = nullptr;
    QLineEdit *remainderBox_ = nullptr;
    QLabel *quotientLabel_ = nullptr;
    QLabel *remainderLabel_ = nullptr;
    QLabel *modbusNote_ = nullptr;
    QPushButton *calculateButton_ = nullptr;
    QPushButton *clearButton_ = nullptr;

    // Indexed by position in kConverterNotations (Dec first), not by DataNotation value.
    std::array<QRadioButton *, 4> fromButtons_ {};
    std::array<QRadioButton *, 4> toButtons_ {};
    QLineEdit *numberBox_ = nullptr;
    QLineEdit *convertedBox_ = nullptr;
    QLabel *msbLabel_ = nullptr;
    QLabel *lsbLabel_ = nullptr;
    QPushButton *convertButton_ = nullptr;
    QPushButton *convertClearButton_ = nullptr;
};

} // namespace velmaro

// SPDX-License-Identifier: MIT
#pragma once

// The tool window with the checksum calculator (left) and the notation converter (right).

#include <QWidget>

#include <array>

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
    void formatClicked(int format);
    void operatorClicked(int op);
    void applyOperatorLayout();
    bool operandsAcceptable() const;
    bool leavingOperands();
    void operandsEnter();
    void calculate();
    bool oneByteOperator() const;

    // Converter
    void fromClicked(int from);
    void toClicked(int to);
    void convert();
    void converterEnter();

    MessageService &messages_;
    int format_ = 0;
    int operator_ = 0;
    int from_ = 0;
    int to_ = 1;

    std::array<QRadioButton *, 5> Option1 {};
    std::array<QRadioButton *, 11> Option2 {};
    QLabel *Label3 = nullptr;
    QLineEdit *txtOperands = nullptr;
    QLineEdit *txtResult = nullptr;
    QLineEdit *txtRemainder = nullptr;
    QLabel *lblQuotient = nullptr;
    QLabel *lblRemainder = nullptr;
    QLabel *lblModbus = nullptr;
    QPushButton *cmdCal = nullptr;
    QPushButton *cmdCheckSumClear = nullptr;

    std::array<QRadioButton *, 4> Option3 {};
    std::array<QRadioButton *, 4> Option4 {};
    QLineEdit *Text2 = nullptr;
    QLineEdit *Text1 = nullptr;
    QLabel *Label8 = nullptr;
    QLabel *Label7 = nullptr;
    QPushButton *Command3 = nullptr;
    QPushButton *Command4 = nullptr;
};

} // namespace velmaro

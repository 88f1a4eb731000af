// SPDX-License-Identifier: MIT
#pragma once

// Key filters and focus colours of the input boxes: a refused key is dropped silently, keys
// below code 32 (Backspace, Enter, ...) always pass, lower-case hex letters become upper case,
// and a box turns yellow while it has the focus.

#include <QObject>

#include <functional>

class QLineEdit;

namespace velmaro {

enum class KeySet {
    Any,
    Digits, // 0-9
    IpAddress, // 0-9 and "."
    HexList, // 0-9, A-F (a-f become A-F), " " and ","
    DecimalList, // 0-9, " " and ","
    OctalList, // 0-7, " " and ","
    BinaryList, // 0, 1, " " and ","
};

// True when the character may be typed; upper is set to the character to insert instead.
bool KeyAccepted(KeySet set, char32_t c, char32_t &insert);

class InputBoxFilter : public QObject
{
public:
    // The set may change while the box lives (the command box follows the data format).
    InputBoxFilter(QLineEdit *box, std::function<KeySet()> set);
    // A rule of the caller's own: true when the key may be typed; insert is what to type.
    using Rule = std::function<bool(char32_t key, char32_t &insert)>;
    InputBoxFilter(QLineEdit *box, Rule rule);

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    QLineEdit *box_;
    Rule rule_;
};

} // namespace velmaro

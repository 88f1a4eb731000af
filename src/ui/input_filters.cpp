// SPDX-License-Identifier: MIT
#include "ui/input_filters.h"

#include <QKeyEvent>
#include <QLineEdit>

namespace velmaro {

// The result says whether c may be typed; insert starts as c and differs only in HexList, where a
// lower-case a-f comes back upper-case.
bool KeyAccepted(KeySet set, char32_t c, char32_t &insert)
{
    insert = c;
    // Codes below 32 pass for every set, so Backspace, Enter and Tab keep working whatever the box
    // accepts.
    if (c < 32)
        return true;
    const bool digit = c >= '0' && c <= '9';
    const bool separator = c == ' ' || c == ',';
    switch (set) {
    case KeySet::Any:
        return true;
    case KeySet::Digits:
        return digit;
    case KeySet::IpAddress:
        return digit || c == '.';
    case KeySet::DecimalList:
        return digit || separator;
    case KeySet::OctalList:
        return (c >= '0' && c <= '7') || separator;
    case KeySet::BinaryList:
        return c == '0' || c == '1' || separator;
    case KeySet::HexList:
        // Worked example: 'c' gives 'c' - 'a' + 'A' = 'C'. The test below reads insert, not c, so
        // both cases of a hex letter pass and 'g' still fails.
        if (c >= 'a' && c <= 'f')
            insert = c - 'a' + 'A';
        return digit || separator || (insert >= 'A' && insert <= 'F');
    }
    // Reached only for a set value outside the cases above.
    return false;
}

// The set is asked again on every key, so a box whose set changes follows it without a new filter.
InputBoxFilter::InputBoxFilter(QLineEdit *box, std::function<KeySet()> set)
    : InputBoxFilter(box, [set = std::move(set)](char32_t c, char32_t &insert) {
        return KeyAccepted(set(), c, insert);
    })
{ }

// Parented to the box, the filter is deleted together with it.
InputBoxFilter::InputBoxFilter(QLineEdit *box, Rule rule)
    : QObject(box)
    , box_(box)
    , rule_(std::move(rule))
{
    box->installEventFilter(this);
}

bool InputBoxFilter::eventFilter(QObject *watched, QEvent *event)
{
    if (watched != box_)
        return false;
    switch (event->type()) {
    case QEvent::KeyPress: {
        auto *key = static_cast<QKeyEvent *>(event);
        const QString text = key->text();
        // Empty text (arrows, function keys), text of more than one unit, and Ctrl or Alt chords
        // go to the box unfiltered.
        if (text.size() != 1 || (key->modifiers() & (Qt::ControlModifier | Qt::AltModifier)))
            return false; // navigation, shortcuts, control keys
        char32_t insert = text.at(0).unicode();
        // A refused printable key is consumed: returning true means the box never sees it.
        if (text.at(0).unicode() >= 32 && !rule_(text.at(0).unicode(), insert))
            return true;
        // When the rule swapped the character, the replacement is typed here and the original key
        // is swallowed; e.g. 'f' in a HexList box inserts 'F'.
        if (insert != text.at(0).unicode()) {
            box_->insert(QString(QChar(static_cast<char16_t>(insert))));
            return true;
        }
        return false;
    }
    case QEvent::FocusIn:
    case QEvent::FocusOut: {
        QPalette p = box_->palette();
        p.setColor(
            QPalette::Base, event->type() == QEvent::FocusIn ? QColor(255, 255, 0) : Qt::white);
        box_->setPalette(p);
        // Returning false lets the box still handle its own focus change after the recolouring.
        return false;
    }
    default:
        return false;
    }
}

} // namespace velmaro

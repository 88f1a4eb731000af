// SPDX-License-Identifier: MIT
#include "console/device_list.h"

#include "bridge/serial/qt_serial_port.h"

#include <QAbstractItemView>
#include <QComboBox>
#include <QSignalBlocker>
#include <QStyledItemDelegate>

namespace velmaro {

namespace {

// A role beside the ones Qt uses, so the description rides with each entry without entering its
// text.
constexpr int kDescriptionRole = Qt::UserRole + 1;

class DeviceItemDelegate : public QStyledItemDelegate
{
public:
    using QStyledItemDelegate::QStyledItemDelegate;

protected:
    // Only the drawn text gets the description, three blanks after the name; itemText keeps the
    // bare name that is opened and matched by path.
    void initStyleOption(QStyleOptionViewItem *option, const QModelIndex &index) const override
    {
        QStyledItemDelegate::initStyleOption(option, index);
        const QString description = index.data(kDescriptionRole).toString();
        if (!description.isEmpty())
            option->text += "   " + description;
    }
};

QString DeviceToolTip(const QString &name, const SerialDeviceInfo *device)
{
    const QString path = QtSerialPort::systemPath(name.toStdString());
    if (!device)
        return path;
    // A device without a stable name shows its system path, then its description on a second line
    // when it reports one.
    QString tip = device->stableName.empty() ? path : QString::fromStdString(device->stableName);
    if (!device->description.empty())
        tip += "\n" + QString::fromStdString(device->description);
    return tip;
}

void ShowCurrentToolTip(QComboBox *list)
{
    const int i = list->currentIndex();
    // The text counts as typed when no entry is current or the edit text differs from the current
    // entry's text; a typed path shows its system path, an empty box the hint, and a listed entry
    // the tool tip SetDeviceEntries stored for it.
    const bool typed = i < 0 || list->itemText(i) != list->currentText();
    const QString text = list->currentText().trimmed();
    list->setToolTip(typed ? (text.isEmpty() ? "A serial device: pick one, or type its path "
                                               "(e.g. /dev/ttyUSB0)"
                                             : QtSerialPort::systemPath(text.toStdString()))
                           : list->itemData(i, Qt::ToolTipRole).toString());
}

} // namespace

void PrepareDeviceList(QComboBox *list)
{
    // The list becomes the delegate's parent and so owns it.
    list->setItemDelegate(new DeviceItemDelegate(list));
    // A long stable name or path is read in full in the drop-down.
    list->setSizeAdjustPolicy(QComboBox::AdjustToMinimumContentsLengthWithIcon);
    list->view()->setTextElideMode(Qt::ElideMiddle);
    QObject::connect(
        list, &QComboBox::currentIndexChanged, list, [list] { ShowCurrentToolTip(list); });
    QObject::connect(list, &QComboBox::editTextChanged, list, [list] { ShowCurrentToolTip(list); });
    ShowCurrentToolTip(list);
}

void SetDeviceEntries(QComboBox *list, const std::vector<std::string> &names,
    const std::vector<SerialDeviceInfo> &devices)
{
    const QString shown = list->currentText();
    {
        // Signals stay blocked while the entries are rebuilt, so the clear and the additions do
        // not run the index-change handlers on a half-built list; the tool tip is set explicitly
        // after the block ends.
        const QSignalBlocker quiet(list);
        list->clear();
        for (const std::string &name : names) {
            const SerialDeviceInfo *device = nullptr;
            // The loop does not break, so when several devices share a name the last one gives the
            // details.
            for (const SerialDeviceInfo &d : devices) {
                if (d.name == name)
                    device = &d;
            }
            const QString text = QString::fromStdString(name);
            list->addItem(text);
            const int i = list->count() - 1;
            list->setItemData(i, DeviceToolTip(text, device), Qt::ToolTipRole);
            if (device && !device->description.empty())
                list->setItemData(i, QString::fromStdString(device->description), kDescriptionRole);
        }
        if (names.empty())
            list->addItem(" ");
        list->setCurrentIndex(-1);
        // Matching by system path lets a shown name and a listed path find each other; with more
        // than one match the last one is selected, and setEditText then puts back the text exactly
        // as it was shown.
        if (!shown.trimmed().isEmpty()) {
            const QString wanted = QtSerialPort::systemPath(shown.toStdString());
            for (int i = 0; i < list->count(); ++i) {
                if (QtSerialPort::systemPath(list->itemText(i).toStdString()) == wanted)
                    list->setCurrentIndex(i);
            }
        }
        list->setEditText(shown);
    }
    // The drop-down is as wide as its longest entry, with the product beside it.
    list->view()->setMinimumWidth(list->view()->sizeHintForColumn(0) + 24);
    ShowCurrentToolTip(list);
}

int SelectDevice(QComboBox *list, const std::string &device)
{
    const QString wanted = QtSerialPort::systemPath(device);
    for (int i = 0; i < list->count(); ++i) {
        if (QtSerialPort::systemPath(list->itemText(i).toStdString()) == wanted)
            return i;
    }
    // The lone " " placeholder of an empty list is dropped so that the added device is the only
    // entry.
    if (list->count() == 1 && list->itemText(0) == " ")
        list->clear();
    list->addItem(QString::fromStdString(device));
    list->setItemData(list->count() - 1, wanted, Qt::ToolTipRole);
    return list->count() - 1;
}

} // namespace velmaro

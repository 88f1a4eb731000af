// SPDX-License-Identifier: MIT
#pragma once

// The COM list's entries: the devices found, each shown in the drop-down with the product it
// reports beside its name and with its stable path as tool tip. The entry text stays the bare
// name, which is what the port opens.

#include "bridge/serial/port_probe.h"

#include <string>
#include <vector>

class QComboBox;

namespace velmaro {

// Shows the product beside each name in the drop-down and keeps the list's tool tip on the
// current device.
void PrepareDeviceList(QComboBox *list);

// Replaces the entries with `names` (details from `devices`); " " alone when there are none.
// The device shown before stays shown: selected when it is still listed, else kept as typed.
void SetDeviceEntries(QComboBox *list, const std::vector<std::string> &names,
    const std::vector<SerialDeviceInfo> &devices);

// The entry for `device` (a name or a path), matched by system path; added when missing.
// Returns its position.
int SelectDevice(QComboBox *list, const std::string &device);

} // namespace velmaro

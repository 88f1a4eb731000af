// SPDX-License-Identifier: MIT
#pragma once

// Control names. Every window's controls carry the object names the operator documentation and
// the tests use ("Command1" is the main window's Activate button); each window defines them once,
// in its *_controls.h, beside the name the code uses for the control. An element of an indexed
// family is "<family>_<index>": "Option1_0".

#include <QString>

namespace velmaro {

inline QString IndexedName(const char *family, int index)
{
    return QString("%1_%2").arg(QLatin1String(family)).arg(index);
}

} // namespace velmaro

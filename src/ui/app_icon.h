// SPDX-License-Identifier: MIT
#pragma once

#include <QIcon>

namespace velmaro {

// The program's icon (data/velmaro.svg, built into the program) in the sizes the window
// manager, the tray and the about box ask for.
QIcon AppIcon();

// The icon drawn at one size; a null pixmap only if the built-in picture is missing.
QPixmap AppIconPixmap(int size);

} // namespace velmaro

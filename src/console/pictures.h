#pragma once

// The program's pictures, drawn at run time: status balls, lamps, the window icon and the logo.

#include "bridge/console.h"

#include <QIcon>
#include <QPixmap>

namespace velmaro {

QPixmap StatusBall(StatusPicture picture); // 21 x 21: grey closed, green ready, blue busy
QPixmap LampPicture(bool on);              // 16 x 16: dark green off, bright green on
QIcon AppIcon();
QPixmap LogoPicture(); // 168 x 38

} // namespace velmaro

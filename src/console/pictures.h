// SPDX-License-Identifier: MIT
#pragma once

// The program's pictures, drawn at run time: status balls, lamps and the logo.

#include "bridge/console.h"

#include <QPixmap>

namespace velmaro {

QPixmap StatusBall(StatusPicture picture); // 21 x 21: grey closed, green ready, blue busy
QPixmap LampPicture(bool on); // 16 x 16: dark green off, bright green on
QPixmap LogoPicture(); // 168 x 38: the icon and the name

} // namespace velmaro

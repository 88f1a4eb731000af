// SPDX-License-Identifier: MIT
#include "console/pictures.h"

#include "ui/app_icon.h"

#include <QPainter>
#include <QRadialGradient>

namespace velmaro {

namespace {

// Draws a shaded disc filling a square transparent pixmap. The gradient's centre sits up and to
// the left (35% of the size, radius 70%). It runs from the colour lightened by highlight percent
// to the colour darkened to 130. The one-pixel outline is darker still (200). The disc is inset by
// one pixel so its antialiased edge stays inside the pixmap.
QPixmap ball(int size, QColor colour, int highlight = 170)
{
    QPixmap pm(size, size);
    pm.fill(Qt::transparent);
    QPainter p(&pm);
    p.setRenderHint(QPainter::Antialiasing);
    QRadialGradient g(size * 0.35, size * 0.35, size * 0.7);
    g.setColorAt(0, colour.lighter(highlight));
    g.setColorAt(1, colour.darker(130));
    p.setBrush(g);
    p.setPen(QPen(colour.darker(200), 1));
    p.drawEllipse(QRectF(1, 1, size - 2, size - 2));
    return pm;
}

} // namespace

QPixmap StatusBall(StatusPicture picture)
{
    switch (picture) {
    case StatusPicture::Ready:
        return ball(21, QColor(40, 170, 60));
    case StatusPicture::Busy:
        return ball(21, QColor(40, 90, 210));
    case StatusPicture::Closed:
        break;
    }
    // Closed, and any value the switch does not list, falls through to grey.
    return ball(21, QColor(150, 150, 150));
}

QPixmap LampPicture(bool on)
{
    // The lit lamp uses a weaker highlight (150) than the status balls. The unlit lamp uses 110,
    // so its dark green barely brightens toward the top left.
    return on ? ball(16, QColor(70, 255, 70), 150) : ball(16, QColor(20, 55, 20), 110);
}

QPixmap LogoPicture()
{
    QPixmap pm(168, 38);
    pm.fill(Qt::transparent);
    QPainter p(&pm);
    p.setRenderHint(QPainter::Antialiasing);
    // The 32-pixel icon sits at (2, 3). The name is drawn in the 128 x 38 area to its right,
    // centred vertically.
    p.drawPixmap(2, 3, AppIconPixmap(32));
    QFont f = p.font();
    f.setPixelSize(24);
    f.setBold(true);
    p.setFont(f);
    p.setPen(QColor(20, 90, 160));
    p.drawText(QRect(40, 0, 128, 38), Qt::AlignVCenter | Qt::AlignLeft, "Velmaro");
    return pm;
}

} // namespace velmaro

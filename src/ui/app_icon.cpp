// SPDX-License-Identifier: MIT
#include "ui/app_icon.h"

#include <QPainter>
#include <QPixmap>
#include <QSvgRenderer>

namespace velmaro {

namespace {

// An invalid renderer gives a null pixmap. The transparent fill keeps the area outside the drawing
// see-through, and the picture is scaled to the whole square.
QPixmap draw(QSvgRenderer &renderer, int size)
{
    if (!renderer.isValid())
        return {};
    QPixmap pm(size, size);
    pm.fill(Qt::transparent);
    QPainter painter(&pm);
    painter.setRenderHint(QPainter::Antialiasing);
    renderer.render(&painter);
    return pm;
}

const QString kIconResource = QStringLiteral(":/velmaro/velmaro.svg");

} // namespace

QPixmap AppIconPixmap(int size)
{
    QSvgRenderer renderer(kIconResource);
    return draw(renderer, size);
}

QIcon AppIcon()
{
    QSvgRenderer renderer(kIconResource); // read once for all sizes
    QIcon icon;
    // Each size is drawn separately from the one renderer, so QIcon can choose the nearest size
    // instead of scaling a single picture.
    for (int size : {16, 22, 24, 32, 48, 64, 128})
        icon.addPixmap(draw(renderer, size));
    return icon;
}

} // namespace velmaro

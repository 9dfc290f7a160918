#pragma once

#include <QColor>
#include <QIcon>
#include <QPixmap>
#include <QString>

namespace veltrim {

// The program's own symbol images (resources/icons/<name>.svg), drawn at a
// square size in points and tinted. A name the set does not hold gives a
// null pixmap, so callers can leave the slot empty.
QPixmap symbolImage(const QString &name, double pointSize, const QColor &tint, qreal devicePixelRatio = 2.0);

// Whether the set holds a symbol of that name.
bool hasSymbol(const QString &name);

// The program's icon (the tray item and its windows).
QIcon programIcon();

} // namespace veltrim

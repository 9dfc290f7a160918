#pragma once

#include <QColor>
#include <QIcon>
#include <QString>

namespace veltrim {

// The icon of an editor button, by the symbol name the editor uses: the
// desktop's icon theme where it has a matching freedesktop icon, else the
// program's own symbol image drawn in `tint`. A symbol drawn in a colour of
// its own (`themed` false) always uses the program's image.
QIcon editorSymbol(const QString &name, const QColor &tint, bool themed = true);

} // namespace veltrim

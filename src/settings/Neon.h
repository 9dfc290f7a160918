#pragma once

#include <QColor>
#include <QPalette>

class QWidget;

namespace veltrim {

// The dark palette shared by the settings window, the camera sheet and the
// editor window.
namespace Neon {

const QColor &background();
const QColor &sidebar();
const QColor &card();
const QColor &cardBorder();
const QColor &cyan();
const QColor &text();
const QColor &muted();

// A white of the given alpha (the look uses many of them).
QColor white(double alpha);

// The widget palette of the dark look: Fusion-style controls drawn in these
// colours, whatever the desktop's theme says.
QPalette palette();

// Gives a top-level window the dark look: the Fusion style and the palette
// above for the whole program (so the lists, choosers and menus a window
// opens are dark too), and the window's background colour.
void apply(QWidget *window);

} // namespace Neon
} // namespace veltrim

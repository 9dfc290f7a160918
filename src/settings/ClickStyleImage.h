#pragma once

#include "common/ClickEffect.h"

#include <QImage>

namespace veltrim {

// The 22×22-point white drawing of a click style for the style selector;
// outlines are dashed for the right button. `none` is fully transparent.
QImage clickStyleImage(ClickEffect effect, bool right, qreal devicePixelRatio = 2.0);

} // namespace veltrim

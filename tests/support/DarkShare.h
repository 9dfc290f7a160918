#pragma once

// How much of a picture of a window is dark: the program's windows, lists
// and choosers are drawn in its dark look, a light one shows up here.

#include <QColor>
#include <QImage>

#include <algorithm>

namespace veltrim::test {

// The share of pixels darker than a lightness of 80 (of 255).
inline double darkShare(const QImage &image)
{
    long dark = 0;
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x)
            dark += QColor(image.pixel(x, y)).lightness() < 80 ? 1 : 0;
    return double(dark) / std::max<qsizetype>(1, qsizetype(image.width()) * image.height());
}

} // namespace veltrim::test

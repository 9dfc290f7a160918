#pragma once

#include "XScreen.h"

#include <QRegion>

namespace veltrim::e2e {

// Per-channel median of the pixels of `area` (in root coordinates).
Rgb medianColor(const Shot &shot, QRect area);

// The opacity of a colour laid over white and over black, from the two
// results: over white a channel reads 255(1 − a) + a·c, over black a·c, so
// a = 1 − (white − black) / 255, averaged over the channels.
double alphaOverWhiteAndBlack(Rgb overWhite, Rgb overBlack);
// The colour that, laid with opacity `alpha` over black, reads `overBlack`.
Rgb colorUnder(Rgb overBlack, double alpha);
// Clearly green: the green channel strong and well above red and blue.
bool isGreen(Rgb c);

struct Difference {
    qint64 count = 0;     // pixels differing by more than the tolerance
    qint64 blackened = 0; // of those, pixels that turned (0,0,0)
    QRect bounds;         // their bounding box
    int largest = 0;      // largest channel difference seen
};
// Compares two grabs of the same area pixel by pixel, leaving out `ignore`.
Difference compare(const Shot &before, const Shot &after, int tolerance, const QRegion &ignore = {});

// A copy of `shot` with `before`'s differing pixels marked in magenta, for
// failure pictures.
QImage markDifferences(const Shot &before, const Shot &after, int tolerance);

double luminance(Rgb c);

} // namespace veltrim::e2e

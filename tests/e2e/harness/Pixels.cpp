/*
 * Measures colours in screen grabs: per-channel medians over an area, opacity recovered from one
 * colour laid over white and over black, and pixel-by-pixel comparison of two grabs. Every
 * position is in root coordinates and is read through the Shot's origin, so two grabs of different
 * areas are compared only where they overlap.
 */
#include "Pixels.h"

#include <algorithm>
#include <vector>

namespace veltrim::e2e {

// Pixels of `area` that fall outside the shot are skipped, so the area may reach past the grab's
// edges.
Rgb medianColor(const Shot &shot, QRect area)
{
    std::vector<int> r, g, b;
    for (int y = area.top(); y <= area.bottom(); ++y)
        for (int x = area.left(); x <= area.right(); ++x) {
            if (!shot.contains({x, y}))
                continue;
            const Rgb c = shot.at(x, y);
            r.push_back(c.r);
            g.push_back(c.g);
            b.push_back(c.b);
        }
    // Nothing inside the shot gives (-1,-1,-1), which no real channel reads.
    if (r.empty())
        return {-1, -1, -1};
    // For an even count this picks the upper middle value: [10,20,30,40] gives index 2, so 30.
    auto median = [](std::vector<int> &v) {
        std::nth_element(v.begin(), v.begin() + qsizetype(v.size() / 2), v.end());
        return v[v.size() / 2];
    };
    return {median(r), median(g), median(b)};
}

double alphaOverWhiteAndBlack(Rgb overWhite, Rgb overBlack)
{
    // Example: a 50% layer of grey 128 reads (191,191,191) over white and (64,64,64) over black;
    // sum = 381, so a = 1 − 381/765 ≈ 0.50.
    const double sum = (overWhite.r - overBlack.r) + (overWhite.g - overBlack.g) + (overWhite.b - overBlack.b);
    return 1.0 - sum / (3.0 * 255.0);
}

Rgb colorUnder(Rgb overBlack, double alpha)
{
    if (alpha <= 0)
        return {};
    // Each channel is divided by alpha, rounded and clamped to 0..255: 64 at alpha 0.5 gives 128.
    auto channel = [&](int v) { return std::clamp(int(v / alpha + 0.5), 0, 255); };
    return {channel(overBlack.r), channel(overBlack.g), channel(overBlack.b)};
}

bool isGreen(Rgb c)
{
    // (40,160,90) counts as green: green is at least 120 and beats the larger of the other two by
    // 70.
    return c.g >= 120 && c.g - std::max(c.r, c.b) >= 60;
}

double luminance(Rgb c)
{
    return 0.299 * c.r + 0.587 * c.g + 0.114 * c.b;
}

Difference compare(const Shot &before, const Shot &after, int tolerance, const QRegion &ignore)
{
    Difference d;
    // Only the overlap of the two grabs is walked.
    const QRect area = QRect(before.origin, before.image.size()).intersected(QRect(after.origin, after.image.size()));
    for (int y = area.top(); y <= area.bottom(); ++y) {
        for (int x = area.left(); x <= area.right(); ++x) {
            const QPoint p(x, y);
            const int diff = distance(before.at(p), after.at(p));
            // The tolerance is tested before `ignore`, because the region lookup costs more.
            if (diff <= tolerance)
                continue;
            if (ignore.contains(p))
                continue;
            ++d.count;
            if (after.at(p) == Rgb{0, 0, 0})
                ++d.blackened;
            // `bounds` starts null, and OR-ing it with the first pixel's rect yields just that
            // pixel.
            d.bounds |= QRect(p, QSize(1, 1));
            d.largest = std::max(d.largest, diff);
        }
    }
    return d;
}

QImage markDifferences(const Shot &before, const Shot &after, int tolerance)
{
    QImage out = after.image.copy();
    for (int y = 0; y < out.height(); ++y)
        for (int x = 0; x < out.width(); ++x) {
            const QPoint p = after.origin + QPoint(x, y);
            // Pixels of `after` that lie outside `before` keep their own colour.
            if (before.contains(p) && distance(before.at(p), after.at(p)) > tolerance)
                out.setPixel(x, y, qRgb(255, 0, 255));
        }
    return out;
}

} // namespace veltrim::e2e

#include "recording/RecordingTypes.h"

#include <algorithm>
#include <cmath>

namespace veltrim {

namespace {

// A fraction num/den with positive parts.
struct Ratio {
    long long num;
    long long den;
    bool operator<(const Ratio &other) const { return num * other.den < other.num * den; }
};

int evenAtLeastTwo(long long side)
{
    side -= side % 2;
    return int(std::max<long long>(side, 2));
}

// Snaps a coordinate that lies within rounding noise of a whole number onto
// it, so that an edge computed as 1134.0000000001 is not rounded up to 1135.
double snapped(double value)
{
    const double whole = std::round(value);
    return std::abs(value - whole) < 1e-7 ? whole : value;
}

} // namespace

QSize recordingDimensions(RecordingResolution resolution, int nativeWidth, int nativeHeight)
{
    if (resolution == RecordingResolution::original) {
        const auto side = [](int value) { return value < 2 ? 2 : value - value % 2; };
        return QSize(side(nativeWidth), side(nativeHeight));
    }
    const long long width = std::max(nativeWidth, 2);
    const long long height = std::max(nativeHeight, 2);
    const long long longBound = resolution == RecordingResolution::fourK ? 3840 : 1920;
    const long long shortBound = resolution == RecordingResolution::fourK ? 2160 : 1080;
    const bool portrait = height >= width;
    const long long widthBound = portrait ? shortBound : longBound;
    const long long heightBound = portrait ? longBound : shortBound;

    // The scale factor as an exact fraction: the smallest of 1 and each bound
    // over the side it bounds.
    Ratio factor{1, 1};
    factor = std::min(factor, Ratio{widthBound, width});
    factor = std::min(factor, Ratio{heightBound, height});
    // Each side to the nearest whole pixel: a side the factor was taken from
    // lands exactly on its bound, and the other one as close to the true
    // proportions as whole pixels allow. Neither can pass its bound or the
    // native size, since both are whole numbers.
    const auto scaled = [&](long long side) { return (2 * side * factor.num + factor.den) / (2 * factor.den); };
    return QSize(evenAtLeastTwo(scaled(width)), evenAtLeastTwo(scaled(height)));
}

std::optional<QRectF> RecordingRegion::sourceRect(QSizeF size) const
{
    const bool finite = std::isfinite(x) && std::isfinite(y) && std::isfinite(width) && std::isfinite(height);
    if (!finite || x < 0 || y < 0 || width <= 0 || height <= 0 || x + width > 1.000001 || y + height > 1.000001)
        return std::nullopt;
    const double left = std::floor(snapped(x * size.width()));
    const double top = std::floor(snapped(y * size.height()));
    const double right = std::ceil(snapped((x + width) * size.width()));
    const double bottom = std::ceil(snapped((y + height) * size.height()));
    const QRectF integral(left, top, right - left, bottom - top);
    const QRectF clipped = integral.intersected(QRectF(QPointF(0, 0), size));
    if (clipped.isEmpty())
        return std::nullopt;
    return clipped;
}

QString recordingStopKeyTitle(RecordingStopKey key)
{
    switch (key) {
    case RecordingStopKey::f8:
        return QStringLiteral("F8 (Fn + F8 on some keyboards)");
    case RecordingStopKey::commandEscape:
        return QStringLiteral("Super+Esc");
    case RecordingStopKey::doubleEscape:
        break;
    }
    return QStringLiteral("Double-press Esc");
}

MediaTicks mediaTicks(double seconds)
{
    return MediaTicks(std::llround(seconds * double(mediaTimescale)));
}

} // namespace veltrim

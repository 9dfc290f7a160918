/*
 * Implements the inset's shape lookups, its geometry and its stored form. A shape maps to and from
 * its stored text, gives its width-to-height ratio and draws its outline into a rectangle. The
 * settings resolve their stored shape text, place the inset from a clamped size and position,
 * compute the rectangle in which a picture covers the inset, and round-trip through a compact JSON
 * object kept in UserDefaults. load falls back to all defaults on empty or invalid data, and save
 * writes nothing when the values cannot be encoded.
 */
#include "camera/RecordingCameraSettings.h"

#include "common/SettingsKeys.h"
#include "platform/core/UserDefaults.h"

#include <QImage>
#include <QJsonDocument>
#include <QJsonObject>
#include <QJsonValue>

#include <algorithm>
#include <cmath>
#include <numbers>

namespace veltrim {
namespace {

// Clamps into [low, high]; a value that is not a number gives `low`, so a
// bad value can never reach a painter.
double clamped(double value, double low, double high)
{
    // The negated comparison is what catches NaN: a plain `value < low` is false for NaN, and
    // std::min(NaN, high) returns NaN. It also maps value == low to low. Examples: clamped(NaN, 0,
    // 1) = 0 and clamped(1.5, 0, 1) = 1.
    if (!(value > low))
        return low;
    return std::min(value, high);
}

} // namespace

std::optional<RecordingCameraShape> RecordingCameraShape::fromRawValue(const QString &raw)
{
    // Compares against rawValue() of each case, so the texts live only in the switch below;
    // QString equality is exact and case-sensitive.
    for (Value value : allCases) {
        if (RecordingCameraShape(value).rawValue() == raw)
            return RecordingCameraShape(value);
    }
    return std::nullopt;
}

QString RecordingCameraShape::rawValue() const
{
    switch (m_value) {
    case rectangle:
        return QStringLiteral("rectangle");
    case circle:
        return QStringLiteral("circle");
    case portrait:
        return QStringLiteral("portrait");
    case heart:
        return QStringLiteral("heart");
    case star:
        return QStringLiteral("star");
    }
    // Reached only when m_value holds a number outside the enum, for example one cast from an int.
    return QStringLiteral("rectangle");
}

double RecordingCameraShape::aspect() const
{
    switch (m_value) {
    case rectangle:
        return 4.0 / 3.0;
    case portrait:
        return 0.75;
    case circle:
    case heart:
    case star:
        return 1.0;
    }
    return 4.0 / 3.0;
}

QPainterPath RecordingCameraShape::path(const QRectF &in) const
{
    QPainterPath path;
    path.setFillRule(Qt::WindingFill);
    // Maps unit-square coordinates onto `in`. For in = (0, 0, 200, 100), unit(0.5, 0.04) is (100,
    // 4), which lies near the bottom because the model is y up.
    const auto unit = [&](double u, double v) { return QPointF(in.x() + u * in.width(), in.y() + v * in.height()); };
    switch (m_value) {
    case rectangle:
    case portrait:
        path.addRect(in);
        break;
    case circle:
        path.addEllipse(in);
        break;
    case heart:
        // Point at the bottom (v = 0.04), lobes at the top (y up).
        path.moveTo(unit(0.5, 0.04));
        // Four cubic segments: the left flank up to (0, 0.7), the left lobe over to the notch at
        // (0.5, 0.82), the right lobe mirrored, then back down to the point.
        path.cubicTo(unit(0.34, 0.17), unit(0, 0.43), unit(0, 0.7));
        path.cubicTo(unit(0, 0.98), unit(0.31, 1.08), unit(0.5, 0.82));
        path.cubicTo(unit(0.69, 1.08), unit(1, 0.98), unit(1, 0.7));
        path.cubicTo(unit(1, 0.43), unit(0.66, 0.17), unit(0.5, 0.04));
        path.closeSubpath();
        break;
    case star:
        // Ten vertices from the top point counter-clockwise, alternately on
        // the outer (0.5) and the inner (0.22) radius round (0.5, 0.47).
        for (int k = 0; k < 10; ++k) {
            // The angle starts at 90°, where sin = 1 puts the first outer tip at the top (0.5,
            // 0.97), and steps by 36°. For k = 1 (126°, r 0.22) the point is about (0.371, 0.648).
            // The lowest tips at 234° and 306° reach v ≈ 0.066, so the centre at 0.47 balances the
            // star vertically.
            const double angle = (90.0 + 36.0 * k) * std::numbers::pi / 180.0;
            const double r = k % 2 == 0 ? 0.5 : 0.22;
            const QPointF p = unit(0.5 + r * std::cos(angle), 0.47 + r * std::sin(angle));
            if (k == 0)
                path.moveTo(p);
            else
                path.lineTo(p);
        }
        path.closeSubpath();
        break;
    }
    return path;
}

RecordingCameraShape RecordingCameraSettings::shape() const
{
    if (!savedShape)
        return RecordingCameraShape::rectangle;
    // Both an absent text and an unknown text give the rectangle.
    return RecordingCameraShape::fromRawValue(*savedShape).value_or(RecordingCameraShape::rectangle);
}

QRectF RecordingCameraSettings::frame(const QRectF &in) const
{
    const double a = shape().aspect();
    const double s = clamped(size, minimumSize, maximumSize);
    // The widest inset of this aspect that fits the canvas. Example: 1920 x 1080, rectangle (4/3),
    // size 0.25 gives full = min(1440, 1920) = 1440, then w = 360 and h = 270.
    const double full = std::min(in.height() * a, in.width());
    const double w = s * full;
    const double h = w / a;
    const double fx = clamped(x, 0, 1);
    const double fy = clamped(y, 0, 1);
    // Position scales only the free room. With x 0.97 the left edge is (1920 − 360) × 0.97 =
    // 1513.2, and with y 0.03 the bottom edge is (1080 − 270) × 0.03 = 24.3 above the canvas's low
    // edge.
    return QRectF(in.x() + (in.width() - w) * fx, in.y() + (in.height() - h) * fy, w, h);
}

QRectF RecordingCameraSettings::imageFrame(const QSizeF &imageSize, const QRectF &in)
{
    const double w = imageSize.width();
    const double h = imageSize.height();
    // A picture without area has no proportions to keep.
    if (!(w > 0) || !(h > 0) || !std::isfinite(w) || !std::isfinite(h))
        return in;
    // The larger factor makes the picture cover the inset. Example: 640 x 480 into 360 x 360 gives
    // s = max(0.5625, 0.75) = 0.75, so 480 x 360 is centred with 60 cut from each side.
    const double s = std::max(in.width() / w, in.height() / h);
    QRectF result(0, 0, w * s, h * s);
    result.moveCenter(in.center());
    return result;
}

QRectF RecordingCameraSettings::imageFrame(const QImage &image, const QRectF &in)
{
    // A null image has size 0 x 0, so it gives `in`.
    return imageFrame(QSizeF(image.size()), in);
}

std::optional<RecordingCameraSettings> RecordingCameraSettings::fromJson(const QByteArray &data)
{
    QJsonParseError error;
    const QJsonDocument document = QJsonDocument::fromJson(data, &error);
    // A parse failure, or a top-level array or scalar, refuses the data.
    if (error.error != QJsonParseError::NoError || !document.isObject())
        return std::nullopt;
    const QJsonObject object = document.object();

    RecordingCameraSettings settings;
    const auto number = [&](const char *key, double &field) {
        const QJsonValue value = object.value(QLatin1String(key));
        // Only JSON numbers pass; a numeric string such as "0.5" is refused.
        if (!value.isDouble() || !std::isfinite(value.toDouble()))
            return false;
        field = value.toDouble();
        return true;
    };
    // Optional texts: absent or null is none, any other type spoils the whole value.
    const auto text = [&](const char *key, std::optional<QString> &field) {
        const QJsonValue value = object.value(QLatin1String(key));
        if (value.isUndefined() || value.isNull()) {
            field.reset();
            return true;
        }
        if (!value.isString())
            return false;
        field = value.toString();
        return true;
    };
    // Fields are filled into `settings` as checks pass, but it is returned only after every check
    // succeeds.
    if (!number("x", settings.x) || !number("y", settings.y) || !number("size", settings.size))
        return std::nullopt;
    const QJsonValue blur = object.value(QLatin1String("blurBackground"));
    if (!blur.isBool())
        return std::nullopt;
    settings.blurBackground = blur.toBool();
    // savedShape keeps any text, so an unknown shape survives a round trip while shape() treats it
    // as the rectangle.
    if (!text("deviceID", settings.deviceID) || !text("shape", settings.savedShape))
        return std::nullopt;
    return settings;
}

std::optional<QByteArray> RecordingCameraSettings::toJson() const
{
    // JSON has no form for a number that is not finite.
    if (!std::isfinite(x) || !std::isfinite(y) || !std::isfinite(size))
        return std::nullopt;
    QJsonObject object;
    // Absent optionals are left out rather than written as null; fromJson reads both as none.
    if (deviceID)
        object.insert(QLatin1String("deviceID"), *deviceID);
    object.insert(QLatin1String("x"), x);
    object.insert(QLatin1String("y"), y);
    object.insert(QLatin1String("size"), size);
    object.insert(QLatin1String("blurBackground"), blurBackground);
    if (savedShape)
        object.insert(QLatin1String("shape"), *savedShape);
    return QJsonDocument(object).toJson(QJsonDocument::Compact);
}

RecordingCameraSettings RecordingCameraSettings::load(const UserDefaults &defaults)
{
    const QByteArray data = defaults.data(SettingsKeys::recordingCameraSettings.key());
    // Nothing stored gives the defaults without parsing.
    if (data.isEmpty())
        return {};
    return fromJson(data).value_or(RecordingCameraSettings{});
}

bool RecordingCameraSettings::save(UserDefaults &defaults) const
{
    const auto json = toJson();
    if (!json)
        return false;
    defaults.set(SettingsKeys::recordingCameraSettings.key(), *json);
    return true;
}

} // namespace veltrim

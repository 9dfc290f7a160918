/*
 * Turns a dragged rectangle into a region held as fractions of its screen, and stores and reads
 * that region as compact JSON in the user defaults. make() clips the drag to the screen and
 * rejects small ones. encode() and decode() convert the region to and from JSON, checking each
 * field. load() accepts the stored value as data or as text.
 */
#include "recording/RecordingRegions.h"

#include "common/SettingsKeys.h"
#include "platform/core/UserDefaults.h"

#include <QJsonDocument>
#include <QJsonObject>

#include <cmath>
#include <limits>

namespace veltrim::RecordingRegions {

namespace {
const QString regionKey = SettingsKeys::recordingRegion.key();
} // namespace

std::optional<RecordingRegion> make(quint32 displayID, const QRectF &drag, const QRectF &bounds)
{
    // Empty drags and screens with no size give none, so the divisions below never divide by zero.
    const QRectF clipped = drag.normalized().intersected(bounds);
    if (clipped.isEmpty() || bounds.width() <= 0 || bounds.height() <= 0)
        return std::nullopt;
    if (clipped.width() < minimumSide || clipped.height() < minimumSide)
        return std::nullopt;
    RecordingRegion region;
    region.displayID = displayID;
    // For example, bounds (0,0,1920,1080) and clipped (480,270,960,540) give x 0.25, y 0.25, width
    // 0.5 and height 0.5. Because the rectangle lies within its bounds, each value stays between 0
    // and 1.
    region.x = (clipped.left() - bounds.left()) / bounds.width();
    region.y = (clipped.top() - bounds.top()) / bounds.height();
    region.width = clipped.width() / bounds.width();
    region.height = clipped.height() / bounds.height();
    return region;
}

QByteArray encode(const RecordingRegion &region)
{
    QJsonObject object;
    // Stored as a 64-bit integer, so every quint32 value is kept exactly as a JSON number.
    object.insert(QStringLiteral("displayID"), qint64(region.displayID));
    object.insert(QStringLiteral("x"), region.x);
    object.insert(QStringLiteral("y"), region.y);
    object.insert(QStringLiteral("width"), region.width);
    object.insert(QStringLiteral("height"), region.height);
    return QJsonDocument(object).toJson(QJsonDocument::Compact);
}

std::optional<RecordingRegion> decode(const QByteArray &json)
{
    QJsonParseError error;
    const QJsonDocument document = QJsonDocument::fromJson(json, &error);
    if (error.error != QJsonParseError::NoError || !document.isObject())
        return std::nullopt;
    const QJsonObject object = document.object();

    const QJsonValue id = object.value(QStringLiteral("displayID"));
    if (!id.isDouble())
        return std::nullopt;
    const double number = id.toDouble();
    // The negated test also rejects NaN. The value must be a whole number in quint32 range, so 2.5
    // and -1 both give none.
    if (!(number >= 0 && number <= double(std::numeric_limits<quint32>::max())) || std::floor(number) != number)
        return std::nullopt;

    RecordingRegion region;
    region.displayID = quint32(number);
    const std::pair<const char *, double *> fields[] = {
        {"x", &region.x}, {"y", &region.y}, {"width", &region.width}, {"height", &region.height}};
    // A missing or non-numeric field makes the whole result none, never a partly filled region.
    for (const auto &[name, target] : fields) {
        const QJsonValue value = object.value(QLatin1String(name));
        if (!value.isDouble())
            return std::nullopt;
        *target = value.toDouble();
    }
    return region;
}

std::optional<RecordingRegion> load(const UserDefaults &defaults)
{
    const QVariant stored = defaults.object(regionKey);
    // Written as data; a text holding the same JSON reads the same.
    if (stored.typeId() == QMetaType::QByteArray)
        return decode(stored.toByteArray());
    if (stored.typeId() == QMetaType::QString)
        return decode(stored.toString().toUtf8());
    // A missing value, or one of any other type, reads as no region.
    return std::nullopt;
}

void store(UserDefaults &defaults, const RecordingRegion &region)
{
    defaults.set(regionKey, encode(region));
}

} // namespace veltrim::RecordingRegions

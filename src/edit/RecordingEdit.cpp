/*
 * Works out which parts of a recording survive its cut edits and where they land once the
 * surviving parts are joined. keptRanges() turns cuts into kept source ranges.
 * RecordingEditTimeline and exportRanges() then map source times onto that joined output, and
 * totalLength() sums them. aspectFit() centres an image's aspect inside a box for graphics.
 * EditError carries a domain, a code and a message, plus its UTF-8 bytes.
 */
#include "edit/RecordingEdit.h"

#include <QFileInfo>

#include <algorithm>
#include <cmath>
#include <cstring>

namespace veltrim {

QRectF RecordingRect::toQtRect(double containerHeight) const
{
    // The rectangle is flipped vertically: with containerHeight 100 and maxY() 80, the Qt
    // rectangle starts at y 20.
    return QRectF(minX(), containerHeight - maxY(), std::abs(width), std::abs(height));
}

RecordingRect aspectFit(double aspectWidth, double aspectHeight, const RecordingRect &box)
{
    const double boxWidth = std::abs(box.width);
    const double boxHeight = std::abs(box.height);
    const double centreX = box.minX() + boxWidth / 2;
    const double centreY = box.minY() + boxHeight / 2;
    // The negated comparisons also catch NaN, so any unusable aspect gives a zero-size rectangle
    // at the box's centre.
    if (!(aspectWidth > 0) || !(aspectHeight > 0) || !std::isfinite(aspectWidth) || !std::isfinite(aspectHeight))
        return {centreX, centreY, 0, 0};
    // Scale the aspect to the box's width, then shrink to its height if the
    // result is too tall.
    double width = boxWidth;
    double height = boxWidth * aspectHeight / aspectWidth;
    // For 16:9 in a 100×100 box the height is 56.25 and fits. For 9:16 it would be 177.8, so it
    // becomes 100 and the width 56.25.
    if (height > boxHeight) {
        height = boxHeight;
        width = boxHeight * aspectWidth / aspectHeight;
    }
    return {centreX - width / 2, centreY - height / 2, width, height};
}

RecordingRect RecordingGraphic::frame(const RecordingRect &in) const
{
    // rect is in fractions of `in`: rect {0.5, 0, 0.5, 1} in a 200×100 frame gives a box starting
    // 100 across, 100 wide and 100 tall.
    const RecordingRect box{in.x + in.width * rect.x, in.y + in.height * rect.y, in.width * rect.width,
                            in.height * rect.height};
    if (!image)
        return aspectFit(0, 0, box);
    return aspectFit(image->width(), image->height(), box);
}

const RecordingEditRange &RecordingEdit::range() const
{
    switch (kind()) {
    case Kind::Cut:
        return cutRange();
    case Kind::Mask:
        return maskValue().range;
    case Kind::Overlay:
        break;
    }
    // Overlay breaks out of the switch so that every path returns a reference.
    return overlayValue().range;
}

RecordingEditTimeline RecordingEditTimeline::of(const QList<RecordingEditRange> &kept)
{
    return {kept, RecordingEditPlan::totalLength(kept)};
}

QList<double> RecordingEditTimeline::cutPositions(double sourceDuration) const
{
    QList<double> positions;
    // No kept ranges means everything was cut; a non-empty source then shows a single cut at 0.
    if (ranges.isEmpty()) {
        if (sourceDuration > 0)
            positions.append(0);
        return positions;
    }
    double sum = 0;
    double previousEnd = 0;
    for (const RecordingEditRange &range : ranges) {
        // A position is added in output time wherever a gap precedes a kept range. For ranges
        // [2,5] and [7,10] of a 12-second source this gives 0, 3 and finally 6.
        if (range.start > previousEnd)
            positions.append(sum);
        sum += range.end - range.start;
        previousEnd = range.end;
    }
    if (sourceDuration > previousEnd)
        positions.append(sum);
    return positions;
}

namespace RecordingEditPlan {

QList<RecordingEditRange> keptRanges(double duration, const QList<RecordingEdit> &edits)
{
    QList<RecordingEditRange> kept;
    if (!std::isfinite(duration) || duration <= 0)
        return kept;

    QList<RecordingEditRange> cuts;
    for (const RecordingEdit &edit : edits) {
        if (!edit.isCut())
            continue;
        RecordingEditRange cut = edit.cutRange();
        // Cuts are clamped to [0, duration] before they are sorted.
        if (cut.start <= 0)
            cut.start = 0;
        if (duration < cut.end)
            cut.end = duration;
        // Written so that a NaN bound drops the cut.
        if (!(cut.end > cut.start))
            continue;
        cuts.append(cut);
    }
    std::stable_sort(cuts.begin(), cuts.end(),
                     [](const RecordingEditRange &a, const RecordingEditRange &b) { return a.start < b.start; });

    double cursor = 0;
    for (const RecordingEditRange &cut : cuts) {
        if (cut.start > cursor)
            kept.append({cursor, cut.start});
        // The cursor only moves forward, so overlapping cuts merge. With duration 10 and cuts
        // [2,4] and [3,6], the kept ranges are [0,2] and [6,10].
        if (!(cut.end < cursor))
            cursor = cut.end;
    }
    if (duration > cursor)
        kept.append({cursor, duration});
    return kept;
}

// Maps a source range onto the joined output. With kept ranges [0,2] and [6,10], the range [1,8]
// becomes [1,2] and [2,4].
QList<RecordingEditRange> exportRanges(const RecordingEditRange &forRange, const QList<RecordingEditRange> &kept)
{
    QList<RecordingEditRange> pieces;
    double sum = 0;
    for (const RecordingEditRange &k : kept) {
        const double start = std::max(forRange.start, k.start);
        const double end = std::min(forRange.end, k.end);
        if (end > start)
            pieces.append({sum + start - k.start, sum + end - k.start});
        sum += k.end - k.start;
    }
    return pieces;
}

double totalLength(const QList<RecordingEditRange> &ranges)
{
    double total = 0;
    for (const RecordingEditRange &range : ranges)
        total += range.end - range.start;
    return total;
}

} // namespace RecordingEditPlan

EditError::EditError(QString domain, int code, QString localizedDescription)
    : m_domain(std::move(domain))
    , m_code(code)
    , m_description(std::move(localizedDescription))
    , m_utf8(m_description.toUtf8())
{}

EditError EditError::system(int error, const QString &path)
{
    // The message names only the file's last component before the system's reason; the full path
    // is kept on the error.
    const QString reason = QString::fromLocal8Bit(std::strerror(error));
    const QString name = QFileInfo(path).fileName();
    const QString text = name.isEmpty() ? reason : QStringLiteral("\u201C%1\u201D: %2").arg(name, reason);
    EditError failure(QStringLiteral("POSIX"), error, text);
    failure.m_path = path;
    return failure;
}

namespace RecordingEditExporter {

EditError error(const QString &localizedMessage)
{
    // Every exporter error made here has code 1.
    return EditError(QString::fromLatin1(errorDomain), 1, localizedMessage);
}

} // namespace RecordingEditExporter

} // namespace veltrim

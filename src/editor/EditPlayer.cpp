/*
 * Builds the player's item from the edit's media and ranges, and answers questions about where its
 * picture is in edited time. Black stretches are the empty segments of the first video track, plus
 * any time after that track's end up to the composition's duration. picturePlace() maps an edited
 * time to the source time it shows, and blackFrameStart() to the start of a frame of black. Both
 * count the item's very end as part of its last stretch.
 */
#include "editor/EditPlayer.h"

#include <algorithm>

namespace veltrim {

EditPlaybackItem EditPlaybackItem::of(const RecordingEditMedia &tracks, double sourceDuration,
                                      const QList<RecordingEditRange> &ranges, QSizeF videoSize)
{
    EditPlaybackItem item;
    item.source = tracks.asset;
    item.sourceDuration = sourceDuration;
    item.ranges = ranges;
    item.composition = tracks.composition(ranges);
    item.videoSize = videoSize;
    return item;
}

int EditPlaybackItem::audioTracks() const
{
    // Each audio track adds one, since the comparison counts as 1 or 0.
    int count = 0;
    for (const RecordingEditComposition::Track &track : composition.tracks)
        count += track.kind == RecordingEditComposition::Track::Kind::Audio;
    return count;
}

QList<RecordingMediaRange> EditPlaybackItem::blackStretches() const
{
    QList<RecordingMediaRange> stretches;
    // With no video track, end stays 0 and the whole duration becomes one black stretch.
    qint64 end = 0;
    for (const RecordingEditComposition::Track &track : composition.tracks) {
        if (track.kind != RecordingEditComposition::Track::Kind::Video)
            continue;
        for (const RecordingEditComposition::Segment &segment : track.segments) {
            // Empty segments of zero length add no stretch.
            if (segment.isEmpty() && segment.target.duration > 0)
                stretches.append(segment.target);
        }
        // Only the first video track is looked at.
        end = track.end();
        break;
    }
    if (end < composition.duration)
        stretches.append(RecordingMediaRange::fromTo(end, composition.duration));
    return stretches;
}

QList<RecordingEditRange> EditPlaybackItem::pictureGaps() const
{
    QList<RecordingEditRange> gaps;
    // Example: an empty segment from 2 to 3 s and the tail from 3 to 5 s become a single gap from
    // 2 to 5 s.
    for (const RecordingMediaRange &stretch : blackStretches()) {
        // Stretches that meet are one gap.
        if (!gaps.isEmpty() && gaps.last().end == recordingSeconds(stretch.start))
            gaps.last().end = recordingSeconds(stretch.end());
        else
            gaps.append({recordingSeconds(stretch.start), recordingSeconds(stretch.end())});
    }
    return gaps;
}

std::optional<double> EditPlaybackItem::blackFrameStart(double edited) const
{
    const qint64 at = recordingMediaTime(edited);
    // At least 1, so the division below can never be by zero.
    const qint64 frame = std::max<qint64>(1, composition.blackFrame);
    // Example with frame 100 and a stretch from 1000 lasting 500: at 1250 the result is 1200; at
    // the item's end, 1500, the offset is held to 499, giving 1400.
    for (const RecordingMediaRange &stretch : blackStretches()) {
        // The end of the item belongs to its last stretch.
        if (stretch.start <= at && (at < stretch.end() || (at == composition.duration && at == stretch.end())))
            return recordingSeconds(stretch.start + std::min(at - stretch.start, stretch.duration - 1) / frame * frame);
    }
    return std::nullopt;
}

std::optional<EditPlaybackItem::PicturePlace> EditPlaybackItem::picturePlace(double edited) const
{
    const qint64 at = recordingMediaTime(edited);
    for (const RecordingEditComposition::Track &track : composition.tracks) {
        if (track.kind != RecordingEditComposition::Track::Kind::Video)
            continue;
        for (const RecordingEditComposition::Segment &segment : track.segments) {
            // Compared by address, so that only the track's final segment takes in its end time.
            const bool last = &segment == &track.segments.last();
            // The end of the item belongs to its last stretch.
            if (segment.target.start <= at && (at < segment.target.end() || (last && at == segment.target.end()))) {
                if (segment.isEmpty())
                    return std::nullopt;
                // The stretch's edited and source starts let answer() clamp a frame that began
                // before the stretch.
                return PicturePlace{*segment.source + (at - segment.target.start), segment.target.start,
                                    *segment.source};
            }
        }
    }
    // A time outside every video segment has no picture, which answer() treats as black.
    return std::nullopt;
}

} // namespace veltrim

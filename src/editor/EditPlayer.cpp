#include "editor/EditPlayer.h"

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
    int count = 0;
    for (const RecordingEditComposition::Track &track : composition.tracks)
        count += track.kind == RecordingEditComposition::Track::Kind::Audio;
    return count;
}

QList<RecordingEditRange> EditPlaybackItem::pictureGaps() const
{
    QList<RecordingEditRange> gaps;
    const auto add = [&gaps](qint64 from, qint64 to) {
        if (to <= from)
            return;
        // Stretches that meet are one gap.
        if (!gaps.isEmpty() && gaps.last().end == recordingSeconds(from))
            gaps.last().end = recordingSeconds(to);
        else
            gaps.append({recordingSeconds(from), recordingSeconds(to)});
    };
    qint64 end = 0;
    for (const RecordingEditComposition::Track &track : composition.tracks) {
        if (track.kind != RecordingEditComposition::Track::Kind::Video)
            continue;
        for (const RecordingEditComposition::Segment &segment : track.segments) {
            if (segment.isEmpty())
                add(segment.target.start, segment.target.end());
        }
        end = track.end();
        break;
    }
    add(end, composition.duration);
    return gaps;
}

std::optional<EditPlaybackItem::PicturePlace> EditPlaybackItem::picturePlace(double edited) const
{
    const qint64 at = recordingMediaTime(edited);
    for (const RecordingEditComposition::Track &track : composition.tracks) {
        if (track.kind != RecordingEditComposition::Track::Kind::Video)
            continue;
        for (const RecordingEditComposition::Segment &segment : track.segments) {
            const bool last = &segment == &track.segments.last();
            // The end of the item belongs to its last stretch.
            if (segment.target.start <= at && (at < segment.target.end() || (last && at == segment.target.end()))) {
                if (segment.isEmpty())
                    return std::nullopt;
                return PicturePlace{*segment.source + (at - segment.target.start), segment.target.start,
                                    *segment.source};
            }
        }
    }
    return std::nullopt;
}

} // namespace veltrim

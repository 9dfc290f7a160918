#include "editor/MpvTimeline.h"

#include <QStringList>

#include <algorithm>

namespace veltrim::MpvTimeline {

namespace {
QString seconds(double value)
{
    // Locale-independent, to the microsecond (mpv reads a C-style number).
    return QString::number(value, 'f', 6);
}

// "%<length in bytes>%<path>": the EDL takes that many bytes verbatim.
QString edlPath(const QString &path)
{
    // The count is in UTF-8 bytes, not characters: "/rec.mp4" gives "%8%/rec.mp4", and a path with
    // one "é" counts that letter as 2 bytes.
    return u'%' + QString::number(path.toUtf8().size()) + u'%' + path;
}

// One segment: `length` ticks of `path` from `start`.
QString segment(const QString &path, qint64 start, qint64 length)
{
    return path + u',' + seconds(recordingSeconds(start)) + u',' + seconds(recordingSeconds(length));
}

QStringList keptSegments(const EditPlaybackItem &item)
{
    const QString path = edlPath(item.source);
    QStringList segments;
    for (const RecordingEditRange &range : item.ranges) {
        const qint64 start = recordingMediaTime(range.start);
        // Both ends go through recordingMediaTime before subtracting, so the length is a whole
        // number of ticks.
        const qint64 length = recordingMediaTime(range.end) - start;
        // A range whose converted end is at or before its start would give an empty segment, so it
        // is dropped here.
        if (length <= 0)
            continue;
        segments.append(segment(path, start, length));
    }
    return segments;
}
} // namespace

QString url(const EditPlaybackItem &item)
{
    // No EDL is needed when nothing is cut, so mpv opens the file directly.
    if (item.playsWholeSource())
        return item.source;
    return QStringLiteral("edl://") + keptSegments(item).join(u';');
}

bool hasBlack(const EditPlaybackItem &item)
{
    return !item.blackStretches().isEmpty();
}

QString url(const EditPlaybackItem &item, const BlackMovie &black)
{
    const QList<RecordingMediaRange> stretches = item.blackStretches();
    // An unset path or a non-positive frame length or count would give an empty or endless black
    // movie, so these fall back to the sound-only EDL.
    if (stretches.isEmpty() || black.path.isEmpty() || black.frame <= 0 || black.frames <= 0)
        return url(item);
    const QString source = edlPath(item.source);
    const QString blackPath = edlPath(black.path);
    QStringList picture;
    // The end, in edited time, of the picture laid out so far; addBlack fills from here up to its
    // argument.
    qint64 at = 0;
    const auto addBlack = [&](qint64 to) {
        // The movie's frames from the stretch's start, whole ones while the
        // movie is shorter than what is left.
        const qint64 longest = black.frame * black.frames;
        // With frame 1000 and frames 30, longest is 30000; a gap of 70000 ticks becomes segments
        // of 30000, 30000 and 10000, each cut from the movie's start.
        while (at < to) {
            const qint64 length = std::min(longest, to - at);
            picture.append(segment(blackPath, 0, length));
            at += length;
        }
    };
    // Only the first video track is laid out: the break at the end of the loop body stops after
    // it.
    for (const RecordingEditComposition::Track &track : item.composition.tracks) {
        if (track.kind != RecordingEditComposition::Track::Kind::Video)
            continue;
        for (const RecordingEditComposition::Segment &stretch : track.segments) {
            if (stretch.target.duration <= 0)
                continue;
            if (stretch.isEmpty()) {
                addBlack(stretch.target.end());
            } else {
                picture.append(segment(source, *stretch.source, stretch.target.duration));
                // A picture segment moves the cursor to its end, so a following black stretch
                // starts exactly there.
                at = stretch.target.end();
            }
        }
        break;
    }
    // Pads the picture with black up to the whole composition, so both streams last equally long.
    addBlack(item.composition.duration);
    // The sound part comes first and the picture second, which is why pictureTrack is 2.
    return QStringLiteral("edl://!new_stream;") + keptSegments(item).join(u';') + QStringLiteral(";!new_stream;") +
           picture.join(u';');
}

QString audioGraph(int audioTracks)
{
    // Returns an empty graph when there is no audio track.
    if (audioTracks <= 0)
        return {};
    // async=1 pads gaps between timestamps with silence.
    const QString fill = QStringLiteral("aresample=async=1");
    if (audioTracks == 1)
        return QStringLiteral("[aid1]") + fill + QStringLiteral("[ao]");
    QString inputs;
    // For 2 tracks:
    // "[aid1][aid2]amix=inputs=2:duration=longest:normalize=0,aresample=async=1[ao]"; normalize=0
    // keeps each track's level instead of dividing it by the count.
    for (int i = 1; i <= audioTracks; ++i)
        inputs += QStringLiteral("[aid%1]").arg(i);
    return inputs + QStringLiteral("amix=inputs=%1:duration=longest:normalize=0,").arg(audioTracks) + fill +
           QStringLiteral("[ao]");
}

} // namespace veltrim::MpvTimeline

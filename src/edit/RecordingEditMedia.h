#pragma once

// What the edit model knows of the media of one recording, and the
// composition that plays the kept ranges of it back to back.
//
//   // Off the GUI thread: loading reads the file.
//   const RecordingEditMedia media = RecordingEditMedia::load(path);
//   const auto kept = RecordingEditPlan::keptRanges(media.duration, edits);
//   const RecordingEditComposition composition = media.composition(kept);
//
//   for (const RecordingEditComposition::Track &track : composition.tracks)
//       for (const RecordingEditComposition::Segment &segment : track.segments)
//           if (segment.source)           // plays media.asset's stream track.sourceTrack
//               play(track.sourceTrack, *segment.source, segment.target);
//           else                          // an empty stretch: no picture, silence
//               blank(segment.target);
//   // composition.duration is the edited length; nothing plays after it.
//
// Media times are whole ticks of 1/60000 s, so that seconds of the edit list
// convert the same way everywhere (a player, the export) and sums and
// differences are exact. Source time 0 is presentation time 0 of the
// container: a stream's own span starts where its first presented sample
// lies, after the container's edit list (encoder priming, B-frame delay).
//
// The composition is a plain value built without touching the file; the
// editor's player and the export both read it.

#include "edit/RecordingEdit.h"

#include <QList>
#include <QSize>
#include <QString>
#include <QTransform>

#include <optional>

namespace veltrim {

// Ticks per second of media times.
inline constexpr qint64 recordingTimescale = 60000;

// Seconds as a media time, rounded to the nearest tick (half away from zero);
// NaN gives 0 and values beyond about 4.8 million years are clamped.
qint64 recordingMediaTime(double seconds);
// A media time in seconds.
inline double recordingSeconds(qint64 ticks)
{
    return double(ticks) / double(recordingTimescale);
}

// A stretch of media time: its start and its length in ticks.
struct RecordingMediaRange {
    qint64 start = 0;
    qint64 duration = 0;

    qint64 end() const { return start + duration; }
    static RecordingMediaRange fromTo(qint64 start, qint64 end) { return {start, end - start}; }
    // The common part of two stretches; its duration is 0 or less when they
    // do not overlap.
    RecordingMediaRange intersected(const RecordingMediaRange &other) const;

    friend bool operator==(const RecordingMediaRange &, const RecordingMediaRange &) = default;
};

// The kept ranges played back to back: one video track, then one audio
// track per audio track of the recording.
struct RecordingEditComposition {
    // One stretch of a track, in edited time.
    struct Segment {
        // Where the stretch plays on the edited timeline.
        RecordingMediaRange target;
        // Where it starts in the source (it lasts target.duration); none for
        // an empty stretch, which shows no picture and plays silence.
        std::optional<qint64> source;

        bool isEmpty() const { return !source; }
        friend bool operator==(const Segment &, const Segment &) = default;
    };

    struct Track {
        enum class Kind { Video, Audio };
        Kind kind = Kind::Video;
        // The stream of the source recording that the stretches come from.
        int sourceTrack = -1;
        // Back to back from edited time 0, in order.
        QList<Segment> segments;

        // Where the track's content ends (0 without segments).
        qint64 end() const { return segments.isEmpty() ? 0 : segments.last().target.end(); }
    };

    // The source recording's path.
    QString asset;
    // The video's display transform, copied from the recording.
    QTransform transform;
    // The video track first, then the audio tracks in the recording's order.
    QList<Track> tracks;
    // The edited length: the sum of the kept ranges' lengths. No track ends
    // after it; tracks that end before it are silent or blank to the end.
    qint64 duration = 0;
    // How long each frame of black lasts where the video track has no
    // picture (one frame of the video's own rate); the frames of black of a
    // blank stretch start at its start.
    qint64 blackFrame = recordingTimescale / 30;

    const Track &video() const { return tracks.first(); }
};

struct RecordingEditMedia {
    // One track of the recording with the stretch of the source timeline
    // that it covers.
    struct Source {
        // The stream's index in the recording.
        int track = -1;
        RecordingMediaRange available;

        friend bool operator==(const Source &, const Source &) = default;
    };

    // The recording's path.
    QString asset;
    // The first video track.
    Source video;
    // The video's display transform from the recording's display matrix
    // (identity without one); a quarter turn swaps the shown width and height.
    QTransform transform;
    // Every audio track, in the recording's order; empty without sound.
    QList<Source> audio;

    // What loading also learns: the recording's length in seconds (the
    // container's duration) and the video's stored picture size.
    double duration = 0;
    QSize naturalSize;
    // One frame of the video's rate (videoFrameRate), in ticks.
    qint64 videoFrame = recordingTimescale / 30;

    // Clockwise quarter turns of the transform's rotation (0 to 3).
    int quarterTurns() const;
    // The picture size as shown: the natural size after the transform.
    QSize displaySize() const;

    // Limits of what loading accepts: more audio tracks are refused as not a
    // movie Veltrim can open, a larger picture as no video.
    static constexpr int maximumAudioTracks = 16;
    static constexpr int maximumSide = 8192;

    // Reads the recording at `path` (through openRecordingMedia: a local
    // regular MP4/QuickTime file). Blocking file I/O: call it off the GUI
    // thread. Throws RecordingOpenError as openRecordingMedia does when the
    // file cannot be opened as a movie at all; then EditError "This
    // recording has no video." when it holds no video track or its picture
    // has no size or one beyond the limit above, and "This file is not a
    // movie that Veltrim can open." when it is truncated (samples listed
    // beyond the end of the file) or has too many audio tracks.
    static RecordingEditMedia load(const QString &path);

    // The composition of the kept ranges (source seconds, laid out in the
    // given order, neither sorted nor merged). Each range advances edited
    // time by its whole length; each track receives the part of the range
    // that its span covers, at the same offset from the range's start,
    // after an empty stretch where it would otherwise start too early; when
    // every track ends early, all tracks are padded with one empty stretch
    // to the end. A range whose converted start and end coincide adds
    // nothing.
    RecordingEditComposition composition(const QList<RecordingEditRange> &keeping) const;
};

} // namespace veltrim

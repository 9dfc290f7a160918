#pragma once

// The media facts the recorder works with when it finishes and joins
// segments: what a file holds, and where each piece of it goes in the
// joined recording. All times are media ticks of 1/60000 s.

#include "recording/RecordingTypes.h"

#include <QList>
#include <QString>

#include <optional>

namespace veltrim {

// One track of a file, by its stream index in that file; `start` and
// `duration` give its time range on the file's timeline.
struct MediaTrack {
    enum class Kind { video, audio };
    Kind kind = Kind::video;
    int index = 0;
    MediaTicks start = 0;
    MediaTicks duration = 0;

    bool operator==(const MediaTrack &) const = default;
};

// What a probe of a file found: its duration (always known; a file whose
// duration cannot be read is a failed probe), its tracks in file order, and
// the system-uptime seconds its time zero stands for when the file records
// them (the segment files do), so that picture and sound of a segment can be
// laid side by side.
struct MediaFileInfo {
    MediaTicks duration = 0;
    QList<MediaTrack> tracks;
    std::optional<double> origin;

    QList<MediaTrack> tracksOf(MediaTrack::Kind kind) const
    {
        QList<MediaTrack> out;
        for (const MediaTrack &track : tracks) {
            if (track.kind == kind)
                out.append(track);
        }
        return out;
    }
};

// One stretch of a source track placed on an output track: the samples of
// track `trackIndex` of `file` from `sourceStart` for `duration`, landing at
// `at` on the output's timeline.
struct JoinPiece {
    QString file;
    int trackIndex = 0;
    MediaTicks sourceStart = 0;
    MediaTicks duration = 0;
    MediaTicks at = 0;

    bool operator==(const JoinPiece &) const = default;
};

// The whole joined recording: one video track and any number of audio
// tracks, each a list of pieces in time order (each piece starts at or
// after the end of the one before; time between pieces, and before the
// first, holds no samples). `duration` is the length of the joined file.
struct JoinPlan {
    QList<JoinPiece> video;
    QList<QList<JoinPiece>> audio;
    MediaTicks duration = 0;
};

} // namespace veltrim

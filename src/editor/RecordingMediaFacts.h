#pragma once

// What the editor learns of a recording when it opens it: its length, the
// size its picture is shown at, and how many sound tracks it has. Read with
// the edit model's one opening rule (a local regular file, MP4/QuickTime
// only), so a path from a project file cannot make anything else be opened.

#include <QSizeF>
#include <QString>

namespace veltrim {

struct RecordingMediaFacts {
    double duration = 0; // seconds; source time 0 is presentation time 0
    QSizeF displaySize;  // the first video track's size after its rotation
    int audioTracks = 0;
};

// Throws EditError: the opening rule's "This file is not a movie that Veltrim
// can open." or FFmpeg's description when the file cannot be read (for a
// recording named by a project, "Could not open the original video linked to
// this project." instead), and "This recording has no video." without a
// video track, with a length that is not finite or 0.05 s or less, or with a
// picture of no size.
RecordingMediaFacts probeRecording(const QString &path, bool linkedFromProject = false);

} // namespace veltrim

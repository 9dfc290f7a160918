#pragma once

// What the editor learns of a recording when it opens it: its tracks with
// their spans (from which the player's compositions are built, as the
// export builds its own), its length, the size its picture is shown at, and
// how many sound tracks it has. Read with the edit model's loading
// (RecordingEditMedia::load, through its one opening rule: a local regular
// file, MP4/QuickTime only), so a path from a project file cannot make
// anything else be opened, and a recording the export would refuse is
// refused at once.

#include "edit/RecordingEditMedia.h"

#include <QSizeF>
#include <QString>

namespace veltrim {

struct RecordingMediaFacts {
    double duration = 0; // seconds; source time 0 is presentation time 0
    QSizeF displaySize;  // the first video track's stored size after its rotation
    int audioTracks = 0;
    RecordingEditMedia tracks;
};

// Throws EditError with the reason to show: for a recording that cannot be
// opened as a movie at all, the edit model's "This file is not a movie that
// Veltrim can open." or the system's description (for a recording named by
// a project, "Could not open the original video linked to this project."
// instead); "This recording has no video." without a usable video track, or
// with a length that is not finite or 0.05 s or less; and the edit model's
// other loading failures (RecordingEditMedia::load) as they are.
RecordingMediaFacts probeRecording(const QString &path, bool linkedFromProject = false);

} // namespace veltrim

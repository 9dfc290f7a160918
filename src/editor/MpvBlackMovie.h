#pragma once

// The movie of black frames that the player's picture shows where the
// edited recording has none (MpvTimeline::url with a BlackMovie): tiny
// uncompressed frames in a QuickTime file, so that it is written at once,
// each frame decodes on its own and a seek into it costs nothing.
//
//   writeBlackMovie(folder + "/black.mov", 2000, 300); // 10 s at 30 fps

#include <QString>

namespace veltrim {

// Writes `frames` black frames of `frame` ticks each (recordingTimescale),
// the first at time 0, to `path` (replaced if it exists). Throws
// media::Failure.
void writeBlackMovie(const QString &path, qint64 frame, int frames);

} // namespace veltrim

#pragma once

// How libmpv is told what to play, as text. Kept apart from the player so
// that the rules are tested without it.
//
//   MpvTimeline::url(item)   // "/rec.mp4", or "edl://%8%/rec.mp4,0,2;..."
//   MpvTimeline::audioGraph(2)
//   // "[aid1][aid2]amix=...,aresample=async=1[ao]"

#include "editor/EditPlayer.h"

#include <QString>

namespace veltrim::MpvTimeline {

// The file itself when the item is the whole recording; otherwise an EDL of
// the kept ranges, each path length-prefixed so that no character of a path
// can be taken for the EDL's own syntax. Starts and lengths are the
// composition's whole ticks (written to the microsecond), so every range
// begins in edited time where the export puts it; ranges of no length are
// left out, as there.
QString url(const EditPlaybackItem &item);

// The audio filter graph: every audio track mixed into one output, and gaps
// in the sound filled with silence by timestamp, so a track that ends before
// a kept range does keeps the later ranges in step instead of jumping ahead.
// Empty without audio tracks.
QString audioGraph(int audioTracks);

} // namespace veltrim::MpvTimeline

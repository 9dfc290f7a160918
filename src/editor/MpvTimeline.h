#pragma once

// How libmpv is told what to play, as text. Kept apart from the player so
// that the rules are tested without it.
//
//   MpvTimeline::url(item)   // "/rec.mp4", or "edl://%8%/rec.mp4,0,2;..."
//   MpvTimeline::url(item, black)  // with stretches without picture:
//   // "edl://!new_stream;<sound>;!new_stream;<picture, black between>"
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

// A movie of `frames` black frames, each `frame` ticks long from time 0,
// that the black stretches of the picture are cut from (writeBlackMovie).
struct BlackMovie {
    QString path;
    qint64 frame = 0;
    int frames = 0;
};

// Whether the item has stretches without picture (blackStretches). mpv,
// when a seek lands in one, moves on to the next frame that has a picture:
// it would show that frame and play on from there, skipping the sound in
// between. Such an item is played with a picture that has a frame at every
// time (url with a black movie).
bool hasBlack(const EditPlaybackItem &item);

// For an item with black stretches: an EDL of two parts played together.
// The first is url(item)'s kept ranges, whose sound is heard; the second
// is the picture as the export lays it, the video track's stretches of the
// recording and, in each black stretch, frames of `black` from its start
// (whole frames, the movie repeated for as long as the stretch lasts). mpv
// shows that second part's picture (pictureTrack), so a seek anywhere lands
// on a frame there and stays. Without black stretches or without a movie
// of black, url(item).
QString url(const EditPlaybackItem &item, const BlackMovie &black);

// mpv's video track ("vid") that shows the picture of url(item, black)
// when the item has black stretches: the second part's.
inline constexpr int pictureTrack = 2;

// The audio filter graph: every audio track mixed into one output, and gaps
// in the sound filled with silence by timestamp, so a track that ends before
// a kept range does keeps the later ranges in step instead of jumping ahead.
// Empty without audio tracks.
QString audioGraph(int audioTracks);

} // namespace veltrim::MpvTimeline

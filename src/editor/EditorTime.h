#pragma once

// The editor's two clocks. Edits, range marks and cuts are kept in source
// time (seconds of the opened recording); the player, the playback slider,
// the clock label, the tracks and every time the user types or reads use
// edited time, the timeline of the result in which the kept ranges of the
// source play back to back. These rules convert between the two and turn
// times into text and back.
//
//   RecordingEditTimeline t = RecordingEditTimeline::of({{0, 2}, {6, 10}});
//   EditorTime::displayedTime(t, 7);   // 3: one second into the second range
//   EditorTime::sourceTime(t, 2);      // 6: a join maps to the later range
//   EditorTime::sourceEndTime(t, 2);   // 2: ... or, for an end, the earlier
//   EditorTime::clock(65.5);           // "01:05.50"
//   EditorTime::parseTypedTime("1:05.5"); // 65.5 in every locale

#include "edit/RecordingEdit.h"

#include <QString>

#include <optional>

namespace veltrim::EditorTime {

// Source time to edited time. A time inside a cut maps to the join where the
// cut was; past the last kept range, to the edited length; with no kept range
// at all, to 0.
double displayedTime(const RecordingEditTimeline &timeline, double source);

// A source span in edited time; a span wholly inside a cut becomes an empty
// span at the place of the cut.
RecordingEditRange displayedRange(const RecordingEditTimeline &timeline, const RecordingEditRange &range);

// Edited time to source time, for a start or a position: a time exactly on a
// join maps to the start of the later kept range. Past the end, the last
// range's end; with no kept range, 0.
double sourceTime(const RecordingEditTimeline &timeline, double edited);

// Edited time to source time for an end boundary: a time exactly on a join
// maps to the end of the earlier kept range, so an edit ending there does not
// reach into the next range.
double sourceEndTime(const RecordingEditTimeline &timeline, double edited);

// "mm:ss.hh" with the minutes not limited to two digits; a negative time
// reads as 0. Rounded to the nearest hundredth, halves away from zero, so
// 59.996 reads "01:00.00".
QString clock(double seconds);

// A frame inside an edited span: its start plus the smaller of 1/120 s and
// half its length. Seeks to an edit land there so that its handles show.
double insideStart(const RecordingEditRange &displayed);

// A typed time: plain seconds ("65.5") or minutes and seconds ("1:05.5"),
// with a dot as the decimal mark whatever the locale, surrounding whitespace
// ignored. Nothing for anything else: more than one colon, empty or
// malformed pieces, negative numbers, seconds of 60 or more after minutes, or
// a result that is not finite.
std::optional<double> parseTypedTime(const QString &text);

// Which end of an edit a typed time or a drag moves.
enum class Boundary { start, end };

// A typed time checked against the edit it moves: parsed as above, at most
// 0.005 s past the end of the playback, and leaving the edit at least 0.05 s
// long (start field: at most the displayed end − 0.05; end field: at least
// the displayed start + 0.05). Nothing when it is not taken.
std::optional<double> acceptTypedTime(const QString &text, Boundary boundary, const RecordingEditRange &displayed,
                                      double playbackDuration);

} // namespace veltrim::EditorTime

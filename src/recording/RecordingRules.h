#pragma once

// The recorder's decisions that need no machine: what to capture and at
// which size, the texts of the status line and the indicator, when the
// automatic stop comes, how long a finished segment is kept, where each
// piece of each segment goes in the joined file, which files a failure
// lists for recovery, the codec, and a free name for the saved file.
//
//   auto configuration = displayCapture(content, choices);   // or windowCapture
//   QString line = recordingStatusLine(recordingTime(75, 300), true, false, {}, true);
//   MediaTicks kept = trimmedDuration(cutoff, now, startedAt, rawDuration);
//   auto plan = planJoin(segments);                          // for the joiner

#include "platform/core/Result.h"
#include "recording/RecordingCapture.h"
#include "recording/RecordingMedia.h"
#include "recording/RecordingTypes.h"

#include <QList>
#include <QSet>
#include <QString>
#include <QStringList>

#include <functional>
#include <optional>

namespace veltrim {

// The recorder's own errors: domain "VeltrimRecording", code 1, the text as
// given (not looked up again).
Error recordingError(const QString &text);

// ---- Capture configuration -------------------------------------------------

// The choices of a start that decide what is captured.
struct CaptureChoices {
    quint32 displayID = 0;
    std::optional<RecordingRegion> region;
    QSet<quint32> overlayWindowIDs;
    std::optional<QString> microphoneID;
    RecordingResolution resolution = RecordingResolution::fullHD;
    int framesPerSecond = 30;
    bool systemAudio = false;
};

// The smallest region side, in points.
inline constexpr double minimumRegionSide = 32;

// A display or region capture: fails with "The selected display is
// unavailable. Select a display again." when the display is not offered and
// with "Select the capture region again." when the region belongs to another
// display, is not valid, or is under 32 points on a side.
Result<CaptureConfiguration> displayCapture(const ShareableContent &content, const CaptureChoices &choices);
// A capture of the window the picker chose; fails with "Select one window in
// the window picker." when the picker gave no window.
Result<CaptureConfiguration> windowCapture(const CaptureWindow &window, const CaptureChoices &choices);

// The codec of a segment: H.264 up to 1920 pixels on the larger side, above
// that HEVC when offered.
VideoCodec chooseCodec(int width, int height, const QList<VideoCodec> &offered);

// ---- Status texts ------------------------------------------------------------

// Whole seconds as "%02d:%02d" of minutes and seconds (100:00 past 99 minutes).
QString recordingClock(long long seconds);
// The recorded time, with " · " and the looked-up "%@ left" when an automatic
// stop is set (never below 00:00 left).
QString recordingTime(long long elapsed, int autoStopLimit);
// The status line sent to `changed`: "● Recording ", the time, the sound,
// the camera note, the stop-shortcut note.
QString recordingStatusLine(const QString &time, bool recordsMicrophone, bool recordsSystemAudio,
                            const std::optional<QString> &cameraNote, bool globalStopAvailable);
// The indicator's text while recording.
QString recordingIndicatorText(const QString &time, const std::optional<QString> &cameraNote);
// The countdown's status text ("3 seconds until recording · Stop: Double-press
// Esc") and the indicator's.
QString countdownStatus(int seconds, RecordingStopKey stopKey);
QString countdownIndicatorText(int seconds);
// The indicator's text while paused, with the recorded total.
QString pausedIndicatorText(MediaTicks recorded);

// ---- Timing ------------------------------------------------------------------

// What every segment loses at its end, and what the automatic stop adds to its
// deadline to make up for it: 0.08 s.
inline constexpr double segmentEndAllowance = 0.08;
// A segment of this length or less is thrown away: 0.1 s.
inline constexpr MediaTicks shortestKeptSegment = 6000;

// When the automatic stop comes for a segment that started at `startedAt`,
// with `recorded` already kept in earlier segments; none without a limit.
std::optional<double> autoStopDeadline(double startedAt, int autoStopLimit, MediaTicks recorded);

// The kept length of a finished segment: from its start (0 when it never
// reported one) to its cut point (the stop, or `now` when it ended by
// itself), less 0.08 s, never below 0 and never longer than its raw file.
MediaTicks trimmedDuration(std::optional<double> cutoffAt, double now, std::optional<double> startedAt,
                           MediaTicks rawDuration);

// A kept segment's length as it is joined: the nearest whole number of
// frames at `fps`, never longer than `limit` (its raw file). Segments joined
// one after another then keep every frame of the picture 1/fps s long, and
// the joined file its constant rate.
MediaTicks onFrameGrid(MediaTicks length, int fps, MediaTicks limit);

// ---- Joining -----------------------------------------------------------------

// One kept segment with what a probe found in its two files.
struct SegmentMedia {
    QString raw;
    QString video;
    MediaTicks duration = 0;
    MediaFileInfo rawInfo;
    MediaFileInfo videoInfo;
};

// The joined recording: each segment's picture from its writer file and its
// sound from its raw file, segment after segment with no gap for the pauses,
// each cut to the window 0 … duration of its segment on the raw file's
// timeline. The picture lies on that timeline where the two files' origins
// put it; without both origins, at the raw file's own video start (0 when it
// has no video). Fails with "No recorded video was available." when a writer file
// has no video track, and with "The recording is too short. Record again."
// without segments.
Result<JoinPlan> planJoin(const QList<SegmentMedia> &segments);

// Where a segment's picture begins on its raw file's timeline: the
// difference of the two files' origins, without both the raw file's own
// video start (0 when it has no video).
MediaTicks pictureOffset(const MediaFileInfo &raw, const MediaFileInfo &video);

// The length of a segment that was never finished (the program ended while
// it was recorded), on its raw file's timeline: as far as its picture plays
// (0 without a picture). Its sound may end before: a microphone that
// delivers seconds at a time, or a sound server that stalled, leaves the
// sound file that much behind the picture, and the picture recorded since
// is kept all the same, without sound.
MediaTicks playableLength(const MediaFileInfo &raw, const MediaFileInfo &video);

// How far a joined file's tracks may end from where its plan ends them: a
// frame of the picture, half a packet of the sound, with room to spare.
inline constexpr MediaTicks joinedEndAllowance = 15000;

// Whether a joined file holds what `plan` put in it, as its packets show
// (RecordingPlatform::probeWhole): a picture track and one sound track for
// each of the plan's, each ending within joinedEndAllowance of where its
// last piece ends. A joined file that the disk lost part of fails it.
bool holdsJoin(const MediaFileInfo &joined, const JoinPlan &plan);

// ---- Files -------------------------------------------------------------------

// The files to list after a failure: the distinct candidates that exist, in
// plain text order.
QStringList recoveryList(const QStringList &candidates);

// Whether anything at all is at `path` (a dangling link counts).
bool pathTaken(const QString &path);

// `destination` when it is free, else the first free one of "<name>-2.mp4",
// "<name>-3.mp4", …; none when no free name was found.
std::optional<QString> freeDestination(const QString &destination,
                                       const std::function<bool(const QString &)> &taken = pathTaken);

// The hidden file beside `destination` that the join writes first:
// ".Veltrim-<UUID>.mp4".
QString joinedTemporaryPath(const QString &destination);

// Moves the joined file to `destination`, or to the next free name
// (freeDestination) when the name was taken meanwhile: `move` never
// replaces a file (it fails with domain "POSIX", EEXIST, instead), and a
// name taken between the look and the move moves on to the next one.
// Answers the name the file got; on failure `joined` is left where it is.
Result<QString> publishWithoutReplacing(const QString &joined, const QString &destination,
                                        const std::function<Result<void>(const QString &, const QString &)> &move,
                                        const std::function<bool(const QString &)> &taken = pathTaken);

} // namespace veltrim

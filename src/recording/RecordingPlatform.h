#pragma once

// Everything the screen recorder needs of the machine, behind one interface,
// so that DemoRecorder runs headless in tests (tests/recording has a fake of
// all of it) and the X11, PulseAudio and FFmpeg back ends stay thin adapters.
//
//   DemoRecorder recorder(std::make_unique<MyRecordingPlatform>());
//   recorder.changed = [](const QString &status) { ... };
//   recorder.completed = [](const std::optional<QUrl> &file, const std::optional<QString> &error) { ... };
//   recorder.start(request);
//
// One recording, as the recorder drives it:
//   makeStream(configuration)                  the capture, not running yet
//   makeRecordingOutput(...) / makeVideoWriter(...)
//   stream.addScreenOutput(writer)             frames go to writer.appendScreenFrame()
//   stream.addRecordingOutput(output)          sound goes to the raw file
//   stream.prepareCapture(done)                capture, encoder and sound run; nothing recorded
//   ... the countdown
//   stream.startCapture(done)                  the files begin; output.started(t) follows
//   ... pause: removeRecordingOutput + removeScreenOutput, output.finished()
//   ... resume: a new output and writer on the same running stream
//   stream.stopCapture(done)                   output.finished() follows
//   probe(raw) / writer.finish(duration) / probe(files) / join(plan) / moveWithoutReplacing / syncToDisk
//
// Rules every implementation keeps, and why:
// - Every call comes on the main thread, and every callback and completion
//   is delivered on the main thread, never from inside the call that started
//   the operation: the recorder sets its own state after starting an
//   operation, and an answer that overtakes it would find the wrong state.
// - Destroying an object ends its work and its callbacks: nothing is called
//   after its destructor ran. A reset drops a whole recording at once, and a
//   late report must never reach a recorder that has moved on.
// - The recorder may destroy an object (a timer, a stream, an output…) from
//   inside one of that object's own callbacks: call a callback through a
//   local copy of the std::function and touch nothing of the object after it
//   returns (for a QObject, defer its deletion).
// - Destroying never deletes a file. A recording output's and a writer's
//   file stay as written (fragmented MP4, playable up to its last fragment),
//   so that a failure can list them for recovery; only VideoWriter::discard()
//   and the recorder itself delete files.
// - Times are system-uptime seconds (CLOCK_MONOTONIC, platform/core/Clock.h);
//   media times are ticks of 1/60000 s.
// - Errors carry the text the user sees (Error::message), shown unchanged;
//   texts of our own are looked up in the display language where they are
//   made.

#include "platform/core/Result.h"
#include "camera/RecordingCameraSettings.h"
#include "recording/RecordingCapture.h"
#include "recording/RecordingMedia.h"
#include "recording/RecordingTypes.h"
#include "recording/ScreenFrame.h"
#include "recording/StopKeyMatcher.h"

#include <QImage>
#include <QList>
#include <QString>

#include <functional>
#include <memory>
#include <optional>

namespace veltrim {

class RecordingPlatform
{
public:
    template <typename T>
    using Done = std::function<void(Result<T>)>;

    // The error domain and code with which a capture call answers when the
    // display server does not let this program read the screen (an untrusted
    // X client); the recorder shows its own text for it.
    static constexpr const char *captureErrorDomain = "VeltrimRecording";
    static constexpr int captureNotAllowed = 103;

    // ---- Clock and timers -------------------------------------------------

    // A pending timer; destroying it cancels it.
    class Timer
    {
    public:
        virtual ~Timer() = default;
    };

    // ---- Capture ----------------------------------------------------------

    class Output;
    class VideoWriter;

    // The capture of one recording: screen frames from the capture source,
    // and the sound sources (microphone, system sound) whose raw file the
    // attached recording output writes. Made for one configuration; nothing
    // is recorded until startCapture(), but the sound may be opened at once,
    // so that it holds what players have already mixed ahead for the
    // speakers when the first segment begins. Destroying it stops the
    // capture.
    class Stream
    {
    public:
        virtual ~Stream() = default;

        // The capture broke on its own (the display or the recorded window
        // went away, the screen could no longer be read). Not called after
        // stopCapture() has completed.
        std::function<void(const Error &)> stoppedWithError;

        // Starts capturing without recording: the screen is captured, the
        // attached screen output's encoder warms up on its frames and the
        // attached recording output's sound streams start, so that the files
        // begin with everything in its stride. `done` once frames flow (or
        // with why not).
        virtual void prepareCapture(Done<void> done) = 0;
        // Starts capturing when it was not prepared, and begins the attached
        // outputs' files at the capture's next tick (the time the output's
        // started() reports); `done` once they begin (or with why not).
        virtual void startCapture(Done<void> done) = 0;
        // Stops capturing; an attached recording output then finishes its
        // file and reports finished(). `done` once stopped.
        virtual void stopCapture(Done<void> done) = 0;

        // From now on every frame goes to writer.appendScreenFrame() (on the
        // capture thread); after removeScreenOutput() returns, no frame
        // reaches it.
        virtual Result<void> addScreenOutput(VideoWriter &writer) = 0;
        virtual Result<void> removeScreenOutput(VideoWriter &writer) = 0;
        // The output starts writing when the stream records: as soon as its
        // sound streams run when the stream already records (a resume), else
        // with startCapture(); the screen output's file begins with it.
        // Removing it ends its file: it reports finished() once the file is
        // complete.
        virtual Result<void> addRecordingOutput(Output &output) = 0;
        virtual Result<void> removeRecordingOutput(Output &output) = 0;

        // Display and region mode: the program's windows that stay in the
        // picture from now on, by number, in place of the configuration's
        // `keptWindowIDs` (the effect or zoom panels were made anew). A
        // kept window shows whenever it is mapped. Window mode: nothing.
        virtual void setKeptWindows(const QList<quint32> &windowIDs) = 0;
    };

    struct OutputSettings {
        // The folder of the segment files; the output names its own file
        // "Veltrim-<UUID>.mp4" in it, made exclusively with mode 0600.
        QString folder;
        // The microphone's source (none: the default source), and whether
        // the system sound is mixed in.
        std::optional<QString> microphoneID;
        bool systemAudio = false;
    };

    // The raw file of one segment: the sound the stream captures (the
    // microphone, mixed with the system sound when that is on, as ONE AAC
    // track at 48 kHz stereo; sound placed at the moment it was captured,
    // however late it arrives, and silence only for sound that never
    // arrives, so the file lasts as long as the capture), as a fragmented
    // MP4 that records the uptime of its time zero.
    class Output
    {
    public:
        virtual ~Output() = default;
        virtual QString path() const = 0;

        // The file began; `startTime` is the uptime its time zero stands for.
        std::function<void(double startTime)> started;
        // The file is complete (after removal from the stream or a stop).
        std::function<void()> finished;
        // The file could not go on (the sound server went away, the disk is
        // full); what was written stays.
        std::function<void(const Error &)> failed;
    };

    struct VideoWriterSettings {
        int width = 2; // pixels, even
        int height = 2;
        int fps = 30;
        VideoCodec codec = VideoCodec::h264;
        // The camera inset, drawn into every frame; none without one.
        std::optional<RecordingCameraSettings> camera;
        // The camera's latest picture or none; called on the capture's
        // thread as each frame arrives.
        std::function<std::optional<QImage>()> cameraImage;
        // The folder of the segment files; the writer names its own file
        // "Veltrim-Video-<UUID>.mp4" in it.
        QString folder;
    };

    // The writer of one segment's composed picture (screen and camera inset)
    // into a video-only fragmented MP4 whose time zero is its first frame
    // (the file records that frame's uptime).
    class VideoWriter
    {
    public:
        virtual ~VideoWriter() = default;
        virtual QString path() const = 0;

        // The first encoder or file failure, reported at once (the writer
        // takes no more frames); finish() then fails with the same text.
        std::function<void(const Error &)> failed;

        // A frame from the stream, on the capture thread. Never blocks: the
        // frame is queued for the encoder thread, or dropped and counted
        // when the queue is full. The file has a frame for every tick of
        // the capture (a constant rate): a tick without a new picture
        // repeats the one before.
        virtual void appendScreenFrame(ScreenFrame frame) = 0;
        // Stops composing camera-inset frames; returns at once.
        virtual void stopCameraFrames() = 0;
        // Ends the file at first frame + `duration` (the last frame repeated
        // up to it when needed); `done` with the complete file's path.
        virtual void finish(MediaTicks duration, Done<QString> done) = 0;
        // Stops writing and deletes the file (a missing file is no error).
        virtual void discard(std::function<void()> done) = 0;
    };

    // The camera of one segment.
    class Camera
    {
    public:
        virtual ~Camera() = default;
        // Starts the camera (none: the default one) and completes once a
        // picture younger than 1 s has arrived, or fails with the camera's
        // text (no such camera, could not start, no video within 3 s).
        virtual void start(const std::optional<QString> &deviceID, Done<void> done) = 0;
        // Stops the camera; returns at once.
        virtual void stop() = 0;
        // The latest picture when it is younger than 1 s, else none. Called
        // from any thread.
        virtual std::optional<QImage> latestImage() const = 0;
    };

    // ---- Around the recording -------------------------------------------

    // A monitor of key presses; destroying it removes it.
    class KeyMonitor
    {
    public:
        virtual ~KeyMonitor() = default;
    };

    // Where a key monitor sees presses: in every program (raw key events on
    // the root window), or only in the program's own windows.
    enum class KeyScope { everywhere, ownWindows };

    // The 200×200 countdown panel, centred on the recorded display,
    // click-through, never in the recording. Destroying it closes it.
    class CountdownPanel
    {
    public:
        virtual ~CountdownPanel() = default;
        // Shows `seconds` and brings the panel to the front.
        virtual void show(int seconds) = 0;
    };

    // The floating recording indicator with its Stop and Pause/Resume
    // buttons, one bar per screen, never in the recording.
    class Indicator
    {
    public:
        virtual ~Indicator() = default;
        std::function<void()> stopRequested;
        std::function<void()> pauseRequested;
        // `text` is shown as passed; the button titles are English and looked
        // up by the indicator; no pause title hides that button.
        virtual void show(const QString &text, const QString &buttonTitle,
                          const std::optional<QString> &pauseTitle) = 0;
        // Closes every bar; safe when none is shown.
        virtual void close() = 0;
    };

    virtual ~RecordingPlatform() = default;

    // Clock: system uptime now, and timers on the main thread. A repeating
    // timer fires every `seconds` until destroyed; 0 fires as soon as the
    // main thread is free.
    virtual double now() = 0;
    virtual std::unique_ptr<Timer> startTimer(double seconds, bool repeating, std::function<void()> fire) = 0;

    // Microphone. Whether the permission question is still open (there is
    // none on Linux: false), the permission itself, and whether the source
    // (none: the default source) is there now.
    virtual bool microphonePermissionUndecided() = 0;
    virtual void confirmMicrophonePermission(Done<void> done) = 0;
    virtual void findMicrophone(const std::optional<QString> &microphoneID, std::function<void(bool found)> done) = 0;

    // Camera: the permission (on Linux, access to the device node), and a new
    // camera object per segment.
    virtual void confirmCameraPermission(Done<void> done) = 0;
    virtual std::unique_ptr<Camera> makeCamera(bool blurBackground) = 0;

    // The displays and the program's own windows on screen now.
    virtual void shareableContent(Done<ShareableContent> done) = 0;
    // The window picker: offers only other programs' ordinary windows, one to
    // choose. Completes with the chosen window, with none when the user
    // cancelled, or with why it could not open.
    virtual void chooseWindow(Done<std::optional<CaptureWindow>> done) = 0;
    // Closes the picker; a pending choice ends without calling its `done`.
    virtual void endWindowChoice() = 0;

    virtual Result<std::unique_ptr<Stream>> makeStream(const CaptureConfiguration &configuration) = 0;
    // The private folder of segment files (in the user's cache directory,
    // mode 0700), made when missing.
    virtual Result<QString> segmentFolder() = 0;
    // The codecs the video writer can encode in real time at this size.
    virtual QList<VideoCodec> availableVideoCodecs(int width, int height, int fps) = 0;
    virtual Result<std::unique_ptr<Output>> makeRecordingOutput(const OutputSettings &settings) = 0;
    virtual Result<std::unique_ptr<VideoWriter>> makeVideoWriter(const VideoWriterSettings &settings) = 0;

    // Stop keys: a monitor calling `pressed` for every key press it sees;
    // null when it cannot be installed. Each press reaches `pressed` once.
    virtual std::unique_ptr<KeyMonitor> installKeyMonitor(KeyScope scope,
                                                          std::function<void(const KeyPress &)> pressed) = 0;
    // The countdown panel on the display (none: the primary screen).
    virtual std::unique_ptr<CountdownPanel> makeCountdownPanel(std::optional<quint32> displayID) = 0;
    virtual std::unique_ptr<Indicator> makeIndicator() = 0;

    // Media files. probe() reads a file's duration, tracks and recorded
    // origin; a duration it cannot tell is an error, never zero.
    // probeWhole() reads the file to its end and answers the ranges its
    // packets hold, whatever its index claims. join() copies the planned
    // pieces (no re-encoding) into `output`, the new, empty file the caller
    // made and marked (RecordingSegmentFiles::createJoined), as one MP4 with
    // its index at the front, and fails clearly when the segments' codec
    // settings differ. moveWithoutReplacing() renames within a folder and
    // fails, touching nothing, when `to` exists: Error domain "POSIX", code
    // EEXIST.
    // syncToDisk() makes the file at `path` and its folder's entry for it
    // reach the disk, off the main thread.
    virtual void probe(const QString &path, Done<MediaFileInfo> done) = 0;
    virtual void probeWhole(const QString &path, Done<MediaFileInfo> done) = 0;
    virtual void join(const JoinPlan &plan, const QString &output, Done<void> done) = 0;
    virtual Result<void> moveWithoutReplacing(const QString &from, const QString &to) = 0;
    virtual void syncToDisk(const QString &path, Done<void> done) = 0;
};

} // namespace veltrim

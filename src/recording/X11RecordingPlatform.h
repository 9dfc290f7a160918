#pragma once

// The recorder's machine on an X11 desktop with PulseAudio: the screen
// capture (ScreenCaptureSource) and the recording's sound
// (RecordingSoundSource, opened with the stream, before the countdown, and
// kept through every pause), the sound file of each segment
// (RecordingSoundWriter), the picture of each segment (RecordingVideoWriter
// with the camera inset), the camera (RecordingCamera), the stop keys
// (GlobalKeyMonitor), the countdown panel, the monitors, the segment folder,
// and the probe, join and final move of the media files.
//
//   DemoRecorder recorder(std::make_unique<X11RecordingPlatform>());
//
//   X11RecordingPlatform::Parts parts;           // or other parts (tests)
//   parts.makeIndicator = [] { return std::make_unique<MyIndicator>(); };
//   parts.chooseWindow = [](X11RecordingPlatform::WindowChoice chosen) { chosen(std::optional(windowID)); };
//   parts.endWindowChoice = [] {};
//   parts.soundServer = "unix:/run/…/native";
//   DemoRecorder recorder(std::make_unique<X11RecordingPlatform>(std::move(parts)));
//
// By default the indicator is RecordingIndicator and a window is chosen in
// the WindowPicker; a test may hand in its own.
//
// How a segment's picture and sound are laid side by side: the writer of a
// segment gets screen frames only from the moment the segment's sound file
// has started (its time 0 is known then). The join copies whole packets and
// starts a picture at a key frame, so a picture that began before the sound
// would lose its first second; begun after, the join places it exactly by
// the uptimes both files record.
//
// Everything here runs on the main thread; the capture, the encoders, the
// sound server and the media jobs work on threads of their own and answer
// on the main thread.

#include "recording/RecordingPlatform.h"

#include <QObject>

#include <functional>
#include <memory>
#include <optional>

namespace veltrim {

class RecordingMediaJobs;
class PulseSoundCapture;
class WindowPicker;
struct FinishingWriters;

class X11RecordingPlatform : public RecordingPlatform
{
public:
    // A window chosen to be recorded (its X window id), none when the user
    // cancelled, or why the choice could not be made.
    using WindowChoice = std::function<void(Result<std::optional<quint32>>)>;

    struct Parts {
        // The recording indicator; none: RecordingIndicator.
        std::function<std::unique_ptr<Indicator>()> makeIndicator;
        // Offers the other programs' windows and answers once with the chosen
        // one; `endWindowChoice` closes an open choice without an answer.
        // None: the WindowPicker.
        std::function<void(WindowChoice chosen)> chooseWindow;
        std::function<void()> endWindowChoice;
        // A PulseAudio server address; empty: the user's own server.
        QString soundServer;
    };

    explicit X11RecordingPlatform(Parts parts = {});
    ~X11RecordingPlatform() override;

    // Whether this display can be recorded at all (an X11 display).
    static bool available();

    // The window's size as a capture target, or none when it does not exist.
    static std::optional<CaptureWindow> captureWindow(quint32 windowID);

    double now() override;
    std::unique_ptr<Timer> startTimer(double seconds, bool repeating, std::function<void()> fire) override;

    bool microphonePermissionUndecided() override;
    void confirmMicrophonePermission(Done<void> done) override;
    void findMicrophone(const std::optional<QString> &microphoneID, std::function<void(bool found)> done) override;

    void confirmCameraPermission(Done<void> done) override;
    std::unique_ptr<Camera> makeCamera(bool blurBackground) override;

    void shareableContent(Done<ShareableContent> done) override;
    void chooseWindow(Done<std::optional<CaptureWindow>> done) override;
    void endWindowChoice() override;

    Result<std::unique_ptr<Stream>> makeStream(const CaptureConfiguration &configuration) override;
    Result<QString> segmentFolder() override;
    QList<VideoCodec> availableVideoCodecs(int width, int height, int fps) override;
    Result<std::unique_ptr<Output>> makeRecordingOutput(const OutputSettings &settings) override;
    Result<std::unique_ptr<VideoWriter>> makeVideoWriter(const VideoWriterSettings &settings) override;

    std::unique_ptr<KeyMonitor> installKeyMonitor(KeyScope scope,
                                                  std::function<void(const KeyPress &)> pressed) override;
    std::unique_ptr<CountdownPanel> makeCountdownPanel(std::optional<quint32> displayID) override;
    std::unique_ptr<Indicator> makeIndicator() override;

    void probe(const QString &path, Done<MediaFileInfo> done) override;
    void join(const JoinPlan &plan, const QString &output, Done<void> done) override;
    Result<void> moveWithoutReplacing(const QString &from, const QString &to) override;
    void probeWhole(const QString &path, Done<MediaFileInfo> done) override;
    void syncToDisk(const QString &path, Done<void> done) override;

private:
    // Runs `work` on the main thread once the current call has returned;
    // dropped when the platform is gone by then.
    void later(std::function<void()> work);

    Parts m_parts;
    // Queued answers run in its thread (the main thread) and die with it.
    std::unique_ptr<QObject> m_context;
    std::unique_ptr<RecordingMediaJobs> m_jobs;
    std::unique_ptr<WindowPicker> m_picker;
    // Segment writers let go of while writing, completing their files.
    std::shared_ptr<FinishingWriters> m_finishing;
    // Microphone checks under way, each until it has answered.
    std::vector<std::unique_ptr<PulseSoundCapture>> m_checks;
    quint64 m_windowSerial = 0;
    quint64 m_windowChoice = 0; // the window choice that may still answer; 0: none
};

} // namespace veltrim

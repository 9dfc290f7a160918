#pragma once

// The controller of a screen recording: one per program, kept for the whole
// run. It takes a recording through its phases, reports every step as an
// English status text and the outcome exactly once per accepted start.
//
//   DemoRecorder recorder(std::move(platform));
//   recorder.changed = [](const QString &status) { label->setText(AppLanguage::text(status)); };
//   recorder.completed = [](const std::optional<QUrl> &file, const std::optional<QString> &error) {
//       // (none, none) cancelled, (file, none) saved, (none, text) failed
//   };
//   RecordingRequest request;
//   request.displayID = 1;
//   request.destination = QUrl::fromLocalFile(folder + "/Veltrim-Demo-….mp4");
//   recorder.start(request);
//   ...
//   recorder.togglePause();                       // pause, and later resume
//   recorder.stop(Clock::systemUptime());         // or a stop key, or the automatic stop
//
// A recording is a list of segments: every start and every resume attaches
// a new recording output (the sound) and a new video writer (the picture)
// to the one capture stream; every pause or stop finishes them, and saving
// joins the kept segments into the destination.
//
// Every asynchronous step (the start and resume tasks, output and stream
// reports, finishing, probing, joining) carries the recording's generation
// and stands down when it has changed: a reset or a new recording can never
// be moved, appended to, saved or completed by a step of an earlier one.

#include "platform/core/Result.h"
#include "camera/RecordingCameraSettings.h"
#include "recording/RecordingPlatform.h"
#include "recording/RecordingSegmentFiles.h"
#include "recording/RecordingTypes.h"
#include "recording/StopKeyMatcher.h"

#include <QFuture>
#include <QList>
#include <QPointer>
#include <QSet>
#include <QString>
#include <QUrl>
#include <QWidget>

#include <functional>
#include <memory>
#include <optional>
#include <vector>

namespace veltrim {

struct SegmentMedia;

// Everything a start needs, from the Record page's choices.
struct RecordingRequest {
    quint32 displayID = 0;                 // the display; also carries the countdown panel
    std::optional<RecordingRegion> region; // region mode only
    bool windowOnly = false;               // one window, chosen in the window picker
    QSet<quint32> overlayWindowIDs;        // the program's windows kept in the picture
    std::optional<QString> microphoneID;   // none: the default source
    RecordingResolution resolution = RecordingResolution::fullHD;
    int framesPerSecond = 30; // 30 or 60
    bool systemAudio = false;
    int seconds = 3;       // countdown
    int autoStopAfter = 0; // seconds of recorded time; 0: off
    RecordingStopKey stopKey = RecordingStopKey::doubleEscape;
    QUrl destination;                                      // the MP4 file to produce
    QPointer<QWidget> settingsWindow;                      // hidden before the countdown
    std::optional<RecordingCameraSettings> cameraSettings; // none: no camera inset
    std::optional<QFuture<void>> microphoneCleanup;        // waited for before the microphone is opened
};

class DemoRecorder
{
public:
    // Numbered 0 to 9 in this order.
    enum class Phase { idle, preparing, countdown, starting, recording, pausing, paused, resuming, stopping, saving };

    // Output size, frame rate and camera inset, fixed for the whole recording.
    struct VideoFormat {
        int width = 2;
        int height = 2;
        int fps = 30;
        std::optional<RecordingCameraSettings> camera;
    };

    // One kept piece of the recording.
    struct Segment {
        QString raw;         // the recording output's file: the sound
        QString video;       // the video writer's file: the picture
        MediaTicks duration; // the length kept after trimming
    };

    // How long a stop or pause waits for its segment to finish before the
    // recording fails with its files kept.
    static constexpr double finishWatchdogSeconds = 10;

    // Without a platform the recorder cannot capture: start() is refused.
    explicit DemoRecorder(std::unique_ptr<RecordingPlatform> platform = nullptr);
    ~DemoRecorder();
    DemoRecorder(const DemoRecorder &) = delete;
    DemoRecorder &operator=(const DemoRecorder &) = delete;

    Phase phase() const { return m_phase; }

    // Whether this recorder can capture at all: it has a machine to record
    // on. Without one the start actions stay unavailable rather than doing
    // nothing when chosen.
    bool canRecord() const { return m_platform != nullptr; }
    // Puts the recorder into a phase without running it (tests of callers).
    void setPhaseForTesting(Phase phase) { m_phase = phase; }

    // A status text (English) after each step; the receiver looks it up.
    std::function<void(const QString &)> changed;
    // The result, once per accepted start, always after the recorder is idle
    // again: (none, none) cancelled, (file, none) saved, (none, text) failed.
    std::function<void(const std::optional<QUrl> &, const std::optional<QString> &)> completed;

    // Starts a recording; only while idle (and with a platform).
    void start(const RecordingRequest &request);
    // Ends a pending start, a countdown or a recording at the given
    // system-uptime time (the cut point of the last segment).
    void stop(double at);
    // Pauses while recording, resumes while paused, else nothing.
    void togglePause();
    // Shows the indicator alone so that the user can move it; only while idle.
    void previewIndicator();
    // The program's windows that a display or region recording keeps
    // changed (the effect or zoom panels were made anew): a recording under
    // way keeps the new ones from now on. Only while busy; the next start
    // brings its own list.
    void setOverlayWindowIDs(const QSet<quint32> &windowIDs);

    // The recorder's own errors: domain "VeltrimRecording", code 1, the text
    // as given (not looked up again).
    static Error message(const QString &text);

    // State, for the owner and for checks.
    const QList<Segment> &segments() const { return m_segments; }
    std::optional<VideoFormat> format() const { return m_format; }
    std::optional<double> startedAt() const { return m_startedAt; }
    std::optional<double> cutoffAt() const { return m_cutoffAt; }
    bool stopAfterPause() const { return m_stopAfterPause; }
    bool finishing() const { return m_finishing; }
    bool globalStopAvailable() const { return m_globalStopAvailable; }
    bool recordsMicrophone() const { return m_recordsMicrophone; }
    bool recordsSystemAudio() const { return m_recordsSystemAudio; }
    int autoStopLimit() const { return m_autoStopLimit; }
    const StopKeyMatcher &matcher() const { return m_matcher; }
    std::optional<QString> temporaryPath() const { return m_temporaryURL; }
    quint64 generation() const { return m_generation; }
    // The folder of the current recording's segment files; empty when none.
    QString recordingFolder() const { return m_recordingFolder ? m_recordingFolder->path() : QString(); }
    // The machine the recorder runs on, for work on recorded files beside
    // the recorder (the recovery at start); null without one.
    RecordingPlatform *platform() const { return m_platform.get(); }
    RecordingPlatform::Indicator *indicator() const { return m_indicator.get(); }

private:
    struct Task;
    struct CameraRelay;
    using Stream = RecordingPlatform::Stream;
    using Output = RecordingPlatform::Output;
    using VideoWriter = RecordingPlatform::VideoWriter;
    using Camera = RecordingPlatform::Camera;
    using TaskPtr = std::shared_ptr<Task>;

    // A callable that runs `f` only while this recorder exists and the
    // recording that made it is still the current one.
    template <typename F>
    auto later(F f);

    void send(const QString &status);

    // Start task.
    void runStartTask(const TaskPtr &task);
    void checkMicrophone(const TaskPtr &task);
    static Error microphoneUnavailable();
    void checkCamera(const TaskPtr &task);
    void chooseTarget(const TaskPtr &task);
    void completeWindowSelection(const TaskPtr &task, Result<std::optional<CaptureWindow>> outcome);
    void buildStream(const TaskPtr &task, const CaptureConfiguration &configuration);
    void countdown(const TaskPtr &task, int seconds);
    void beginCapture(const TaskPtr &task);
    void wait(const TaskPtr &task, double seconds, std::function<void()> next);
    bool live(const TaskPtr &task) const;
    bool resumes(const TaskPtr &task);
    void cancelTask(const TaskPtr &task);
    void startFailed(const TaskPtr &task, const Error &error);

    // Segments.
    void attachSegment(const TaskPtr &task, std::function<void(Result<void>)> done);
    void attachOutputs(const TaskPtr &task, const std::function<void(Result<void>)> &done);
    void releaseCamera(bool stop);
    void retireWriter(std::unique_ptr<VideoWriter> writer, std::function<void()> then = {});
    void recordingOutputDidStartRecording(quint64 segment, double startTime);
    void finishSegment(quint64 segment);
    void finishProbed(quint64 segment, bool wasPausing, const MediaFileInfo &raw);
    void segmentFinished(bool wasPausing);
    void recordingOutputDidFail(quint64 segment, const Error &error);
    void videoWriterDidFail(quint64 segment, const Error &error);
    void streamDidStop(const Error &error);
    void failurePath(const QString &text);
    // The words for a failure of writing a segment or the joined file: a full
    // disk names the folder that has no room left.
    // A system error about an internal file names the user's file instead.
    static QString writingFailure(const Error &error, const QString &folder, const QString &userFile = {});
    // The record of the current recording's folder, updated and written.
    // The folder that holds the recordings' folders (a full disk names it).
    QString segmentsFolder() const;
    void noteSegment(const QString &raw, const QString &video);
    void noteKept(const QString &raw, std::optional<MediaTicks> duration);
    // The recording's folder is let go: removed when none of its segment
    // files is left, else kept (with its files) for recovery.
    void releaseRecordingFolder();

    // Stop keys.
    void installStopKeys(RecordingStopKey stopKey);
    void handleKey(const KeyPress &press);
    void removeKeys();

    // Status and automatic stop.
    void scheduleAutoStop(double startedAt);
    void updateRecordingStatus(long long elapsed);
    void statusTick();
    MediaTicks recordedTicks() const;
    void stopTimers();
    void startWatchdog();
    void watchdogFired();

    // Stop, pause, resume and saving.
    void pause();
    void resume();
    void showPaused();
    void beginSaving();
    void savePausedRecording();
    void saveSegments(const QUrl &destination);
    void probeSegment(const QString &destination, const std::shared_ptr<QList<SegmentMedia>> &media, qsizetype index);
    void join(const QString &destination, const QList<SegmentMedia> &media);
    void publish(const QString &joined, const QString &destination);
    void removeSegmentFiles();

    // Failure and reset.
    void reset();
    void fail(const QString &text);

    // The platform outlives everything it made.
    std::unique_ptr<RecordingPlatform> m_platform;
    std::shared_ptr<int> m_life = std::make_shared<int>(0);
    quint64 m_generation = 0;
    quint64 m_segmentSerial = 0;

    Phase m_phase = Phase::idle;
    std::unique_ptr<Stream> m_stream;
    std::unique_ptr<Output> m_recordingOutput;
    std::unique_ptr<VideoWriter> m_videoWriter;
    quint64 m_segment = 0; // serial of the segment whose output and writer are current
    std::unique_ptr<Camera> m_camera;
    std::shared_ptr<CameraRelay> m_cameraRelay;
    std::optional<QString> m_temporaryURL;
    // The folder of this recording's segment files, marked in use.
    std::unique_ptr<RecordingSegmentFiles::RecordingFolder> m_recordingFolder;
    std::optional<QUrl> m_destinationURL;
    std::optional<VideoFormat> m_format;
    QList<Segment> m_segments;
    bool m_stopAfterPause = false;
    std::unique_ptr<RecordingPlatform::KeyMonitor> m_keys;
    StopKeyMatcher m_matcher;
    std::unique_ptr<RecordingPlatform::CountdownPanel> m_countdownPanel;
    std::optional<double> m_startedAt;
    std::optional<double> m_cutoffAt;
    TaskPtr m_startTask;
    std::unique_ptr<RecordingPlatform::Timer> m_statusTimer;
    int m_autoStopLimit = 0;
    std::unique_ptr<RecordingPlatform::Timer> m_autoStopTimer;
    std::unique_ptr<RecordingPlatform::Timer> m_watchdog;
    std::optional<QString> m_captureError;
    bool m_finishing = false;
    std::unique_ptr<RecordingPlatform::Indicator> m_indicator;
    bool m_globalStopAvailable = false;
    bool m_recordsSystemAudio = false;
    bool m_recordsMicrophone = false;
    // The microphone of every segment's recording output (none: the default).
    std::optional<QString> m_microphoneID;
    // The program's windows the current recording keeps (display and region).
    QSet<quint32> m_overlayWindowIDs;
    bool m_windowOnly = false;
    bool m_windowSelectionPending = false;
    // Writers being discarded: kept alive until their discard is done.
    std::vector<std::unique_ptr<VideoWriter>> m_discarding;
};

} // namespace veltrim

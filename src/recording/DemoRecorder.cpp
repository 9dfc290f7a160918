#include "recording/DemoRecorder.h"

#include "common/AppLanguage.h"
#include "common/FileProblems.h"
#include "recording/RecordingLog.h"
#include "recording/RecordingRules.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QFutureWatcher>

#include <algorithm>
#include <cerrno>
#include <mutex>

namespace veltrim {

// The start task or the resume task: an asynchronous run of steps on the main
// thread. `stop()` cancels it: a wait that may be cut short (the countdown,
// the pause before capture, the window choice, the camera start) ends at
// once through `interrupt`; every other wait runs to its end, and the task
// leaves at its next step.
struct DemoRecorder::Task {
    RecordingRequest request;
    bool resume = false;
    bool cancelled = false;
    bool ended = false;
    std::function<void()> interrupt;
    std::unique_ptr<RecordingPlatform::Timer> wait;
    std::unique_ptr<QFutureWatcher<void>> cleanup;
};

// The writer asks for camera pictures on the capture's thread. It reaches the
// segment's camera through this relay, which the recorder empties (under the
// lock) before it lets the camera go, so a camera is never used or destroyed
// off the main thread.
struct DemoRecorder::CameraRelay {
    std::mutex mutex;
    RecordingPlatform::Camera *camera = nullptr;

    std::optional<QImage> image()
    {
        const std::lock_guard lock(mutex);
        return camera ? camera->latestImage() : std::nullopt;
    }
    void set(RecordingPlatform::Camera *to)
    {
        const std::lock_guard lock(mutex);
        camera = to;
    }
};

template <typename F>
auto DemoRecorder::later(F f)
{
    return
        [this, life = std::weak_ptr<int>(m_life), generation = m_generation, f = std::move(f)](auto &&...args) mutable {
            if (life.expired() || generation != m_generation)
                return;
            f(std::forward<decltype(args)>(args)...);
        };
}

DemoRecorder::DemoRecorder(std::unique_ptr<RecordingPlatform> platform)
    : m_platform(std::move(platform))
{
    if (m_platform)
        m_indicator = m_platform->makeIndicator();
}

DemoRecorder::~DemoRecorder()
{
    // Nothing the platform still holds may call back into a recorder that is
    // going away; then the platform's objects go before the platform.
    m_life.reset();
    m_startTask.reset();
    m_statusTimer.reset();
    m_autoStopTimer.reset();
    m_watchdog.reset();
    m_keys.reset();
    m_countdownPanel.reset();
    if (m_cameraRelay)
        m_cameraRelay->set(nullptr);
    m_videoWriter.reset();
    m_recordingOutput.reset();
    m_stream.reset();
    m_camera.reset();
    m_discarding.clear();
    m_indicator.reset();
}

Error DemoRecorder::message(const QString &text)
{
    return recordingError(text);
}

void DemoRecorder::send(const QString &status)
{
    if (const auto receiver = changed)
        receiver(status);
}

// ===== Start ==================================================================

void DemoRecorder::start(const RecordingRequest &request)
{
    if (m_phase != Phase::idle)
        return;
    if (!m_platform) {
        qCWarning(lcRecording) << "start refused: this build has no screen capture";
        return;
    }
    ++m_generation;
    m_phase = Phase::preparing;
    m_destinationURL = request.destination;
    m_autoStopLimit = request.autoStopAfter;
    m_recordsMicrophone = true;
    m_recordsSystemAudio = request.systemAudio;
    m_microphoneID = request.microphoneID;
    m_overlayWindowIDs = request.overlayWindowIDs;
    m_windowOnly = request.windowOnly;
    auto task = std::make_shared<Task>();
    task->request = request;
    m_startTask = task;
    send(QStringLiteral("Checking permissions and capture target…"));
    // The task runs once the caller has returned.
    if (live(task))
        task->wait = m_platform->startTimer(0, false, later([this, weak = std::weak_ptr<Task>(task)] {
                                                if (const TaskPtr task = weak.lock(); task && live(task))
                                                    runStartTask(task);
                                            }));
}

bool DemoRecorder::live(const TaskPtr &task) const
{
    return task && task == m_startTask && !task->ended;
}

// After every wait: the task goes on only while it is current and not
// cancelled; a cancelled one leaves here through the cancellation path.
bool DemoRecorder::resumes(const TaskPtr &task)
{
    if (!live(task))
        return false;
    if (task->cancelled) {
        cancelTask(task);
        return false;
    }
    return true;
}

void DemoRecorder::runStartTask(const TaskPtr &task)
{
    const auto &cleanup = task->request.microphoneCleanup;
    if (cleanup && !cleanup->isFinished()) {
        // The microphone test must have let the microphone go first.
        task->cleanup = std::make_unique<QFutureWatcher<void>>();
        QObject::connect(task->cleanup.get(), &QFutureWatcherBase::finished, task->cleanup.get(),
                         later([this, weak = std::weak_ptr<Task>(task)] {
                             if (const TaskPtr task = weak.lock(); task && resumes(task))
                                 checkMicrophone(task);
                         }));
        task->cleanup->setFuture(*cleanup);
        return;
    }
    if (resumes(task))
        checkMicrophone(task);
}

void DemoRecorder::checkMicrophone(const TaskPtr &task)
{
    if (m_platform->microphonePermissionUndecided())
        send(QStringLiteral("Waiting for microphone permission…"));
    if (!live(task))
        return;
    const std::weak_ptr<Task> weak = task;
    m_platform->confirmMicrophonePermission(later([this, weak](Result<void> allowed) {
        const TaskPtr task = weak.lock();
        if (!task || !live(task))
            return;
        if (!allowed)
            return startFailed(task, allowed.error());
        if (!resumes(task))
            return;
        m_platform->findMicrophone(task->request.microphoneID, later([this, weak](bool found) {
                                       const TaskPtr task = weak.lock();
                                       if (!task || !live(task))
                                           return;
                                       if (!found)
                                           return startFailed(task, microphoneUnavailable());
                                       if (resumes(task))
                                           checkCamera(task);
                                   }));
    }));
}

Error DemoRecorder::microphoneUnavailable()
{
    const QString text =
        AppLanguage::text("The selected microphone is unavailable. Check its connection and select it again.");
    return Error{QStringLiteral("VeltrimMicrophone"), 1, text};
}

void DemoRecorder::checkCamera(const TaskPtr &task)
{
    if (!task->request.cameraSettings)
        return chooseTarget(task);
    send(QStringLiteral("Checking camera permission…"));
    if (!live(task))
        return;
    m_platform->confirmCameraPermission(later([this, weak = std::weak_ptr<Task>(task)](Result<void> allowed) {
        const TaskPtr task = weak.lock();
        if (!task || !live(task))
            return;
        if (!allowed)
            return startFailed(task, allowed.error());
        if (resumes(task))
            chooseTarget(task);
    }));
}

void DemoRecorder::chooseTarget(const TaskPtr &task)
{
    send(QStringLiteral("Checking screen recording permission and capture target…"));
    if (!live(task))
        return;
    if (m_indicator) {
        const std::weak_ptr<int> life = m_life;
        m_indicator->stopRequested = [this, life] {
            if (!life.expired() && m_platform)
                stop(m_platform->now());
        };
        m_indicator->pauseRequested = [this, life] {
            if (!life.expired())
                togglePause();
        };
    }

    const std::weak_ptr<Task> weak = task;
    if (task->request.windowOnly) {
        send(QStringLiteral("Choose one window in the window picker."));
        if (!live(task))
            return;
        m_windowSelectionPending = true;
        // A stop while the picker is open ends the choice as a cancellation.
        task->interrupt = [this, weak] {
            if (const TaskPtr task = weak.lock())
                completeWindowSelection(task, std::optional<CaptureWindow>());
        };
        m_platform->chooseWindow(later([this, weak](Result<std::optional<CaptureWindow>> outcome) {
            if (const TaskPtr task = weak.lock(); task && live(task))
                completeWindowSelection(task, std::move(outcome));
        }));
        return;
    }

    if (m_indicator)
        m_indicator->show(QStringLiteral("● Preparing recording"), QStringLiteral("Stop"), std::nullopt);
    m_platform->shareableContent(later([this, weak](Result<ShareableContent> content) {
        const TaskPtr task = weak.lock();
        if (!task || !live(task))
            return;
        if (!content)
            return startFailed(task, content.error());
        if (!resumes(task))
            return;
        // The panels as they are now: they may have been made anew since
        // the start was asked for.
        const RecordingRequest &r = task->request;
        const CaptureChoices choices{r.displayID,  r.region,          m_overlayWindowIDs, r.microphoneID,
                                     r.resolution, r.framesPerSecond, r.systemAudio};
        Result<CaptureConfiguration> configuration = displayCapture(*content, choices);
        if (!configuration)
            return startFailed(task, configuration.error());
        buildStream(task, *configuration);
    }));
}

// The one end of a window choice, however many reports arrive.
void DemoRecorder::completeWindowSelection(const TaskPtr &task, Result<std::optional<CaptureWindow>> outcome)
{
    if (!m_windowSelectionPending)
        return;
    m_windowSelectionPending = false;
    task->interrupt = nullptr;
    if (!outcome || !*outcome)
        m_platform->endWindowChoice();
    if (!outcome)
        return startFailed(task, outcome.error());
    if (!*outcome) {
        task->cancelled = true;
        return cancelTask(task);
    }
    if (!resumes(task))
        return;
    const RecordingRequest &r = task->request;
    const CaptureChoices choices{r.displayID,  std::nullopt,      r.overlayWindowIDs, r.microphoneID,
                                 r.resolution, r.framesPerSecond, r.systemAudio};
    Result<CaptureConfiguration> configuration = windowCapture(**outcome, choices);
    if (!configuration)
        return startFailed(task, configuration.error());
    buildStream(task, *configuration);
}

void DemoRecorder::buildStream(const TaskPtr &task, const CaptureConfiguration &configuration)
{
    Result<std::unique_ptr<Stream>> stream = m_platform->makeStream(configuration);
    if (!stream)
        return startFailed(task, stream.error());
    m_stream = std::move(*stream);
    m_stream->stoppedWithError = later([this](const Error &error) { streamDidStop(error); });
    m_format = VideoFormat{configuration.width, configuration.height, configuration.framesPerSecond,
                           task->request.cameraSettings};

    attachSegment(task, [this, weak = std::weak_ptr<Task>(task)](Result<void> attached) {
        const TaskPtr task = weak.lock();
        if (!task || !live(task))
            return;
        if (!attached)
            return startFailed(task, attached.error());
        // Capture, encoder and sound streams start now and run through the
        // countdown, so that the file's first frame is the first tick after
        // it and its first seconds are as complete as the rest.
        m_stream->prepareCapture(later([this, weak](Result<void> prepared) {
            const TaskPtr task = weak.lock();
            if (!task || !live(task))
                return;
            if (!prepared)
                return startFailed(task, prepared.error());
            if (!resumes(task))
                return;
            installStopKeys(task->request.stopKey);
            if (task->request.settingsWindow)
                task->request.settingsWindow->hide();
            m_phase = Phase::countdown;
            countdown(task, task->request.seconds);
        }));
    });
}

void DemoRecorder::countdown(const TaskPtr &task, int seconds)
{
    if (seconds < 1) {
        m_countdownPanel.reset();
        return wait(task, 0.18, [this, weak = std::weak_ptr<Task>(task)] {
            if (const TaskPtr task = weak.lock())
                beginCapture(task);
        });
    }
    if (!m_countdownPanel) {
        const RecordingRequest &r = task->request;
        m_countdownPanel = m_platform->makeCountdownPanel(r.windowOnly ? std::nullopt : std::optional(r.displayID));
    }
    if (m_countdownPanel)
        m_countdownPanel->show(seconds);
    if (m_indicator)
        m_indicator->show(countdownIndicatorText(seconds), QStringLiteral("Stop"), std::nullopt);
    send(countdownStatus(seconds, task->request.stopKey));
    if (!live(task))
        return;
    wait(task, 1.0, [this, weak = std::weak_ptr<Task>(task), seconds] {
        if (const TaskPtr task = weak.lock())
            countdown(task, seconds - 1);
    });
}

// A fixed wait of the start task; a stop ends it at once.
void DemoRecorder::wait(const TaskPtr &task, double seconds, std::function<void()> next)
{
    const std::weak_ptr<Task> weak = task;
    task->interrupt = [this, weak] {
        if (const TaskPtr task = weak.lock()) {
            task->wait.reset();
            cancelTask(task);
        }
    };
    task->wait = m_platform->startTimer(seconds, false, later([this, weak, next = std::move(next)] {
                                            const TaskPtr task = weak.lock();
                                            if (!task || !live(task))
                                                return;
                                            task->interrupt = nullptr;
                                            if (resumes(task))
                                                next();
                                        }));
}

void DemoRecorder::beginCapture(const TaskPtr &task)
{
    if (m_camera && !m_camera->latestImage())
        return startFailed(task, message(AppLanguage::text("No video arrived from the camera. Check its connection.")));
    m_phase = Phase::starting;
    send(QStringLiteral("Starting recording…"));
    if (!live(task) || !m_stream)
        return;
    m_stream->startCapture(later([this, weak = std::weak_ptr<Task>(task)](Result<void> started) {
        const TaskPtr task = weak.lock();
        if (!task || !live(task))
            return;
        if (!started) {
            // Stopped before the capture began: nothing was recorded, and
            // the saving finds nothing to keep, as after a stop before the
            // first frame.
            if (m_phase == Phase::stopping && m_destinationURL) {
                task->ended = true;
                return saveSegments(*m_destinationURL);
            }
            return startFailed(task, started.error());
        }
        // Capture runs; the output's start moves the recorder on.
        task->ended = true;
    }));
}

// The cancellation path of both tasks.
void DemoRecorder::cancelTask(const TaskPtr &task)
{
    task->ended = true;
    task->interrupt = nullptr;
    if (task->resume) {
        // A stop while resuming: save what was recorded before the pause.
        releaseCamera(true);
        savePausedRecording();
        return;
    }
    // A cancelled start recorded nothing: the first segment's files go, and
    // the recording's folder with them.
    if (m_videoWriter)
        retireWriter(std::move(m_videoWriter));
    if (m_temporaryURL)
        QFile::remove(*m_temporaryURL);
    if (m_recordingFolder)
        m_recordingFolder->remove();
    reset();
    if (const auto done = completed)
        done(std::nullopt, std::nullopt);
}

// The error path of the start task.
void DemoRecorder::startFailed(const TaskPtr &task, const Error &error)
{
    task->ended = true;
    task->interrupt = nullptr;
    if (error.domain == QLatin1String(RecordingPlatform::captureErrorDomain) &&
        error.code == RecordingPlatform::captureNotAllowed) {
        fail(QStringLiteral("Screen recording is not allowed. Allow Screen Recording for Veltrim in your desktop's "
                            "settings, then reopen the app if needed."));
        return;
    }
    fail(error.message);
}

// ===== Segments ===============================================================

void DemoRecorder::attachSegment(const TaskPtr &task, std::function<void(Result<void>)> done)
{
    const VideoFormat format = *m_format;
    releaseCamera(false);
    if (!format.camera)
        return attachOutputs(task, done);

    m_camera = m_platform->makeCamera(format.camera->blurBackground);
    if (!m_camera)
        return done(Error{QStringLiteral("VeltrimCamera"), 1,
                          AppLanguage::text("Could not start the camera. Check its connection.")});
    m_cameraRelay = std::make_shared<CameraRelay>();
    m_cameraRelay->set(m_camera.get());
    send(QStringLiteral("Starting camera…"));
    if (!live(task))
        return;
    const std::weak_ptr<Task> weak = task;
    // The camera waits up to 3 s for its first picture; a stop does not.
    task->interrupt = [this, weak] {
        if (const TaskPtr task = weak.lock())
            cancelTask(task);
    };
    m_camera->start(format.camera->deviceID, later([this, weak, done](Result<void> started) {
                        const TaskPtr task = weak.lock();
                        if (!task || !live(task))
                            return;
                        task->interrupt = nullptr;
                        if (!started)
                            return done(started.error());
                        if (resumes(task))
                            attachOutputs(task, done);
                    }));
}

void DemoRecorder::attachOutputs(const TaskPtr &task, const std::function<void(Result<void>)> &done)
{
    if (task->cancelled) {
        // Cancelled before any file or output exists.
        return cancelTask(task);
    }
    const VideoFormat format = *m_format;
    const Result<QString> segments = m_platform->segmentFolder();
    if (!segments)
        return done(segments.error());
    if (!m_recordingFolder) {
        Result<std::unique_ptr<RecordingSegmentFiles::RecordingFolder>> made =
            RecordingSegmentFiles::RecordingFolder::make(*segments, m_destinationURL ? m_destinationURL->toLocalFile()
                                                                                     : QString());
        if (!made)
            return done(made.error());
        m_recordingFolder = std::move(*made);
    }
    const QString folder = m_recordingFolder->path();
    const VideoCodec codec = chooseCodec(format.width, format.height,
                                         m_platform->availableVideoCodecs(format.width, format.height, format.fps));

    const RecordingPlatform::OutputSettings outputSettings{folder, m_microphoneID, m_recordsSystemAudio};
    Result<std::unique_ptr<Output>> output = m_platform->makeRecordingOutput(outputSettings);
    if (!output)
        return done(output.error());
    const QString raw = (*output)->path();
    RecordingPlatform::VideoWriterSettings settings;
    settings.width = format.width;
    settings.height = format.height;
    settings.fps = format.fps;
    settings.codec = codec;
    settings.camera = format.camera;
    if (m_cameraRelay && m_camera)
        settings.cameraImage = [relay = m_cameraRelay] { return relay->image(); };
    else
        settings.cameraImage = [] { return std::optional<QImage>(); };
    settings.folder = folder;
    Result<std::unique_ptr<VideoWriter>> writer = m_platform->makeVideoWriter(settings);
    if (!writer) {
        // Nothing was recorded into the raw file yet.
        output->reset();
        QFile::remove(raw);
        return done(writer.error());
    }

    const quint64 segment = ++m_segmentSerial;
    Output &out = **output;
    out.started = later([this, segment](double startTime) { recordingOutputDidStartRecording(segment, startTime); });
    out.finished = later([this, segment] { finishSegment(segment); });
    out.failed = later([this, segment](const Error &error) { recordingOutputDidFail(segment, error); });
    (*writer)->failed = later([this, segment](const Error &error) { videoWriterDidFail(segment, error); });

    if (Result<void> added = m_stream->addScreenOutput(**writer); !added) {
        output->reset();
        QFile::remove(raw);
        retireWriter(std::move(*writer));
        return done(added.error());
    }
    if (Result<void> added = m_stream->addRecordingOutput(out); !added) {
        (void)m_stream->removeScreenOutput(**writer);
        output->reset();
        const Error error = added.error();
        retireWriter(std::move(*writer), later([this, weak = std::weak_ptr<Task>(task), raw, done, error] {
                         QFile::remove(raw);
                         if (const TaskPtr task = weak.lock(); task && live(task))
                             done(error);
                     }));
        return;
    }

    m_videoWriter = std::move(*writer);
    m_temporaryURL = raw;
    m_recordingOutput = std::move(*output);
    m_segment = segment;
    m_startedAt.reset();
    m_cutoffAt.reset();
    noteSegment(raw, m_videoWriter->path());
    done(Result<void>());
}

void DemoRecorder::releaseCamera(bool stop)
{
    if (m_cameraRelay)
        m_cameraRelay->set(nullptr);
    m_cameraRelay.reset();
    if (m_camera && stop)
        m_camera->stop();
    m_camera.reset();
}

// Discards a writer's file and keeps the writer until that is done.
void DemoRecorder::retireWriter(std::unique_ptr<VideoWriter> writer, std::function<void()> then)
{
    if (!writer)
        return;
    VideoWriter *raw = writer.get();
    raw->failed = nullptr;
    m_discarding.push_back(std::move(writer));
    raw->discard([this, life = std::weak_ptr<int>(m_life), raw, then = std::move(then)] {
        if (life.expired())
            return;
        std::erase_if(m_discarding, [raw](const auto &w) { return w.get() == raw; });
        if (then)
            then();
    });
}

void DemoRecorder::recordingOutputDidStartRecording(quint64 segment, double startTime)
{
    if (!m_recordingOutput || segment != m_segment)
        return;
    m_startedAt = startTime;
    if (m_phase != Phase::starting)
        return;
    m_phase = Phase::recording;
    scheduleAutoStop(startTime);
    updateRecordingStatus(recordedTicks() / mediaTimescale);
    if (m_phase == Phase::recording)
        m_statusTimer = m_platform->startTimer(1.0, true, later([this] { statusTick(); }));
}

void DemoRecorder::finishSegment(quint64 segment)
{
    if (m_finishing || !m_recordingOutput || segment != m_segment)
        return;
    if (!m_temporaryURL || !m_videoWriter || !m_destinationURL)
        return;
    m_finishing = true;
    const bool wasPausing = m_phase == Phase::pausing;
    if (!wasPausing) {
        m_phase = Phase::saving;
        beginSaving();
    }
    // An output that ended by itself has no stop waiting for it; its
    // finishing is bounded all the same.
    if (!m_watchdog)
        startWatchdog();
    m_videoWriter->stopCameraFrames();
    if (m_camera)
        m_camera->stop();
    m_platform->probe(*m_temporaryURL, later([this, segment, wasPausing](Result<MediaFileInfo> raw) {
        if (segment != m_segment)
            return;
        if (!raw)
            return failurePath(raw.error().message);
        finishProbed(segment, wasPausing, *raw);
    }));
}

void DemoRecorder::finishProbed(quint64 segment, bool wasPausing, const MediaFileInfo &raw)
{
    if (raw.duration < 0) {
        // A length nobody could tell: the files stay for recovery.
        return failurePath(QStringLiteral("The recorded sound file could not be read."));
    }
    const MediaTicks trimmed = trimmedDuration(m_cutoffAt, m_platform->now(), m_startedAt, raw.duration);
    if (trimmed > shortestKeptSegment) {
        // Kept in whole frames: the joined picture keeps its constant rate
        // where the next segment follows.
        const MediaTicks duration = onFrameGrid(trimmed, m_format ? m_format->fps : 30, raw.duration);
        if (m_recordsMicrophone && raw.tracksOf(MediaTrack::Kind::audio).isEmpty())
            return failurePath(
                QStringLiteral("No microphone audio track was found. Check the microphone connection and permission."));
        m_videoWriter->finish(duration, later([this, segment, wasPausing, duration](Result<QString> video) {
                                  if (segment != m_segment)
                                      return;
                                  if (!video)
                                      return failurePath(writingFailure(video.error(), segmentsFolder()));
                                  m_segments.append(Segment{*m_temporaryURL, *video, duration});
                                  noteKept(*m_temporaryURL, duration);
                                  segmentFinished(wasPausing);
                              }));
        return;
    }
    // Too short to keep: both files go.
    const QString rawPath = *m_temporaryURL;
    retireWriter(std::move(m_videoWriter), later([this, segment, wasPausing, rawPath] {
                     QFile::remove(rawPath);
                     noteKept(rawPath, std::nullopt);
                     if (segment == m_segment)
                         segmentFinished(wasPausing);
                 }));
}

void DemoRecorder::segmentFinished(bool wasPausing)
{
    if (m_captureError)
        return failurePath(QStringLiteral("Recording was interrupted: ") + *m_captureError);
    m_temporaryURL.reset();
    m_recordingOutput.reset();
    m_videoWriter.reset();
    m_segment = 0;
    releaseCamera(false);
    m_startedAt.reset();
    m_cutoffAt.reset();
    m_watchdog.reset();
    if (!wasPausing) {
        if (m_destinationURL)
            saveSegments(*m_destinationURL);
        return;
    }
    if (m_stopAfterPause)
        return savePausedRecording();
    m_finishing = false;
    showPaused();
}

void DemoRecorder::recordingOutputDidFail(quint64 segment, const Error &error)
{
    if (!m_recordingOutput || segment != m_segment)
        return;
    failurePath(writingFailure(error, segmentsFolder()));
}

void DemoRecorder::videoWriterDidFail(quint64 segment, const Error &error)
{
    // While the segment is being finished, finish() reports the same failure.
    if (!m_videoWriter || segment != m_segment || m_finishing)
        return;
    qCDebug(lcRecording) << "video writer failed:" << error.message;
    failurePath(writingFailure(error, segmentsFolder()));
}

void DemoRecorder::streamDidStop(const Error &error)
{
    if (!m_stream || m_phase == Phase::saving)
        return;
    m_captureError = error.message;
    if (!m_finishing)
        fail(error.message);
}

QString DemoRecorder::writingFailure(const Error &error, const QString &folder, const QString &userFile)
{
    if (FileProblems::isFullDisk(error.domain, error.code, error.message))
        return FileProblems::fullDiskText(folder);
    if (error.domain == QLatin1String("POSIX") && !userFile.isEmpty())
        return FileProblems::describe(error.code, userFile, folder);
    return error.message;
}

QString DemoRecorder::segmentsFolder() const
{
    return m_recordingFolder ? QFileInfo(m_recordingFolder->path()).absolutePath() : QString();
}

void DemoRecorder::noteSegment(const QString &raw, const QString &video)
{
    if (!m_recordingFolder)
        return;
    m_recordingFolder->record.segments.append({QFileInfo(raw).fileName(), QFileInfo(video).fileName(), std::nullopt});
    m_recordingFolder->save();
}

// A finished segment is kept with its length, or dropped (none) with its files.
void DemoRecorder::noteKept(const QString &raw, std::optional<MediaTicks> duration)
{
    if (!m_recordingFolder)
        return;
    QList<RecordingSegmentFiles::Record::Segment> &segments = m_recordingFolder->record.segments;
    const QString name = QFileInfo(raw).fileName();
    for (qsizetype i = 0; i < segments.size(); ++i) {
        if (segments[i].raw != name)
            continue;
        if (duration)
            segments[i].duration = duration;
        else
            segments.removeAt(i);
        break;
    }
    m_recordingFolder->save();
}

void DemoRecorder::releaseRecordingFolder()
{
    if (!m_recordingFolder)
        return;
    if (!RecordingSegmentFiles::holdsSegmentFiles(m_recordingFolder->path()))
        m_recordingFolder->remove();
    m_recordingFolder.reset();
}

// A failure that ends the recording: the capture stops in the background.
void DemoRecorder::failurePath(const QString &text)
{
    if (m_stream)
        m_stream->stopCapture([](Result<void>) {});
    fail(text);
}

// ===== Stop keys ==============================================================

void DemoRecorder::installStopKeys(RecordingStopKey stopKey)
{
    m_matcher = StopKeyMatcher{stopKey, std::nullopt};
    const auto pressed = [this, life = std::weak_ptr<int>(m_life)](const KeyPress &press) {
        if (!life.expired())
            handleKey(press);
    };
    m_keys = m_platform->installKeyMonitor(RecordingPlatform::KeyScope::everywhere, pressed);
    m_globalStopAvailable = m_keys != nullptr;
    // Without the global monitor the keys still work in the program's own
    // windows.
    if (!m_keys)
        m_keys = m_platform->installKeyMonitor(RecordingPlatform::KeyScope::ownWindows, pressed);
}

void DemoRecorder::handleKey(const KeyPress &press)
{
    switch (m_phase) {
    case Phase::countdown:
    case Phase::starting:
    case Phase::recording:
    case Phase::pausing:
    case Phase::paused:
    case Phase::resuming:
        break;
    default:
        return;
    }
    if (const std::optional<double> at = m_matcher.match(press))
        stop(*at);
}

void DemoRecorder::removeKeys()
{
    m_keys.reset();
}

// ===== Status and automatic stop ==============================================

MediaTicks DemoRecorder::recordedTicks() const
{
    MediaTicks total = 0;
    for (const Segment &segment : m_segments)
        total += segment.duration;
    return total;
}

void DemoRecorder::scheduleAutoStop(double startedAt)
{
    m_autoStopTimer.reset();
    const std::optional<double> deadline = autoStopDeadline(startedAt, m_autoStopLimit, recordedTicks());
    if (!deadline)
        return;
    const double interval = std::max(*deadline - m_platform->now(), 0.0);
    m_autoStopTimer = m_platform->startTimer(interval, false, later([this, at = *deadline] {
                                                 if (m_phase == Phase::recording)
                                                     stop(at);
                                             }));
}

void DemoRecorder::statusTick()
{
    if (!m_startedAt)
        return;
    const double elapsed = m_platform->now() + mediaSeconds(recordedTicks()) - *m_startedAt;
    updateRecordingStatus((long long)elapsed);
}

void DemoRecorder::updateRecordingStatus(long long elapsed)
{
    const QString time = recordingTime(elapsed, m_autoStopLimit);
    std::optional<QString> cameraNote;
    if (m_camera && !m_camera->latestImage())
        cameraNote = AppLanguage::text("Camera unavailable");
    if (m_indicator)
        m_indicator->show(recordingIndicatorText(time, cameraNote), QStringLiteral("Stop"), QStringLiteral("Pause"));
    send(recordingStatusLine(time, m_recordsMicrophone, m_recordsSystemAudio, cameraNote, m_globalStopAvailable));
}

void DemoRecorder::stopTimers()
{
    m_autoStopTimer.reset();
    m_statusTimer.reset();
}

// A stop or pause waits for its segment to finish; when that never comes,
// the recording fails with its files kept instead of waiting for ever (and a
// quit waiting for the result with it).
void DemoRecorder::startWatchdog()
{
    m_watchdog = m_platform->startTimer(finishWatchdogSeconds, false, later([this] { watchdogFired(); }));
}

void DemoRecorder::watchdogFired()
{
    qCDebug(lcRecording) << "the segment did not finish in time; phase" << int(m_phase);
    const QString reason = QStringLiteral("The recording did not finish within 10 seconds.");
    const bool stopped = m_phase == Phase::stopping || (m_phase == Phase::saving && m_cutoffAt);
    failurePath(stopped ? QStringLiteral("Could not stop recording: ") + reason : reason);
}

// ===== Stop, pause and resume =================================================

void DemoRecorder::stop(double at)
{
    switch (m_phase) {
    case Phase::idle:
    case Phase::stopping:
    case Phase::saving:
        return;
    case Phase::preparing:
    case Phase::countdown:
    case Phase::resuming:
        if (m_startTask && !m_startTask->ended) {
            const TaskPtr task = m_startTask;
            task->cancelled = true;
            if (const auto interrupt = std::exchange(task->interrupt, nullptr))
                interrupt();
        }
        return;
    case Phase::pausing:
        m_stopAfterPause = true;
        return;
    case Phase::paused:
        savePausedRecording();
        return;
    case Phase::starting:
    case Phase::recording:
        break;
    }

    m_cutoffAt = at;
    m_phase = Phase::stopping;
    if (m_videoWriter)
        m_videoWriter->stopCameraFrames();
    if (m_camera)
        m_camera->stop();
    removeKeys();
    stopTimers();
    if (m_indicator)
        m_indicator->show(QStringLiteral("● Stopping recording…"), QStringLiteral("Stop"), std::nullopt);
    send(QStringLiteral("Stopping recording…"));
    if (m_phase != Phase::stopping || !m_platform)
        return;
    startWatchdog();
    if (m_stream) {
        m_stream->stopCapture(later([this](Result<void> stopped) {
            if (!stopped)
                fail(QStringLiteral("Could not stop recording: ") + stopped.error().message);
        }));
    }
}

void DemoRecorder::togglePause()
{
    if (m_phase == Phase::recording)
        pause();
    else if (m_phase == Phase::paused)
        resume();
}

void DemoRecorder::pause()
{
    if (!m_stream || !m_recordingOutput || !m_videoWriter)
        return;
    m_cutoffAt = m_platform->now();
    if (Result<void> removed = m_stream->removeRecordingOutput(*m_recordingOutput); !removed) {
        m_cutoffAt.reset();
        send(removed.error().message);
        return;
    }
    m_phase = Phase::pausing;
    if (Result<void> removed = m_stream->removeScreenOutput(*m_videoWriter); !removed) {
        failurePath(removed.error().message);
        return;
    }
    m_videoWriter->stopCameraFrames();
    if (m_camera)
        m_camera->stop();
    stopTimers();
    if (m_indicator)
        m_indicator->show(QStringLiteral("● ") + AppLanguage::text("Pausing recording…"), QStringLiteral("Stop"),
                          std::nullopt);
    send(QStringLiteral("Pausing recording…"));
    if (m_phase == Phase::pausing)
        startWatchdog();
}

void DemoRecorder::resume()
{
    if (!m_stream || !m_format)
        return;
    m_phase = Phase::resuming;
    if (m_indicator)
        m_indicator->show(QStringLiteral("● ") + AppLanguage::text("Resuming recording…"), QStringLiteral("Stop"),
                          std::nullopt);
    send(QStringLiteral("Resuming recording…"));
    if (m_phase != Phase::resuming)
        return;

    auto task = std::make_shared<Task>();
    task->resume = true;
    m_startTask = task;
    const std::weak_ptr<Task> weak = task;
    const auto attached = [this, weak](Result<void> outcome) {
        const TaskPtr task = weak.lock();
        if (!task || !live(task))
            return;
        task->ended = true;
        if (outcome) {
            m_phase = Phase::starting;
            return;
        }
        // The recorder stays paused; the user may resume again or stop.
        releaseCamera(true);
        showPaused();
        send(outcome.error().message);
    };
    task->wait = m_platform->startTimer(0, false, later([this, weak, attached] {
                                            if (const TaskPtr task = weak.lock(); task && resumes(task))
                                                attachSegment(task, attached);
                                        }));
}

void DemoRecorder::showPaused()
{
    m_phase = Phase::paused;
    if (m_indicator)
        m_indicator->show(pausedIndicatorText(recordedTicks()), QStringLiteral("Stop"), QStringLiteral("Resume"));
    send(QStringLiteral("Recording paused"));
}

void DemoRecorder::beginSaving()
{
    if (m_indicator)
        m_indicator->close();
    removeKeys();
    stopTimers();
    send(QStringLiteral("Recording ended. Saving video…"));
}

void DemoRecorder::savePausedRecording()
{
    if (!m_destinationURL)
        return;
    m_phase = Phase::saving;
    m_finishing = true;
    const quint64 generation = m_generation;
    beginSaving();
    if (generation != m_generation)
        return;
    const QUrl destination = *m_destinationURL;
    if (!m_stream)
        return saveSegments(destination);
    // The stream's stop is waited for, but its errors do not matter here, and
    // a stop that never answers does not hold the saving up for ever.
    auto once = std::make_shared<bool>(false);
    const auto save = later([this, once, destination](auto &&...) {
        if (std::exchange(*once, true))
            return;
        m_watchdog.reset();
        saveSegments(destination);
    });
    m_watchdog = m_platform->startTimer(finishWatchdogSeconds, false, save);
    m_stream->stopCapture(save);
}

void DemoRecorder::saveSegments(const QUrl &destination)
{
    if (m_segments.isEmpty())
        return fail(QStringLiteral("The recording is too short. Record again."));
    // Only a file named by its full path is written; anything else would
    // land wherever the program happens to run.
    if (!destination.isLocalFile() || QFileInfo(destination.toLocalFile()).isRelative())
        return fail(QStringLiteral("Could not start saving the video."));
    auto media = std::make_shared<QList<SegmentMedia>>();
    probeSegment(destination.toLocalFile(), media, 0);
}

// Reads the tracks of every segment's two files, one after the other.
void DemoRecorder::probeSegment(const QString &destination, const std::shared_ptr<QList<SegmentMedia>> &media,
                                qsizetype index)
{
    if (index == m_segments.size())
        return join(destination, *media);
    const Segment segment = m_segments[index];
    m_platform->probe(
        segment.raw, later([this, destination, media, index, segment](Result<MediaFileInfo> raw) {
            if (!raw)
                return fail(raw.error().message);
            m_platform->probe(
                segment.video,
                later([this, destination, media, index, segment, rawInfo = *raw](Result<MediaFileInfo> video) {
                    if (!video)
                        return fail(video.error().message);
                    media->append(SegmentMedia{segment.raw, segment.video, segment.duration, rawInfo, *video});
                    probeSegment(destination, media, index + 1);
                }));
        }));
}

void DemoRecorder::join(const QString &destination, const QList<SegmentMedia> &media)
{
    const Result<JoinPlan> plan = planJoin(media);
    if (!plan)
        return fail(plan.error().message);
    const QFileInfo file(destination);
    // The joined file is marked in use until it is published, so that no
    // start of another copy takes it for a leftover meanwhile; the mark goes
    // with the last step that holds it.
    Result<RecordingSegmentFiles::JoinedFile> made = RecordingSegmentFiles::createJoined(destination);
    if (!made)
        return fail(writingFailure(made.error(), file.absolutePath(), file.fileName()));
    const QString joined = made->path;
    const auto mark = std::make_shared<InUse::Mark>(std::move(made->mark));
    if (m_recordingFolder) {
        m_recordingFolder->record.joined = joined;
        m_recordingFolder->record.joinedComplete = false;
        m_recordingFolder->save();
    }
    m_platform->join(*plan, joined, later([this, joined, destination, mark, file](Result<void> written) {
        if (!written) {
            QFile::remove(joined);
            return fail(writingFailure(written.error(), file.absolutePath(), file.fileName()));
        }
        if (m_recordingFolder) {
            m_recordingFolder->record.joinedComplete = true;
            m_recordingFolder->save();
        }
        publish(joined, destination);
    }));
}

// Moves the joined file to its name. The name is checked again here, since a
// file may have appeared there during the recording, and the move itself
// never replaces one: a name taken meanwhile moves on to the next free one.
// The segment files go only once the file is on disk under its name.
void DemoRecorder::publish(const QString &joined, const QString &destination)
{
    const Result<QString> published =
        publishWithoutReplacing(joined, destination, [this](const QString &from, const QString &to) {
            return m_platform->moveWithoutReplacing(from, to);
        });
    if (!published) {
        QFile::remove(joined);
        return fail(published.error().message);
    }
    if (m_recordingFolder) {
        m_recordingFolder->record.published = *published;
        m_recordingFolder->save();
    }
    const QString file = *published;
    const auto saved = later([this, file](Result<void> synced) {
        // Not known to be on disk: the segment files stay with the record
        // that names the saved file, and a later start removes them once
        // the file is there.
        if (!synced)
            qCWarning(lcRecording) << "could not sync" << file << "to disk:" << synced.error().message;
        else
            removeSegmentFiles();
        reset();
        if (const auto done = completed)
            done(QUrl::fromLocalFile(file), std::nullopt);
    });
    m_platform->syncToDisk(file, saved);
}

void DemoRecorder::removeSegmentFiles()
{
    for (const Segment &segment : std::as_const(m_segments)) {
        QFile::remove(segment.raw);
        QFile::remove(segment.video);
    }
    if (m_recordingFolder)
        m_recordingFolder->remove();
}

void DemoRecorder::previewIndicator()
{
    if (m_phase != Phase::idle || !m_indicator)
        return;
    m_indicator->stopRequested = [this, life = std::weak_ptr<int>(m_life)] {
        if (!life.expired() && m_indicator)
            m_indicator->close();
    };
    m_indicator->show(QStringLiteral("● Recording indicator · Drag to move"), QStringLiteral("Done"), std::nullopt);
}

void DemoRecorder::setOverlayWindowIDs(const QSet<quint32> &windowIDs)
{
    if (m_phase == Phase::idle || m_windowOnly)
        return;
    m_overlayWindowIDs = windowIDs;
    // Before the stream exists the configuration takes them up.
    if (m_stream) {
        QList<quint32> kept(windowIDs.begin(), windowIDs.end());
        std::sort(kept.begin(), kept.end());
        m_stream->setKeptWindows(kept);
    }
}

// ===== Failure and reset ======================================================

void DemoRecorder::reset()
{
    // Everything still pending for this recording stands down.
    ++m_generation;
    if (m_indicator)
        m_indicator->close();
    m_windowSelectionPending = false;
    if (m_platform)
        m_platform->endWindowChoice();
    m_globalStopAvailable = false;
    removeKeys();
    m_countdownPanel.reset();
    stopTimers();
    m_watchdog.reset();
    m_autoStopLimit = 0;
    m_videoWriter.reset();
    m_recordingOutput.reset();
    m_segment = 0;
    m_stream.reset();
    releaseCamera(true);
    m_startedAt.reset();
    m_cutoffAt.reset();
    m_captureError.reset();
    m_temporaryURL.reset();
    m_destinationURL.reset();
    m_format.reset();
    m_segments.clear();
    releaseRecordingFolder();
    m_stopAfterPause = false;
    m_startTask.reset();
    m_finishing = false;
    m_overlayWindowIDs.clear();
    m_windowOnly = false;
    m_phase = Phase::idle;
    send(QStringLiteral("Ready to record"));
}

void DemoRecorder::fail(const QString &text)
{
    if (m_phase == Phase::idle)
        return;
    // The current segment's files are kept while it has recorded anything:
    // the raw file holds its sound and the writer's file all there is of its
    // picture, both playable as far as they were written. A segment that
    // never began recording has nothing in them: they go.
    const bool recorded = m_startedAt.has_value();
    QStringList candidates;
    if (m_temporaryURL) {
        if (recorded)
            candidates.append(*m_temporaryURL);
        else
            QFile::remove(*m_temporaryURL);
    }
    for (const Segment &segment : std::as_const(m_segments))
        candidates << segment.raw << segment.video;
    if (m_videoWriter) {
        const QString path = m_videoWriter->path();
        const bool kept = std::any_of(m_segments.begin(), m_segments.end(),
                                      [&](const Segment &segment) { return segment.video == path; });
        if (!kept && recorded)
            candidates.append(path);
        else if (!kept)
            retireWriter(std::move(m_videoWriter));
    }
    const QStringList recovery = recoveryList(candidates);
    // Nothing recorded is kept: the recording's folder has nothing to give
    // back at a later start either. What is kept is given back at a later
    // start as a recording whose saving failed, not one the program left.
    if (recovery.isEmpty() && m_recordingFolder)
        m_recordingFolder->remove();
    else if (m_recordingFolder)
        m_recordingFolder->noteFailed();
    reset();
    QString report = text;
    if (!recovery.isEmpty())
        report += QLatin1Char('\n') + AppLanguage::text("Recording files for recovery") + QLatin1Char('\n') +
                  recovery.join(QLatin1Char('\n'));
    qCDebug(lcRecording) << "recording failed:" << report;
    if (const auto done = completed)
        done(std::nullopt, report);
}

} // namespace veltrim

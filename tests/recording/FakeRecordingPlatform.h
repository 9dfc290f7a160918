/*
 * Stands in for RecordingPlatform in tests. Each make call creates a fake object that adds itself
 * to one of the platform's lists (streams, outputs, writers, cameras, keyMonitors) and removes
 * itself when destroyed, so stream(), output() and the like return the newest one still alive.
 * Asynchronous calls become Pending entries tagged with the weak side of their object's Alive
 * token, and execute() checks that token before choosing the success, failure or late closure.
 * Timers are shared TimerState records that fireDue() fires earliest deadline first, moving the
 * clock to each deadline. Raw files keep their times in rawFiles, and finished writer files get an
 * entry in probes, so probeAnswer() can still answer after the fake objects are gone.
 */
#pragma once

// A machine for the recorder that exists only in memory, except for its files:
// outputs and writers make real files in a private folder, so recovery lists,
// discards and the final move are checked on a real file system.
//
// Every asynchronous operation waits in `pending` until the test runs it
// (run("probe"), fail("startCapture", error), runAll()); the clock moves only
// with advance(). Outputs start when the stream runs and finish when they are
// removed or the stream stops, through pending steps of their own
// ("output.started", "output.finished"), so a test decides the order of
// every report. Objects of the fake drop their pending steps when destroyed,
// as the interface requires; `lateDelivery` delivers them anyway, to show
// that the recorder stands down by itself.

#include "platform/core/InUse.h"
#include "recording/RecordingPlatform.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <QStringList>
#include <QTemporaryDir>
#include <QUuid>

#include <cerrno>
#include <deque>
#include <map>
#include <functional>
#include <utility>
#include <memory>
#include <optional>
#include <unistd.h>
#include <vector>

namespace veltrim::test {

class FakeRecordingPlatform;

// Creates or truncates the file and writes content; when the open fails, nothing is written.
inline void touch(const QString &path, const QByteArray &content = "data")
{
    QFile file(path);
    if (file.open(QIODevice::WriteOnly))
        file.write(content);
}

// Marks an object of the fake as alive; pending steps hold the weak side.
struct Alive {
    // The object owns the only strong reference, so destroying the object expires every weak copy
    // held by pending steps.
    std::shared_ptr<bool> token = std::make_shared<bool>(true);
    std::weak_ptr<bool> weak() const { return token; }
};

class FakeStream;
class FakeOutput;
class FakeWriter;

// A raw recording output. Construction creates its file and an empty rawFiles entry; reports copy
// their times into rawFiles so a probe still sees them after the output is destroyed.
class FakeOutput : public RecordingPlatform::Output
{
public:
    FakeOutput(FakeRecordingPlatform &platform, QString path);
    ~FakeOutput() override;
    QString path() const override { return m_path; }

    // Reports as the platform would, from the main loop (the test).
    void reportStarted(double at);
    void reportFinished(double at);
    // Copies the callback before calling it, so a handler that reassigns `failed` does not destroy
    // the function while it runs; with no handler, nothing happens.
    void reportFailed(const Error &error)
    {
        if (auto f = failed)
            f(error);
    }

    FakeRecordingPlatform &m_platform;
    QString m_path;
    // Empty until a start is reported; the same value is written to rawFiles.
    std::optional<double> startTime;
    std::optional<double> finishTime;
    // Set and cleared by FakeStream's add and remove calls, not by the output itself.
    bool attached = false;
    Alive alive;
};

// A screen writer whose file exists from construction. Frames are only counted; what a probe finds
// is set when a finish step runs.
class FakeWriter : public RecordingPlatform::VideoWriter
{
public:
    FakeWriter(FakeRecordingPlatform &platform, RecordingPlatform::VideoWriterSettings settings);
    ~FakeWriter() override;
    QString path() const override { return m_path; }
    // The frame's content is ignored; only the count is kept.
    void appendScreenFrame(ScreenFrame) override { ++frames; }
    void stopCameraFrames() override { ++cameraStops; }
    void finish(MediaTicks duration, RecordingPlatform::Done<QString> done) override;
    void discard(std::function<void()> done) override;

    void reportFailed(const Error &error)
    {
        if (auto f = failed)
            f(error);
    }

    FakeRecordingPlatform &m_platform;
    RecordingPlatform::VideoWriterSettings settings;
    QString m_path;
    // Set to clock plus firstFrameDelay when a running stream holds this writer; becomes the probe
    // origin when the finish step succeeds.
    std::optional<double> firstFrameTime;
    // Stays empty when finish fails or its step is dropped.
    std::optional<MediaTicks> finishedDuration;
    int frames = 0;
    int cameraStops = 0;
    bool attached = false;
    Alive alive;
};

// A capture stream that holds at most one writer and one output; a second add replaces the
// pointer.
class FakeStream : public RecordingPlatform::Stream
{
public:
    FakeStream(FakeRecordingPlatform &platform, CaptureConfiguration configuration)
        : m_platform(platform)
        , configuration(std::move(configuration))
    {}
    ~FakeStream() override;
    void prepareCapture(RecordingPlatform::Done<void> done) override;
    void startCapture(RecordingPlatform::Done<void> done) override;
    void stopCapture(RecordingPlatform::Done<void> done) override;
    Result<void> addScreenOutput(RecordingPlatform::VideoWriter &writer) override;
    Result<void> removeScreenOutput(RecordingPlatform::VideoWriter &writer) override;
    Result<void> addRecordingOutput(RecordingPlatform::Output &output) override;
    Result<void> removeRecordingOutput(RecordingPlatform::Output &output) override;
    void setKeptWindows(const QList<quint32> &windowIDs) override { keptWindowLists.append(windowIDs); }

    // Simulates the platform stopping the stream on its own; running is cleared before the handler
    // runs, so the handler already sees a stopped stream.
    void reportStopped(const Error &error)
    {
        running = false;
        if (auto f = stoppedWithError)
            f(error);
    }

    FakeRecordingPlatform &m_platform;
    CaptureConfiguration configuration;
    bool prepared = false;
    bool running = false;
    // Not owned; cleared by removeScreenOutput only when it names this writer.
    FakeWriter *writer = nullptr;
    // Not owned; cleared by removeRecordingOutput or by a stopCapture step that hands it over for
    // its finish report.
    FakeOutput *output = nullptr;
    // Counts stopCapture calls as they are made, not as their steps run, so a pending stop already
    // affects a later startCapture step.
    int stops = 0;
    QList<QList<quint32>> keptWindowLists; // every setKeptWindows(), in order
    Alive alive;
};

// A camera that starts through a pending step and stops at once through a flag.
class FakeCamera : public RecordingPlatform::Camera
{
public:
    explicit FakeCamera(FakeRecordingPlatform &platform)
        : m_platform(platform)
    {}
    ~FakeCamera() override;
    void start(const std::optional<QString> &deviceID, RecordingPlatform::Done<void> done) override;
    void stop() override { stopped = true; }
    // Answers a blank 4×3 image; a test sets picture to false to simulate a camera with no frame
    // yet.
    std::optional<QImage> latestImage() const override
    {
        if (!picture || stopped)
            return std::nullopt;
        return QImage(4, 3, QImage::Format_RGB32);
    }

    FakeRecordingPlatform &m_platform;
    bool picture = true;
    bool stopped = false;
    Alive alive;
};

// Records what was shown; it has no link back to the platform, which keeps only a plain pointer to
// the latest one.
class FakeIndicator : public RecordingPlatform::Indicator
{
public:
    void show(const QString &text, const QString &buttonTitle, const std::optional<QString> &pauseTitle) override
    {
        shown = true;
        this->text = text;
        this->buttonTitle = buttonTitle;
        this->pauseTitle = pauseTitle;
        // `text` holds the latest text, while `texts` keeps every one in call order.
        texts.append(text);
    }
    void close() override { shown = false; }
    // Simulates the user pressing the button; with no handler installed, nothing happens.
    void pressStop()
    {
        if (auto f = stopRequested)
            f();
    }
    void pressPause()
    {
        if (auto f = pauseRequested)
            f();
    }

    bool shown = false;
    QString text;
    QString buttonTitle;
    std::optional<QString> pauseTitle;
    QStringList texts;
};

// Registers itself as the platform's countdownPanel while alive.
class FakeCountdown : public RecordingPlatform::CountdownPanel
{
public:
    FakeCountdown(FakeRecordingPlatform &platform, std::optional<quint32> displayID);
    ~FakeCountdown() override;
    void show(int seconds) override;
    FakeRecordingPlatform &m_platform;
    std::optional<quint32> displayID;
};

// Registers itself in keyMonitors so press() reaches it; destroying it unregisters it.
class FakeKeyMonitor : public RecordingPlatform::KeyMonitor
{
public:
    FakeKeyMonitor(FakeRecordingPlatform &platform, RecordingPlatform::KeyScope scope,
                   std::function<void(const KeyPress &)> pressed);
    ~FakeKeyMonitor() override;
    FakeRecordingPlatform &m_platform;
    RecordingPlatform::KeyScope scope;
    std::function<void(const KeyPress &)> pressed;
};

class FakeRecordingPlatform : public RecordingPlatform
{
public:
    // One asynchronous step that waits for the test to run it. It holds the closures for success,
    // failure and delivery after its owner died.
    struct Pending {
        QString name;
        std::weak_ptr<bool> owner; // expired: the object that started it is gone
        std::function<void()> succeed;
        std::function<void(const Error &)> failWith; // empty: the step cannot fail
        // What reaches the recorder when the object is gone: only its
        // completion or callback, as copied when the step began.
        std::function<void()> late;
    };

    // Shared by the FakeTimer the recorder holds and by the platform's timers list, so dropping
    // the timer cancels it without touching the list.
    struct TimerState {
        double deadline = 0;
        double interval = 0;
        bool repeating = false;
        bool cancelled = false;
        std::function<void()> fire;
    };
    class FakeTimer : public Timer
    {
    public:
        explicit FakeTimer(std::shared_ptr<TimerState> state)
            : state(std::move(state))
        {}
        // Only marks the state; fireDue() removes cancelled states after its next firing.
        ~FakeTimer() override { state->cancelled = true; }
        std::shared_ptr<TimerState> state;
    };

    // Both folders lie inside the temporary directory, which QTemporaryDir deletes with the
    // platform.
    FakeRecordingPlatform()
    {
        folder = files.filePath(QStringLiteral("segments"));
        QDir().mkpath(folder);
        saveFolder = files.filePath(QStringLiteral("save"));
        QDir().mkpath(saveFolder);
    }

    // ---- What the test sets up ----
    double clock = 1000;
    bool microphoneUndecided = false;
    bool microphoneFound = true;
    // One display of 1920×1080 at scale 1, and no windows.
    ShareableContent content{{CaptureDisplay{1, QSizeF(1920, 1080), 1.0}}, {}};
    // What a chooseWindow step answers; a test can put an error or an empty optional here.
    Result<std::optional<CaptureWindow>> pickerAnswer =
        std::optional<CaptureWindow>(CaptureWindow{0x400001, QSizeF(800, 600), 1.0});
    // Returned whatever size and rate are asked for.
    QList<VideoCodec> codecs{VideoCodec::h264};
    // When false, installKeyMonitor returns null for the everywhere scope, as if global monitoring
    // were unavailable.
    bool globalKeys = true;
    // When false, a raw file probes with a duration but no audio track.
    bool rawHasAudio = true;
    // The writer's first frame comes this long after the stream runs.
    double firstFrameDelay = 0;
    // Scripted failures of synchronous calls, by name ("makeStream",
    // "segmentFolder", "addRecordingOutput", "removeRecordingOutput", …).
    QHash<QString, Error> failures;
    // Scripted probe answers by path, instead of what the fake recorded.
    std::map<QString, Result<MediaFileInfo>> probes;
    // Runs just before a move; a test puts a file at the destination here.
    std::function<void(const QString &to)> beforeMove;
    // Runs as a sync to disk completes, before its answer.
    std::function<void(const QString &path)> onSync;
    // Asynchronous steps that runAll() fails with the error, by name.
    QHash<QString, Error> stepFailures;
    // Delivers steps of destroyed objects too (an adapter that breaks the
    // rule), to show that the recorder's generations hold anyway.
    bool lateDelivery = false;
    // Outputs report their start and finish by themselves (through pending
    // steps); off: the test reports them.
    bool outputsReport = true;

    QTemporaryDir files;
    QString folder;
    QString saveFolder;

    // ---- What the recorder did ----
    QStringList log;
    // First in, first out: post() appends, and runAll() takes from the front.
    std::deque<Pending> pending;
    // Shared states of live timers; cancelled ones are removed after each firing.
    std::vector<std::shared_ptr<TimerState>> timers;
    std::vector<FakeStream *> streams;
    std::vector<FakeOutput *> outputs;
    std::vector<FakeWriter *> writers;
    std::vector<FakeCamera *> cameras;
    // The latest indicator made; the platform does not own it.
    FakeIndicator *indicatorView = nullptr;
    std::vector<FakeKeyMonitor *> keyMonitors;
    FakeCountdown *countdownPanel = nullptr;
    QList<int> countdownShown;
    // Set by the last join step that ran successfully.
    std::optional<JoinPlan> joinPlan;
    // Filled when a sync step runs, not when sync is asked for.
    QStringList synced; // files synced to disk, with their folders
    QList<OutputSettings> outputSettings;
    int windowChoicesEnded = 0;
    int windowChoices = 0;

    // The newest of each kind that is still alive, or null when there is none.
    FakeStream *stream() const { return streams.empty() ? nullptr : streams.back(); }
    FakeOutput *output() const { return outputs.empty() ? nullptr : outputs.back(); }
    FakeWriter *writer() const { return writers.empty() ? nullptr : writers.back(); }
    FakeCamera *camera() const { return cameras.empty() ? nullptr : cameras.back(); }
    bool hasPending(const QString &name) const
    {
        return std::any_of(pending.begin(), pending.end(), [&](const Pending &p) { return p.name == name; });
    }
    QStringList pendingNames() const
    {
        QStringList names;
        for (const Pending &p : pending)
            names.append(p.name);
        return names;
    }
    // Every file below a folder, as paths relative to it, but for the locks
    // that mark what is in use.
    QStringList filesIn(const QString &path) const
    {
        QStringList files;
        QDirIterator it(path, QDir::Files | QDir::Hidden, QDirIterator::Subdirectories);
        while (it.hasNext()) {
            const QString file = it.next();
            if (!InUse::isLockFileName(QFileInfo(file).fileName()))
                files << QDir(path).relativeFilePath(file);
        }
        files.sort();
        return files;
    }
    // The segment files of every recording, wherever they lie in `folder`.
    QStringList segmentFiles() const
    {
        QStringList segments;
        for (const QString &file : filesIn(folder)) {
            if (QFileInfo(file).fileName().startsWith(QStringLiteral("Veltrim-")))
                segments << file;
        }
        return segments;
    }

    // The owner is kept weak, so a waiting step never keeps its object alive.
    void post(QString name, std::weak_ptr<bool> owner, std::function<void()> succeed,
              std::function<void(const Error &)> failWith = {}, std::function<void()> late = {})
    {
        pending.push_back(
            Pending{std::move(name), std::move(owner), std::move(succeed), std::move(failWith), std::move(late)});
    }
    // An output's own reports, as steps.
    void postStarted(FakeOutput *output);
    void postFinished(FakeOutput *output);

    // Runs the first pending step of that name: with success, or with `error`
    // when given. False when there is none.
    bool run(const QString &name, std::optional<Error> error = std::nullopt)
    {
        // Matches by name, not position, so a test can run a later step before earlier ones.
        for (auto it = pending.begin(); it != pending.end(); ++it) {
            if (it->name != name)
                continue;
            // Moved out and erased before it executes: a step that posts more would otherwise
            // invalidate the iterator.
            Pending step = std::move(*it);
            pending.erase(it);
            execute(step, error);
            return true;
        }
        return false;
    }
    // A step with no failure closure (findMicrophone, output reports, writer.discard) still
    // succeeds.
    bool fail(const QString &name, const Error &error) { return run(name, error); }

    // Fires due timers and runs pending steps until nothing is left to do at
    // this moment; the clock does not move.
    void runAll(int limit = 10000)
    {
        for (int i = 0; i < limit; ++i) {
            if (fireDue(clock))
                continue;
            if (pending.empty())
                return;
            Pending step = std::move(pending.front());
            pending.pop_front();
            const auto failing = stepFailures.constFind(step.name);
            execute(step, failing == stepFailures.constEnd() ? std::nullopt : std::optional<Error>(*failing));
        }
    }

    // Moves the clock, firing timers at their deadlines in order.
    void advance(double seconds)
    {
        // A repeating 0.5 s timer started at 1000 fires at 1000.5 and 1001.0 for advance(1.2), and
        // then the clock stands at 1001.2.
        const double target = clock + seconds;
        while (fireDue(target)) {
        }
        clock = std::max(clock, target);
    }

    // A key press through every installed monitor.
    void press(StopKeyCode key, double time, StopKeyModifiers modifiers = {}, bool isRepeat = false)
    {
        // Iterates over a copy, because a handler may destroy monitors and so erase them from
        // keyMonitors.
        const std::vector<FakeKeyMonitor *> monitors = keyMonitors;
        for (FakeKeyMonitor *monitor : monitors) {
            // Skips monitors removed by an earlier handler during this press.
            if (std::find(keyMonitors.begin(), keyMonitors.end(), monitor) == keyMonitors.end())
                continue;
            if (auto f = monitor->pressed)
                f(KeyPress{key, modifiers, time, isRepeat});
        }
    }

    // States already cancelled but not yet removed by fireDue() are not counted.
    int liveTimers() const
    {
        return int(std::count_if(timers.begin(), timers.end(), [](const auto &t) { return !t->cancelled; }));
    }

    // ---- RecordingPlatform ----
    double now() override { return clock; }
    // The deadline is on the fake clock; the interval is kept so fireDue() can reschedule a
    // repeating timer.
    std::unique_ptr<Timer> startTimer(double seconds, bool repeating, std::function<void()> fire) override
    {
        auto state = std::make_shared<TimerState>();
        state->deadline = clock + seconds;
        state->interval = seconds;
        state->repeating = repeating;
        state->fire = std::move(fire);
        timers.push_back(state);
        return std::make_unique<FakeTimer>(state);
    }

    bool microphonePermissionUndecided() override { return microphoneUndecided; }
    // The step is owned by the platform's own token, so it expires only with the platform.
    void confirmMicrophonePermission(Done<void> done) override
    {
        log << QStringLiteral("microphonePermission");
        post(
            QStringLiteral("microphonePermission"), m_alive.weak(), [done] { done(Result<void>()); },
            [done](const Error &e) { done(e); });
    }
    void findMicrophone(const std::optional<QString> &id, std::function<void(bool)> done) override
    {
        log << QStringLiteral("findMicrophone %1").arg(id.value_or(QStringLiteral("default")));
        // Reads microphoneFound when the step runs, not when it is posted; the step has no failure
        // closure.
        post(QStringLiteral("findMicrophone"), m_alive.weak(), [this, done] { done(microphoneFound); });
    }
    void confirmCameraPermission(Done<void> done) override
    {
        log << QStringLiteral("cameraPermission");
        post(
            QStringLiteral("cameraPermission"), m_alive.weak(), [done] { done(Result<void>()); },
            [done](const Error &e) { done(e); });
    }
    std::unique_ptr<Camera> makeCamera(bool blurBackground) override
    {
        log << QStringLiteral("makeCamera blur=%1").arg(blurBackground);
        // Registers itself in cameras; its destructor removes it.
        auto camera = std::make_unique<FakeCamera>(*this);
        cameras.push_back(camera.get());
        return camera;
    }
    void shareableContent(Done<ShareableContent> done) override
    {
        log << QStringLiteral("shareableContent");
        // Copies `content` when the step runs, so a test may change it after the call.
        post(
            QStringLiteral("shareableContent"), m_alive.weak(), [this, done] { done(content); },
            [done](const Error &e) { done(e); });
    }
    void chooseWindow(Done<std::optional<CaptureWindow>> done) override
    {
        log << QStringLiteral("chooseWindow");
        ++windowChoices;
        // pickerAnswer is read when the step runs.
        post(
            QStringLiteral("chooseWindow"), m_alive.weak(), [this, done] { done(pickerAnswer); },
            [done](const Error &e) { done(e); });
    }
    void endWindowChoice() override { ++windowChoicesEnded; }
    Result<std::unique_ptr<Stream>> makeStream(const CaptureConfiguration &configuration) override
    {
        log << QStringLiteral("makeStream");
        // A scripted failure returns before any stream exists, so streams stays unchanged; the log
        // line is still written.
        if (failures.contains(QStringLiteral("makeStream")))
            return failures.value(QStringLiteral("makeStream"));
        auto stream = std::make_unique<FakeStream>(*this, configuration);
        streams.push_back(stream.get());
        return std::unique_ptr<Stream>(std::move(stream));
    }
    Result<QString> segmentFolder() override
    {
        if (failures.contains(QStringLiteral("segmentFolder")))
            return failures.value(QStringLiteral("segmentFolder"));
        return folder;
    }
    QList<VideoCodec> availableVideoCodecs(int, int, int) override { return codecs; }
    // The log comes before the failure check, so failed attempts are logged too; only attempts
    // that pass the check add to outputSettings.
    Result<std::unique_ptr<Output>> makeRecordingOutput(const OutputSettings &settings) override
    {
        log << QStringLiteral("makeRecordingOutput");
        if (failures.contains(QStringLiteral("makeRecordingOutput")))
            return failures.value(QStringLiteral("makeRecordingOutput"));
        outputSettings.append(settings);
        // A fresh UUID for each output, so repeated calls never share a file.
        const QString path =
            QDir(settings.folder)
                .filePath(QStringLiteral("Veltrim-") + QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper() +
                          QStringLiteral(".mp4"));
        auto output = std::make_unique<FakeOutput>(*this, path);
        outputs.push_back(output.get());
        return std::unique_ptr<Output>(std::move(output));
    }
    Result<std::unique_ptr<VideoWriter>> makeVideoWriter(const VideoWriterSettings &settings) override
    {
        // Any codec other than hevc is logged as h264.
        log << QStringLiteral("makeVideoWriter %1x%2@%3 %4")
                   .arg(settings.width)
                   .arg(settings.height)
                   .arg(settings.fps)
                   .arg(settings.codec == VideoCodec::hevc ? QStringLiteral("hevc") : QStringLiteral("h264"));
        if (failures.contains(QStringLiteral("makeVideoWriter")))
            return failures.value(QStringLiteral("makeVideoWriter"));
        auto writer = std::make_unique<FakeWriter>(*this, settings);
        writers.push_back(writer.get());
        return std::unique_ptr<VideoWriter>(std::move(writer));
    }
    std::unique_ptr<KeyMonitor> installKeyMonitor(KeyScope scope,
                                                  std::function<void(const KeyPress &)> pressed) override
    {
        // Returns null instead of failing; a test sees this through globalKeys.
        if (scope == KeyScope::everywhere && !globalKeys)
            return nullptr;
        return std::make_unique<FakeKeyMonitor>(*this, scope, std::move(pressed));
    }
    std::unique_ptr<CountdownPanel> makeCountdownPanel(std::optional<quint32> displayID) override
    {
        // The panel's constructor makes it the current countdownPanel.
        return std::make_unique<FakeCountdown>(*this, displayID);
    }
    std::unique_ptr<Indicator> makeIndicator() override
    {
        auto indicator = std::make_unique<FakeIndicator>();
        indicatorView = indicator.get();
        return indicator;
    }

    void probe(const QString &path, Done<MediaFileInfo> done) override
    {
        // Logs the first two dash-separated parts of the file name: "Veltrim-Video" for a writer
        // file, "Veltrim-" with the first UUID group for a raw one.
        log << QStringLiteral("probe %1").arg(QFileInfo(path).fileName().section(QLatin1Char('-'), 0, 1));
        post(
            QStringLiteral("probe"), m_alive.weak(), [this, path, done] { done(probeAnswer(path)); },
            [done](const Error &e) { done(e); });
    }
    void probeWhole(const QString &path, Done<MediaFileInfo> done) override
    {
        log << QStringLiteral("probe whole %1").arg(QFileInfo(path).fileName().section(QLatin1Char('-'), 0, 1));
        // Posted under the same name as probe(), so run("probe") takes whichever of the two came
        // first.
        post(
            QStringLiteral("probe"), m_alive.weak(), [this, path, done] { done(probeAnswer(path)); },
            [done](const Error &e) { done(e); });
    }
    void join(const JoinPlan &plan, const QString &output, Done<void> done) override
    {
        log << QStringLiteral("join");
        post(
            QStringLiteral("join"), m_alive.weak(),
            [this, plan, output, done] {
                joinPlan = plan;
                // Made here, or into the new, empty file the caller made, as
                // the real join; never over a file that holds anything.
                QFile file(output);
                // QFile::size() is 0 for a missing file, so a missing output is created as well as
                // an empty one.
                if (file.size() != 0)
                    return done(Error::system(EEXIST, output));
                if (!file.open(QIODevice::WriteOnly))
                    return done(Error::system(errno, output));
                file.write("joined");
                file.close();
                done(Result<void>());
            },
            [done, output](const Error &e) {
                // A failed join removes the output, even an empty file the caller made.
                QFile::remove(output);
                done(e);
            });
    }
    void syncToDisk(const QString &path, Done<void> done) override
    {
        log << QStringLiteral("sync %1").arg(QFileInfo(path).fileName());
        post(
            QStringLiteral("sync"), m_alive.weak(),
            [this, path, done] {
                // Recorded before onSync runs, so the hook sees the path already in synced.
                synced << path;
                if (onSync)
                    onSync(path);
                done(Result<void>());
            },
            [done](const Error &e) { done(e); });
    }
    Result<void> moveWithoutReplacing(const QString &from, const QString &to) override
    {
        // Synchronous: no pending step, so it finishes before the call returns.
        log << QStringLiteral("move %1").arg(QFileInfo(to).fileName());
        if (beforeMove)
            beforeMove(to);
        // A hard link never replaces what is there.
        if (::link(QFile::encodeName(from).constData(), QFile::encodeName(to).constData()) != 0)
            return Error::system(errno, to);
        ::unlink(QFile::encodeName(from).constData());
        return Result<void>();
    }

    // What a probe of a file made by this fake finds: a raw file holds one
    // audio track as long as its output wrote; a writer file one video track
    // as long as it was finished to.
    Result<MediaFileInfo> probeAnswer(const QString &path) const
    {
        // A finished writer answers from here even after its file was moved or removed.
        if (const auto probe = probes.find(path); probe != probes.end())
            return probe->second;
        // Removal of the file is seen here as ENOENT, even when rawFiles still lists it.
        if (!QFileInfo::exists(path))
            return Error::system(ENOENT, path);
        MediaFileInfo info;
        if (rawFiles.contains(path)) {
            const RawFile raw = rawFiles.value(path);
            if (raw.start)
                info.duration = mediaTicks(std::max(raw.finish.value_or(clock) - *raw.start, 0.0));
            info.origin = raw.start;
            if (rawHasAudio)
                info.tracks.append(MediaTrack{MediaTrack::Kind::audio, 0, 0, info.duration});
        }
        // A file neither scripted nor raw, such as an unfinished writer file, answers an empty
        // info.
        return info;
    }

    // When each raw file began and ended (the files outlive their outputs).
    struct RawFile {
        std::optional<double> start;
        std::optional<double> finish;
    };
    // Entries stay after their outputs are destroyed, so a raw file can still be probed.
    QHash<QString, RawFile> rawFiles;
    // Tags the platform's own steps; they expire only with the platform.
    Alive m_alive;

private:
    void execute(Pending &step, const std::optional<Error> &error)
    {
        // A dropped step leaves no trace; with lateDelivery, an error still goes to the failure
        // closure, and otherwise the late closure runs, which may be empty and do nothing.
        if (step.owner.expired()) {
            if (!lateDelivery)
                return;
            if (error && step.failWith)
                step.failWith(*error);
            else if (step.late)
                step.late();
            return;
        }
        // An error given for a step with no failure closure runs the success closure.
        if (error && step.failWith)
            step.failWith(*error);
        else
            step.succeed();
    }

    bool fireDue(double until)
    {
        std::shared_ptr<TimerState> due;
        for (const auto &state : timers) {
            // Picks the earliest deadline not past `until`; on equal deadlines, the one added
            // first wins because the comparison is strict.
            if (!state->cancelled && state->deadline <= until && (!due || state->deadline < due->deadline))
                due = state;
        }
        if (!due)
            return false;
        // The clock never moves backwards, even for a deadline already passed.
        clock = std::max(clock, due->deadline);
        if (due->repeating)
            due->deadline += std::max(due->interval, 1e-3);
        else
            due->cancelled = true;
        // Runs a copy of the callable, so reassigning the state inside the callback does not
        // affect the call in progress.
        const std::function<void()> fire = due->fire;
        fire();
        // Removes the one-shot timer just fired and any timer the callback cancelled; timers it
        // started stay.
        std::erase_if(timers, [](const auto &state) { return state->cancelled; });
        return true;
    }
};

// ---- Out of line, where the platform is complete ----

inline FakeOutput::FakeOutput(FakeRecordingPlatform &platform, QString path)
    : m_platform(platform)
    , m_path(std::move(path))
{
    // The file exists from construction, so recovery and folder listings see it before any start.
    touch(m_path, "raw");
    m_platform.rawFiles.insert(m_path, {});
}

inline FakeOutput::~FakeOutput()
{
    // Leaves the file and its rawFiles entry in place.
    std::erase(m_platform.outputs, this);
}

inline void FakeOutput::reportStarted(double at)
{
    // Stored before the handler runs, so the handler and later probes see the start.
    startTime = at;
    m_platform.rawFiles[m_path].start = at;
    if (auto f = started)
        f(at);
}

inline void FakeOutput::reportFinished(double at)
{
    finishTime = at;
    m_platform.rawFiles[m_path].finish = at;
    if (auto f = finished)
        f();
}

// The file is named Veltrim-Video-<UUID>.mp4 in the settings' folder and created at once.
inline FakeWriter::FakeWriter(FakeRecordingPlatform &platform, RecordingPlatform::VideoWriterSettings s)
    : m_platform(platform)
    , settings(std::move(s))
{
    m_path = QDir(settings.folder)
                 .filePath(QStringLiteral("Veltrim-Video-") +
                           QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper() + QStringLiteral(".mp4"));
    touch(m_path, "video");
}

inline FakeWriter::~FakeWriter()
{
    std::erase(m_platform.writers, this);
}

inline void FakeWriter::finish(MediaTicks duration, RecordingPlatform::Done<QString> done)
{
    m_platform.log << QStringLiteral("writer.finish %1").arg(duration);
    // The step's name is "writer.finish"; run or fail it by that name.
    m_platform.post(
        QStringLiteral("writer.finish"), alive.weak(),
        [this, duration, done] {
            // Records a probe answer with one video track as long as the duration and an origin at
            // the first frame, so it outlives the writer.
            finishedDuration = duration;
            // Keep what a probe finds for after this object is gone.
            MediaFileInfo info{duration, {MediaTrack{MediaTrack::Kind::video, 0, 0, duration}}, firstFrameTime};
            m_platform.probes.insert_or_assign(m_path, info);
            done(m_path);
        },
        [done](const Error &e) { done(e); }, [done, path = m_path] { done(path); });
}

// The same closure serves live and late delivery, so the file is removed either way;
// fail("writer.discard") also removes it, having no failure closure.
inline void FakeWriter::discard(std::function<void()> done)
{
    m_platform.log << QStringLiteral("writer.discard");
    const auto removed = [done, path = m_path] {
        QFile::remove(path);
        done();
    };
    m_platform.post(QStringLiteral("writer.discard"), alive.weak(), removed, {}, removed);
}

inline FakeStream::~FakeStream()
{
    std::erase(m_platform.streams, this);
}

// Late delivery reports success without marking the stream prepared.
inline void FakeStream::prepareCapture(RecordingPlatform::Done<void> done)
{
    m_platform.log << QStringLiteral("prepareCapture");
    m_platform.post(
        QStringLiteral("prepareCapture"), alive.weak(),
        [this, done] {
            prepared = true;
            done(Result<void>());
        },
        [done](const Error &e) { done(e); }, [done] { done(Result<void>()); });
}

inline void FakeStream::startCapture(RecordingPlatform::Done<void> done)
{
    m_platform.log << QStringLiteral("startCapture");
    m_platform.post(
        QStringLiteral("startCapture"), alive.weak(),
        [this, done] {
            // As the capture does: a stop asked for before the capture began
            // answers the start with the stop.
            if (stops > 0)
                return done(
                    Error{QStringLiteral("VeltrimRecording"), 104, QStringLiteral("Screen capture was stopped.")});
            running = true;
            // A writer added before the start gets its first-frame time only now.
            if (writer)
                writer->firstFrameTime = m_platform.clock + m_platform.firstFrameDelay;
            // The output's start becomes a step of its own, after this one, so a test can run it
            // at any time.
            if (output && m_platform.outputsReport)
                m_platform.postStarted(output);
            done(Result<void>());
        },
        [done](const Error &e) { done(e); }, [done] { done(Result<void>()); });
}

inline void FakeStream::stopCapture(RecordingPlatform::Done<void> done)
{
    m_platform.log << QStringLiteral("stopCapture");
    // Counted at the call, not when the step runs; see startCapture.
    ++stops;
    m_platform.post(
        QStringLiteral("stopCapture"), alive.weak(),
        [this, done] {
            running = false;
            if (output && m_platform.outputsReport)
                m_platform.postFinished(std::exchange(output, nullptr));
            done(Result<void>());
        },
        [done](const Error &e) { done(e); }, [done] { done(Result<void>()); });
}

inline Result<void> FakeStream::addScreenOutput(RecordingPlatform::VideoWriter &w)
{
    m_platform.log << QStringLiteral("addScreenOutput");
    if (m_platform.failures.contains(QStringLiteral("addScreenOutput")))
        return m_platform.failures.value(QStringLiteral("addScreenOutput"));
    writer = static_cast<FakeWriter *>(&w);
    writer->attached = true;
    // A writer added to a running stream takes its first-frame time from this moment.
    if (running)
        writer->firstFrameTime = m_platform.clock + m_platform.firstFrameDelay;
    return Result<void>();
}

inline Result<void> FakeStream::removeScreenOutput(RecordingPlatform::VideoWriter &w)
{
    m_platform.log << QStringLiteral("removeScreenOutput");
    if (m_platform.failures.contains(QStringLiteral("removeScreenOutput")))
        return m_platform.failures.value(QStringLiteral("removeScreenOutput"));
    // Detaches the given writer even when the stream holds a different one.
    static_cast<FakeWriter &>(w).attached = false;
    if (writer == &w)
        writer = nullptr;
    return Result<void>();
}

inline Result<void> FakeStream::addRecordingOutput(RecordingPlatform::Output &o)
{
    m_platform.log << QStringLiteral("addRecordingOutput");
    if (m_platform.failures.contains(QStringLiteral("addRecordingOutput")))
        return m_platform.failures.value(QStringLiteral("addRecordingOutput"));
    output = static_cast<FakeOutput *>(&o);
    output->attached = true;
    // On a stream not yet running, startCapture posts the start report instead.
    if (running && m_platform.outputsReport)
        m_platform.postStarted(output);
    return Result<void>();
}

inline Result<void> FakeStream::removeRecordingOutput(RecordingPlatform::Output &o)
{
    m_platform.log << QStringLiteral("removeRecordingOutput");
    if (m_platform.failures.contains(QStringLiteral("removeRecordingOutput")))
        return m_platform.failures.value(QStringLiteral("removeRecordingOutput"));
    auto *out = static_cast<FakeOutput *>(&o);
    out->attached = false;
    if (output == out)
        output = nullptr;
    // Posts a finish report whether the output was running or started at all.
    if (m_platform.outputsReport)
        m_platform.postFinished(out);
    return Result<void>();
}

inline void FakeRecordingPlatform::postStarted(FakeOutput *output)
{
    // No failure closure, so fail("output.started") reports the start as well. The late closure
    // copies the started callback at posting time and passes the clock of the moment it runs.
    post(
        QStringLiteral("output.started"), output->alive.weak(), [output, this] { output->reportStarted(clock); }, {},
        [started = output->started, this] {
            if (started)
                started(clock);
        });
}

inline void FakeRecordingPlatform::postFinished(FakeOutput *output)
{
    // Owned by the output's token, so destroying the output drops the report unless lateDelivery
    // is set.
    post(
        QStringLiteral("output.finished"), output->alive.weak(), [output, this] { output->reportFinished(clock); }, {},
        [finished = output->finished] {
            if (finished)
                finished();
        });
}

inline FakeCamera::~FakeCamera()
{
    std::erase(m_platform.cameras, this);
}

inline void FakeCamera::start(const std::optional<QString> &deviceID, RecordingPlatform::Done<void> done)
{
    // An absent device is logged as "default"; the answer carries no image, which latestImage()
    // gives.
    m_platform.log << QStringLiteral("camera.start %1").arg(deviceID.value_or(QStringLiteral("default")));
    m_platform.post(
        QStringLiteral("camera.start"), alive.weak(), [done] { done(Result<void>()); },
        [done](const Error &e) { done(e); }, [done] { done(Result<void>()); });
}

inline FakeCountdown::FakeCountdown(FakeRecordingPlatform &platform, std::optional<quint32> displayID)
    : m_platform(platform)
    , displayID(displayID)
{
    // A newer panel replaces an older one as the current one.
    m_platform.countdownPanel = this;
}

inline FakeCountdown::~FakeCountdown()
{
    // Clears the pointer only if it still names this panel, so destroying an older panel after a
    // newer one was made keeps the newer one.
    if (m_platform.countdownPanel == this)
        m_platform.countdownPanel = nullptr;
}

inline void FakeCountdown::show(int seconds)
{
    // Every call is recorded in order, including repeated seconds.
    m_platform.countdownShown.append(seconds);
}

inline FakeKeyMonitor::FakeKeyMonitor(FakeRecordingPlatform &platform, RecordingPlatform::KeyScope scope,
                                      std::function<void(const KeyPress &)> pressed)
    : m_platform(platform)
    , scope(scope)
    , pressed(std::move(pressed))
{
    m_platform.keyMonitors.push_back(this);
}

inline FakeKeyMonitor::~FakeKeyMonitor()
{
    std::erase(m_platform.keyMonitors, this);
}

} // namespace veltrim::test

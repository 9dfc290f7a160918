// The recorder on a machine made of fakes: phases, texts, results, files.
#include "FakeRecordingPlatform.h"

#include "common/AppLanguage.h"
#include "platform/core/InUse.h"
#include "recording/DemoRecorder.h"
#include "recording/RecordingSegmentFiles.h"

#include <QCoreApplication>
#include <QPromise>
#include <QWidget>
#include <gtest/gtest.h>

#include <random>

using namespace veltrim;
using namespace veltrim::test;
using Phase = DemoRecorder::Phase;

namespace {

// Tests compare status texts in English, so English is made the preferred language before any test
// runs.
struct English : testing::Environment {
    void SetUp() override { AppLanguage::setPreferredLanguagesForTesting({QStringLiteral("en")}); }
};
// googletest takes ownership of the environment. The pointer is kept only so the registration
// happens during static initialisation.
const auto *english = testing::AddGlobalTestEnvironment(new English);

// Names for failure messages, indexed by the enum's value, so their order must follow the
// declaration order of Phase.
const char *phaseName(Phase phase)
{
    static const char *names[] = {"idle",    "preparing", "countdown", "starting", "recording",
                                  "pausing", "paused",    "resuming",  "stopping", "saving"};
    return names[int(phase)];
}

// Both fields empty means cancelled, a file means saved, and an error means failed.
struct Completion {
    std::optional<QUrl> file;
    std::optional<QString> error;
};

// One recorder on its fake machine, with everything it reported.
struct Rig {
    // Points into the platform owned by the recorder. It stays valid for as long as recorder
    // lives.
    FakeRecordingPlatform *fake = nullptr;
    std::unique_ptr<DemoRecorder> recorder;
    QStringList texts;
    QList<Completion> completions;

    // The fake is created here, and its address is kept before ownership moves to the recorder.
    Rig()
    {
        auto platform = std::make_unique<FakeRecordingPlatform>();
        fake = platform.get();
        recorder = std::make_unique<DemoRecorder>(std::move(platform));
        // Every status text is kept in the order it was sent, so tests can compare whole
        // sequences.
        recorder->changed = [this](const QString &text) { texts.append(text); };
        recorder->completed = [this](const std::optional<QUrl> &file, const std::optional<QString> &error) {
            // The result comes only once the recorder is idle again.
            EXPECT_EQ(recorder->phase(), Phase::idle);
            // Every result is kept, so tests can check there is exactly one per accepted start.
            completions.append({file, error});
        };
    }

    // A fixed file name in the fake's save folder. The collision test derives the "-2" and "-3"
    // names from it.
    QString destination() const { return fake->saveFolder + QStringLiteral("/Veltrim-Demo-20260101-120000-000.mp4"); }

    RecordingRequest request() const
    {
        RecordingRequest r;
        r.displayID = 1;
        r.destination = QUrl::fromLocalFile(destination());
        // A countdown of 3 s.
        r.seconds = 3;
        return r;
    }

    Phase phase() const { return recorder->phase(); }
    double now() const { return fake->clock; }

    void start(const RecordingRequest &r) { recorder->start(r); }
    void start() { start(request()); }

    // Through the preparation and the countdown to a running capture whose
    // output has started, then `seconds` of recording.
    void record(double seconds, RecordingRequest r)
    {
        // First runAll works through the preparation. The countdown plus 0.2 s leaves the
        // countdown, the second runAll lets the capture start, and then `seconds` pass while
        // recording. For example, record(5) with a 3 s countdown advances 3.2 s and then 5 s.
        start(r);
        fake->runAll();
        fake->advance(r.seconds + 0.2);
        fake->runAll();
        fake->advance(seconds);
    }
    void record(double seconds = 5) { record(seconds, request()); }

    void pauseAndSettle()
    {
        recorder->togglePause();
        // Runs every pending task, so the pause completes.
        fake->runAll();
    }

    // Everything left to do at this moment, and everything a stop leads to.
    void settle() { fake->runAll(); }

    // How often exactly this text was sent.
    int count(const QString &text) const { return int(texts.count(text)); }
};

QString lastText(const QStringList &texts, qsizetype before)
{
    // Returns the last text only if one arrived after `before`; otherwise it returns an empty
    // string, which the table writes as "".
    return texts.size() > before ? texts.last() : QString();
}

} // namespace

// ===== Phase × event ==========================================================

namespace {

// The events applied to a recorder in each phase of the table test.
enum class Event { start, stop, togglePause, stopKey, outputFailed, streamStopped, outputFinished, lateAttach };
enum class Outcome { none, cancelled, saved, failed };

// Indexed by the enum's value, like phaseName.
const char *eventName(Event event)
{
    static const char *names[] = {"start",        "stop",          "togglePause",    "stopKey",
                                  "outputFailed", "streamStopped", "outputFinished", "lateAttach"};
    return names[int(event)];
}

// Takes a fresh rig to `target` with a recording of 5 s where it gets that far.
void drive(Rig &rig, Phase target)
{
    // Each target is reached by the fewest steps from a fresh rig. preparing comes right after
    // start, countdown after runAll, starting 3.2 s later, and recording after runAll plus 5 s.
    if (target == Phase::idle)
        return;
    rig.start();
    if (target == Phase::preparing)
        return;
    rig.fake->runAll();
    if (target == Phase::countdown)
        return;
    // 3.2 s is just past the 3 s countdown, leaving the recorder in starting with the capture
    // start still pending.
    rig.fake->advance(3.2);
    if (target == Phase::starting)
        return;
    rig.fake->runAll();
    rig.fake->advance(5);
    if (target == Phase::recording)
        return;
    // stopping is the state right after stop(). saving follows once only the stop of the capture
    // and the output's finish have run, with the rest still pending.
    if (target == Phase::stopping || target == Phase::saving) {
        rig.recorder->stop(rig.now());
        if (target == Phase::stopping)
            return;
        rig.fake->run(QStringLiteral("stopCapture"));
        rig.fake->run(QStringLiteral("output.finished"));
        return;
    }
    // pausing is right after togglePause, paused comes after runAll, and resuming is right after
    // the second togglePause.
    rig.recorder->togglePause();
    if (target == Phase::pausing)
        return;
    rig.fake->runAll();
    if (target == Phase::paused)
        return;
    rig.recorder->togglePause();
}

// A recording with a camera that fails while its resume waits for the camera:
// the camera's start is still on its way, and is handed back to be delivered
// later, as an adapter that broke the rules might.
FakeRecordingPlatform::Pending strandedCameraStart(Rig &rig)
{
    // lateDelivery makes the fake deliver tasks even after the recording they belong to has ended,
    // which is what leaves a camera start to deliver later.
    rig.fake->lateDelivery = true;
    RecordingRequest r = rig.request();
    r.cameraSettings = RecordingCameraSettings{};
    rig.record(5, r);
    rig.pauseAndSettle();
    EXPECT_EQ(rig.phase(), Phase::paused);
    rig.recorder->togglePause();
    // advance(0) runs what is due now: the resume begins and waits on camera.start.
    rig.fake->advance(0); // the resume task begins and waits for the camera
    EXPECT_TRUE(rig.fake->hasPending(QStringLiteral("camera.start")));
    // The stream stopping while the resume waits ends the recording at once.
    rig.fake->stream()->reportStopped(Error{QStringLiteral("X"), 1, QStringLiteral("Display gone")});
    EXPECT_EQ(rig.phase(), Phase::idle);
    FakeRecordingPlatform::Pending stranded;
    // The camera start is taken out of the queue, so runAll cannot deliver it. It is kept for the
    // lateAttach event to deliver into a later recording.
    for (auto it = rig.fake->pending.begin(); it != rig.fake->pending.end(); ++it) {
        if (it->name == QStringLiteral("camera.start")) {
            stranded = *it;
            rig.fake->pending.erase(it);
            break;
        }
    }
    // The rig is then brought back to a fresh state: nothing pending, no texts, no results. The
    // stranded start is the only leftover.
    rig.fake->runAll();
    rig.texts.clear();
    rig.completions.clear();
    return stranded;
}

void apply(Rig &rig, Event event, FakeRecordingPlatform::Pending &stranded)
{
    FakeRecordingPlatform &fake = *rig.fake;
    // One error reused by every failure event.
    const Error error{QStringLiteral("Test"), 5, QStringLiteral("It broke.")};
    switch (event) {
    case Event::start:
        rig.start();
        break;
    case Event::stop:
        rig.recorder->stop(rig.now());
        break;
    case Event::togglePause:
        rig.recorder->togglePause();
        break;
    case Event::stopKey:
        // Two Esc presses 0.2 s apart make a double press.
        fake.press(StopKeyCode::escape, rig.now());
        fake.press(StopKeyCode::escape, rig.now() + 0.2);
        break;
    case Event::outputFailed:
        // Output, stream and finish events do nothing when the fake has no such object at the
        // moment.
        if (FakeOutput *output = fake.output())
            output->reportFailed(error);
        break;
    case Event::streamStopped:
        if (FakeStream *stream = fake.stream())
            stream->reportStopped(error);
        break;
    case Event::outputFinished:
        if (FakeOutput *output = fake.output())
            output->reportFinished(rig.now());
        break;
    case Event::lateAttach:
        // The stranded start goes to the front of the queue and is delivered at once, into
        // whatever recording now runs.
        fake.pending.push_front(stranded);
        fake.run(QStringLiteral("camera.start"));
        break;
    }
}

} // namespace

TEST(DemoRecorder, PhaseByEvent)
{
    using P = Phase;
    using E = Event;
    using O = Outcome;
    struct Row {
        Phase from;
        Event event;
        Phase after;      // right after the event
        const char *text; // the last status the event sent; "" none
        Phase settled;    // once everything pending at this moment has run
        Outcome outcome;
    };
    const char *ready = "Ready to record";
    const char *saving = "Recording ended. Saving video…";
    const char *stopping = "Stopping recording…";
    // One row per phase and event pair. Each row gives the phase right after the event, the last
    // status the event sent, the phase once everything has run, and the result.
    const Row rows[] = {
        {P::idle, E::start, P::preparing, "Checking permissions and capture target…", P::countdown, O::none},
        {P::idle, E::stop, P::idle, "", P::idle, O::none},
        {P::idle, E::togglePause, P::idle, "", P::idle, O::none},
        {P::idle, E::stopKey, P::idle, "", P::idle, O::none},
        {P::idle, E::lateAttach, P::idle, "", P::idle, O::none},

        {P::preparing, E::start, P::preparing, "", P::countdown, O::none},
        {P::preparing, E::stop, P::preparing, "", P::idle, O::cancelled},
        {P::preparing, E::togglePause, P::preparing, "", P::countdown, O::none},
        {P::preparing, E::stopKey, P::preparing, "", P::countdown, O::none},
        {P::preparing, E::lateAttach, P::preparing, "", P::countdown, O::none},

        {P::countdown, E::start, P::countdown, "", P::countdown, O::none},
        {P::countdown, E::stop, P::idle, ready, P::idle, O::cancelled},
        {P::countdown, E::togglePause, P::countdown, "", P::countdown, O::none},
        {P::countdown, E::stopKey, P::idle, ready, P::idle, O::cancelled},
        {P::countdown, E::outputFailed, P::idle, ready, P::idle, O::failed},
        {P::countdown, E::streamStopped, P::idle, ready, P::idle, O::failed},
        {P::countdown, E::outputFinished, P::saving, saving, P::idle, O::failed},
        {P::countdown, E::lateAttach, P::countdown, "", P::countdown, O::none},

        {P::starting, E::start, P::starting, "", P::recording, O::none},
        // Stopped before anything was recorded: too short to save.
        {P::starting, E::stop, P::stopping, stopping, P::idle, O::failed},
        {P::starting, E::togglePause, P::starting, "", P::recording, O::none},
        {P::starting, E::stopKey, P::stopping, stopping, P::idle, O::failed},
        {P::starting, E::outputFailed, P::idle, ready, P::idle, O::failed},
        {P::starting, E::streamStopped, P::idle, ready, P::idle, O::failed},
        {P::starting, E::outputFinished, P::saving, saving, P::idle, O::failed},
        {P::starting, E::lateAttach, P::starting, "", P::recording, O::none},

        {P::recording, E::start, P::recording, "", P::recording, O::none},
        {P::recording, E::stop, P::stopping, stopping, P::idle, O::saved},
        {P::recording, E::togglePause, P::pausing, "Pausing recording…", P::paused, O::none},
        {P::recording, E::stopKey, P::stopping, stopping, P::idle, O::saved},
        {P::recording, E::outputFailed, P::idle, ready, P::idle, O::failed},
        {P::recording, E::streamStopped, P::idle, ready, P::idle, O::failed},
        {P::recording, E::outputFinished, P::saving, saving, P::idle, O::saved},
        {P::recording, E::lateAttach, P::recording, "", P::recording, O::none},

        {P::pausing, E::start, P::pausing, "", P::paused, O::none},
        {P::pausing, E::stop, P::pausing, "", P::idle, O::saved},
        {P::pausing, E::togglePause, P::pausing, "", P::paused, O::none},
        {P::pausing, E::stopKey, P::pausing, "", P::idle, O::saved},
        {P::pausing, E::outputFailed, P::idle, ready, P::idle, O::failed},
        {P::pausing, E::streamStopped, P::idle, ready, P::idle, O::failed},
        {P::pausing, E::outputFinished, P::pausing, "", P::paused, O::none},
        {P::pausing, E::lateAttach, P::pausing, "", P::paused, O::none},

        {P::paused, E::start, P::paused, "", P::paused, O::none},
        {P::paused, E::stop, P::saving, saving, P::idle, O::saved},
        {P::paused, E::togglePause, P::resuming, "Resuming recording…", P::recording, O::none},
        {P::paused, E::stopKey, P::saving, saving, P::idle, O::saved},
        {P::paused, E::outputFailed, P::paused, "", P::paused, O::none},
        {P::paused, E::streamStopped, P::idle, ready, P::idle, O::failed},
        {P::paused, E::outputFinished, P::paused, "", P::paused, O::none},
        {P::paused, E::lateAttach, P::paused, "", P::paused, O::none},

        {P::resuming, E::start, P::resuming, "", P::recording, O::none},
        {P::resuming, E::stop, P::resuming, "", P::idle, O::saved},
        {P::resuming, E::togglePause, P::resuming, "", P::recording, O::none},
        {P::resuming, E::stopKey, P::resuming, "", P::idle, O::saved},
        {P::resuming, E::streamStopped, P::idle, ready, P::idle, O::failed},
        {P::resuming, E::lateAttach, P::resuming, "", P::recording, O::none},

        {P::stopping, E::start, P::stopping, "", P::idle, O::saved},
        {P::stopping, E::stop, P::stopping, "", P::idle, O::saved},
        {P::stopping, E::togglePause, P::stopping, "", P::idle, O::saved},
        {P::stopping, E::stopKey, P::stopping, "", P::idle, O::saved},
        {P::stopping, E::outputFailed, P::idle, ready, P::idle, O::failed},
        {P::stopping, E::streamStopped, P::idle, ready, P::idle, O::failed},
        {P::stopping, E::outputFinished, P::saving, saving, P::idle, O::saved},
        {P::stopping, E::lateAttach, P::stopping, "", P::idle, O::saved},

        {P::saving, E::start, P::saving, "", P::idle, O::saved},
        {P::saving, E::stop, P::saving, "", P::idle, O::saved},
        {P::saving, E::togglePause, P::saving, "", P::idle, O::saved},
        {P::saving, E::stopKey, P::saving, "", P::idle, O::saved},
        // The finishing segment's output is still the current one.
        {P::saving, E::outputFailed, P::idle, ready, P::idle, O::failed},
        {P::saving, E::streamStopped, P::saving, "", P::idle, O::saved},
        {P::saving, E::outputFinished, P::saving, "", P::idle, O::saved},
        {P::saving, E::lateAttach, P::saving, "", P::idle, O::saved},
    };

    // Each row gets a fresh rig. The stranded camera start has to be made first, because making it
    // runs and then resets the rig.
    for (const Row &row : rows) {
        SCOPED_TRACE(testing::Message() << phaseName(row.from) << " × " << eventName(row.event));
        Rig rig;
        FakeRecordingPlatform::Pending stranded;
        if (row.event == Event::lateAttach)
            stranded = strandedCameraStart(rig);
        drive(rig, row.from);
        // A driving failure is fatal to the row, since the rest of it would check the wrong phase.
        ASSERT_EQ(rig.phase(), row.from) << "driving";
        // Text and stream counts before the event, so only what the event itself caused is
        // compared.
        const qsizetype before = rig.texts.size();
        const int streamsBefore = int(rig.fake->streams.size());

        apply(rig, row.event, stranded);
        EXPECT_EQ(phaseName(rig.phase()), std::string(phaseName(row.after)));
        EXPECT_EQ(lastText(rig.texts, before), QString::fromUtf8(row.text));
        if (row.event == Event::lateAttach)
            EXPECT_EQ(int(rig.fake->streams.size()), streamsBefore) << "a stale attach touched a stream";

        // Lets every pending task run, then compares the phase it settles in.
        rig.settle();
        EXPECT_EQ(phaseName(rig.phase()), std::string(phaseName(row.settled)));
        if (row.outcome == Outcome::none) {
            EXPECT_TRUE(rig.completions.isEmpty());
            continue;
        }
        // Any outcome other than none means exactly one result.
        ASSERT_EQ(rig.completions.size(), 1);
        const Completion &c = rig.completions.first();
        switch (row.outcome) {
        case Outcome::cancelled:
            EXPECT_FALSE(c.file);
            EXPECT_FALSE(c.error);
            break;
        case Outcome::saved:
            EXPECT_EQ(c.file, QUrl::fromLocalFile(rig.destination()));
            EXPECT_FALSE(c.error);
            // A saved result must name the destination and leave a file there; a failed result
            // must leave none.
            EXPECT_TRUE(QFileInfo::exists(rig.destination()));
            break;
        case Outcome::failed:
            EXPECT_FALSE(c.file);
            EXPECT_TRUE(c.error && !c.error->isEmpty());
            EXPECT_FALSE(QFileInfo::exists(rig.destination()));
            break;
        case Outcome::none:
            break;
        }
        // Nothing of the recording is left running.
        EXPECT_EQ(rig.fake->liveTimers(), 0);
        // Once a result is in, nothing of the recording may be left running, and the last status
        // must be "Ready to record".
        EXPECT_TRUE(rig.fake->keyMonitors.empty());
        EXPECT_EQ(rig.fake->countdownPanel, nullptr);
        EXPECT_FALSE(rig.fake->indicatorView->shown);
        EXPECT_TRUE(rig.fake->streams.empty());
        EXPECT_EQ(rig.texts.last(), QString::fromUtf8(ready));
    }
}

// ===== Whatever the order =====================================================

// Random interleavings of user actions, platform reports, failures, finished
// and failed steps and time. At every moment there is at most one result per
// accepted start, and once everything has been let run there is exactly one.
TEST(DemoRecorder, CompletedExactlyOncePerStartWhateverTheOrder)
{
    // One error for every scripted failure.
    const Error error{QStringLiteral("Test"), 7, QStringLiteral("Scripted failure.")};
    // Seeds 1 to 300, each traced, so a failing interleaving can be replayed from its seed.
    for (unsigned seed = 1; seed <= 300; ++seed) {
        SCOPED_TRACE(testing::Message() << "seed " << seed);
        std::mt19937 random(seed);
        // Uniform enough over small n; the modulo bias does not matter here.
        const auto pick = [&](int n) { return int(random() % unsigned(n)); };
        Rig rig;
        // Every third seed delivers late, every fourth records with a camera, and every fifth
        // stops by itself after 4 s. Seed 60 gets all three.
        rig.fake->lateDelivery = seed % 3 == 0;
        RecordingRequest r = rig.request();
        if (seed % 4 == 0)
            r.cameraSettings = RecordingCameraSettings{};
        r.autoStopAfter = seed % 5 == 0 ? 4 : 0;
        // Counts only the starts made while idle, because only those can lead to a result.
        int accepted = 0;
        QStringList events;

        // Rare events are rare, so that runs get through the start to
        // recording, pausing and saving before something ends them.
        enum Kind { start, stop, pause, keys, output, stream, writer, step, time, longTime, indicator };
        // Weights out of 59: running a pending task is about half of all events, time about a
        // fifth, and every failure kind about one in 59.
        const std::discrete_distribution<int> kinds({4, 2, 5, 1, 1, 1, 1, 30, 12, 1, 1});
        for (int n = 0; n < 120; ++n) {
            std::discrete_distribution<int> choose = kinds;
            switch (Kind(choose(random))) {
            case start: {
                // Idle is read before the start, since start() changes the phase.
                const bool idle = rig.phase() == Phase::idle;
                rig.start(r);
                accepted += idle ? 1 : 0;
                events << QStringLiteral("start");
                break;
            }
            case stop:
                rig.recorder->stop(rig.now());
                events << QStringLiteral("stop");
                break;
            case pause:
                rig.recorder->togglePause();
                events << QStringLiteral("pause");
                break;
            case keys:
                rig.fake->press(StopKeyCode::escape, rig.now());
                rig.fake->press(StopKeyCode::escape, rig.now() + 0.1);
                events << QStringLiteral("keys");
                break;
            case output:
                if (FakeOutput *o = rig.fake->output())
                    pick(2) ? o->reportFailed(error) : o->reportFinished(rig.now());
                events << QStringLiteral("output");
                break;
            case stream:
                if (FakeStream *s = rig.fake->stream())
                    s->reportStopped(error);
                events << QStringLiteral("stream");
                break;
            case writer:
                if (FakeWriter *w = rig.fake->writer())
                    w->reportFailed(error);
                events << QStringLiteral("writer");
                break;
            case step:
                if (!rig.fake->pending.empty()) {
                    // A random pending task, not the oldest, so tasks also complete out of order.
                    const QString name = rig.fake->pending[size_t(pick(int(rig.fake->pending.size())))].name;
                    // Nine in ten are run; one in ten fails with the scripted error.
                    pick(10) ? rig.fake->run(name) : rig.fake->fail(name, error);
                    events << QStringLiteral("run ") + name;
                }
                break;
            case time:
                // Advances 0 to 1.9 s in steps of 0.1 s.
                rig.fake->advance(0.1 * pick(20));
                events << QStringLiteral("time");
                break;
            case longTime:
                // 11 s is longer than the 10 s the recorder gives a finish before its watchdog
                // ends the wait.
                rig.fake->advance(11);
                events << QStringLiteral("long time");
                break;
            case indicator:
                if (rig.fake->indicatorView)
                    pick(2) ? rig.fake->indicatorView->pressStop() : rig.fake->indicatorView->pressPause();
                events << QStringLiteral("indicator");
                break;
            }
            // Checked after every event, so an extra result is caught the moment it appears. The
            // message lists the events so far.
            ASSERT_LE(rig.completions.size(), accepted) << events.join(QStringLiteral(", ")).toStdString();
        }

        // Let everything run out: stops, steps, watchdogs.
        for (int round = 0; round < 6 && rig.phase() != Phase::idle; ++round) {
            // Up to six rounds of stop, run, 11 s and run again. This reaches idle from any phase,
            // waiting out the watchdogs.
            rig.recorder->stop(rig.now());
            rig.fake->runAll();
            rig.fake->advance(11);
            rig.fake->runAll();
        }
        EXPECT_EQ(rig.phase(), Phase::idle) << events.join(QStringLiteral(", ")).toStdString();
        // Exactly one result per accepted start once everything has run.
        EXPECT_EQ(rig.completions.size(), accepted) << events.join(QStringLiteral(", ")).toStdString();
        EXPECT_EQ(rig.fake->liveTimers(), 0);
        EXPECT_TRUE(rig.fake->streams.empty());
    }
}

// ===== Start =================================================================

TEST(DemoRecorder, RecordsAndSavesOneFile)
{
    Rig rig;
    QWidget settingsWindow;
    settingsWindow.show();
    RecordingRequest r = rig.request();
    // The settings window is expected to hide once the countdown begins.
    r.settingsWindow = &settingsWindow;
    // Requested overlays {11, 12} against the fake's own windows {12, 13, 11}. The expected kept
    // list is {12, 11}: only requested ids, in the fake's order, so 13 is left out.
    r.overlayWindowIDs = {11, 12};
    rig.fake->content.ownWindowIDs = {12, 13, 11};
    r.framesPerSecond = 60;
    r.systemAudio = true;
    rig.start(r);
    EXPECT_EQ(rig.phase(), Phase::preparing);
    EXPECT_EQ(rig.texts, QStringList{QStringLiteral("Checking permissions and capture target…")});

    rig.fake->runAll();
    ASSERT_EQ(rig.phase(), Phase::countdown);
    EXPECT_FALSE(settingsWindow.isVisible());
    ASSERT_NE(rig.fake->stream(), nullptr);
    const CaptureConfiguration &configuration = rig.fake->stream()->configuration;
    EXPECT_EQ(configuration.keptWindowIDs, (QList<quint32>{12, 11}));
    EXPECT_EQ(QSize(configuration.width, configuration.height), QSize(1920, 1080));
    EXPECT_EQ(configuration.framesPerSecond, 60);
    EXPECT_TRUE(configuration.capturesSystemAudio);
    EXPECT_TRUE(rig.fake->writer()->attached);
    EXPECT_TRUE(rig.fake->output()->attached);
    // The countdown panel goes to the requested display, 1.
    EXPECT_EQ(rig.fake->countdownPanel->displayID, 1u);

    // At 3.17 s all three numbers have shown and the panel has closed, but the countdown is not
    // over. It has ended by 3.2 s.
    rig.fake->advance(3.17);
    EXPECT_EQ(rig.phase(), Phase::countdown);
    EXPECT_EQ(rig.fake->countdownShown, (QList<int>{3, 2, 1}));
    EXPECT_EQ(rig.fake->countdownPanel, nullptr); // closed before the last pause
    rig.fake->advance(0.03);
    // starting means the capture start is pending. The runAll that follows completes it.
    EXPECT_EQ(rig.phase(), Phase::starting);
    rig.fake->runAll();
    EXPECT_EQ(rig.phase(), Phase::recording);
    const double startedAt = rig.now();
    // The recorder's start time is the fake clock's time at that moment.
    EXPECT_EQ(rig.recorder->startedAt(), startedAt);
    rig.fake->advance(5);
    rig.recorder->stop(rig.now());
    rig.settle();

    // One running status per second from 00:00 to 00:05, between the start texts and the stop
    // texts.
    EXPECT_EQ(rig.texts, (QStringList{
                             "Checking permissions and capture target…",
                             "Checking screen recording permission and capture target…",
                             "3 seconds until recording · Stop: Double-press Esc",
                             "2 seconds until recording · Stop: Double-press Esc",
                             "1 seconds until recording · Stop: Double-press Esc",
                             "Starting recording…",
                             "● Recording 00:00 · Microphone + system audio",
                             "● Recording 00:01 · Microphone + system audio",
                             "● Recording 00:02 · Microphone + system audio",
                             "● Recording 00:03 · Microphone + system audio",
                             "● Recording 00:04 · Microphone + system audio",
                             "● Recording 00:05 · Microphone + system audio",
                             "Stopping recording…",
                             "Recording ended. Saving video…",
                             "Ready to record",
                         }));
    // The indicator's own shorter texts for the same stages.
    EXPECT_EQ(rig.fake->indicatorView->texts.mid(0, 5),
              (QStringList{"● Preparing recording", "● 3 seconds until recording", "● 2 seconds until recording",
                           "● 1 seconds until recording", "● Recording  00:00"}));
    EXPECT_FALSE(rig.fake->indicatorView->shown);

    ASSERT_EQ(rig.completions.size(), 1);
    EXPECT_EQ(rig.completions[0].file, QUrl::fromLocalFile(rig.destination()));
    EXPECT_FALSE(rig.completions[0].error);
    // The picture from the writer's file, the sound from the raw file, 4.92 s
    // in whole frames (295 of 1/60 s).
    ASSERT_TRUE(rig.fake->joinPlan);
    // 295 frames at the requested 60 per second.
    const MediaTicks kept = mediaTicks(295 / 60.0);
    EXPECT_EQ(rig.fake->joinPlan->duration, kept);
    ASSERT_EQ(rig.fake->joinPlan->video.size(), 1);
    // The picture segment comes from the writer's file, whose name starts with the video prefix.
    EXPECT_TRUE(QFileInfo(rig.fake->joinPlan->video[0].file).fileName().startsWith(QStringLiteral("Veltrim-Video-")));
    EXPECT_EQ(rig.fake->joinPlan->video[0].duration, kept);
    ASSERT_EQ(rig.fake->joinPlan->audio.size(), 1);
    EXPECT_EQ(rig.fake->joinPlan->audio[0][0].duration, kept);
    // Only the saved file is left; the segment files are gone.
    EXPECT_TRUE(QDir(rig.fake->folder).isEmpty()) << rig.fake->filesIn(rig.fake->folder).join(u' ').toStdString();
    // The save folder holds the destination file alone.
    EXPECT_EQ(rig.fake->filesIn(rig.fake->saveFolder), QStringList{QFileInfo(rig.destination()).fileName()});
}

TEST(DemoRecorder, StartChecksAndTheirTexts)
{
    // A microphone question still open is announced; an unplugged microphone
    // stops the start with the microphone's own text.
    {
        Rig rig;
        // A microphone question still open, and a microphone that cannot be found.
        rig.fake->microphoneUndecided = true;
        rig.fake->microphoneFound = false;
        RecordingRequest r = rig.request();
        r.microphoneID = QStringLiteral("alsa_input.gone");
        rig.start(r);
        rig.settle();
        EXPECT_TRUE(rig.texts.contains(QStringLiteral("Waiting for microphone permission…")));
        // The lookup goes by the id in the request.
        EXPECT_TRUE(rig.fake->log.contains(QStringLiteral("findMicrophone alsa_input.gone")));
        ASSERT_EQ(rig.completions.size(), 1);
        // The error is the text for a missing microphone, and no stream is made.
        EXPECT_EQ(rig.completions[0].error,
                  QStringLiteral("The selected microphone is unavailable. Check its connection and select it again."));
        EXPECT_TRUE(rig.fake->streams.empty());
    }
    // A refused permission passes its own text on; with the camera on, the
    // camera is asked first.
    {
        Rig rig;
        RecordingRequest r = rig.request();
        r.cameraSettings = RecordingCameraSettings{};
        rig.start(r);
        // The next two named tasks are the microphone checks, so the camera permission question is
        // what comes after them.
        rig.fake->runAll(1);
        rig.fake->run(QStringLiteral("microphonePermission"));
        rig.fake->run(QStringLiteral("findMicrophone"));
        EXPECT_EQ(rig.texts.last(), QStringLiteral("Checking camera permission…"));
        rig.fake->fail(QStringLiteral("cameraPermission"),
                       Error{QStringLiteral("VeltrimCamera"), 1, QStringLiteral("Camera access is not allowed.")});
        ASSERT_EQ(rig.completions.size(), 1);
        EXPECT_EQ(rig.completions[0].error, QStringLiteral("Camera access is not allowed."));
    }
    // A display that cannot be read gives the program's own text.
    {
        Rig rig;
        rig.start();
        rig.settle();
        rig.fake->advance(3.2);
        // A failed capture start whose code is captureNotAllowed is shown with the program's own
        // text. Only the first line of the result is compared.
        rig.fake->fail(QStringLiteral("startCapture"),
                       Error{RecordingPlatform::captureErrorDomain, RecordingPlatform::captureNotAllowed,
                             QStringLiteral("BadAccess")});
        ASSERT_EQ(rig.completions.size(), 1);
        EXPECT_EQ(rig.completions[0].error->section(QLatin1Char('\n'), 0, 0),
                  QStringLiteral("Screen recording is not allowed. Allow Screen Recording for Veltrim in your "
                                 "desktop's settings, then reopen the app if needed."));
    }
    // The capture starts before the countdown: a display that cannot be
    // read fails the start there, with no countdown.
    {
        Rig rig;
        rig.start();
        // Runs at most 100 rounds of tasks, so the test cannot loop forever if prepareCapture is
        // never reached.
        for (int step = 0; step < 100 && !rig.fake->log.contains(QStringLiteral("prepareCapture")); ++step)
            rig.fake->runAll(1);
        ASSERT_TRUE(rig.fake->log.contains(QStringLiteral("prepareCapture")));
        // The capture is prepared while the recorder is still preparing, before any countdown.
        EXPECT_EQ(rig.phase(), Phase::preparing);
        rig.fake->fail(QStringLiteral("prepareCapture"),
                       Error{RecordingPlatform::captureErrorDomain, RecordingPlatform::captureNotAllowed,
                             QStringLiteral("BadAccess")});
        rig.settle();
        ASSERT_EQ(rig.completions.size(), 1);
        EXPECT_TRUE(rig.completions[0].error->startsWith(QStringLiteral("Screen recording is not allowed.")));
        EXPECT_EQ(rig.count(QStringLiteral("3 seconds until recording · Stop: Double-press Esc")), 0);
        // The capture never gets as far as being started.
        EXPECT_FALSE(rig.fake->log.contains(QStringLiteral("startCapture")));
    }
}

TEST(DemoRecorder, RegionTooSmallFailsBeforeTheSettingsWindowHides)
{
    Rig rig;
    QWidget settingsWindow;
    settingsWindow.show();
    rig.fake->content.displays = {CaptureDisplay{1, QSizeF(1000, 1000), 1.0}};
    RecordingRequest r = rig.request();
    r.settingsWindow = &settingsWindow;
    // A region 0.04 by 0.031 of a 1000×1000 display, which is 40 by 31 pixels. The test expects
    // this to be refused as too small.
    r.region = RecordingRegion{1, 0.1, 0.1, 0.04, 0.031};
    rig.start(r);
    rig.settle();
    ASSERT_EQ(rig.completions.size(), 1);
    EXPECT_EQ(rig.completions[0].error, QStringLiteral("Select the capture region again."));
    // The settings window stays shown, because the check fails before it would be hidden.
    EXPECT_TRUE(settingsWindow.isVisible());
    EXPECT_TRUE(rig.fake->streams.empty());
}

TEST(DemoRecorder, WindowPicker)
{
    // Chosen: that window alone, at its size; no countdown panel display.
    {
        Rig rig;
        RecordingRequest r = rig.request();
        r.windowOnly = true;
        rig.start(r);
        rig.settle();
        // The picker's hint is sent while the picker is open.
        EXPECT_TRUE(rig.texts.contains(QStringLiteral("Choose one window in the window picker.")));
        ASSERT_EQ(rig.phase(), Phase::countdown);
        EXPECT_EQ(rig.fake->stream()->configuration.windowID, 0x400001u);
        EXPECT_EQ(QSize(rig.fake->stream()->configuration.width, rig.fake->stream()->configuration.height),
                  QSize(800, 600));
        // A window recording has no display for the countdown panel.
        EXPECT_EQ(rig.fake->countdownPanel->displayID, std::nullopt);
        // The indicator first appears with the countdown.
        EXPECT_EQ(rig.fake->indicatorView->texts.first(), QStringLiteral("● 3 seconds until recording"));
    }
    // Cancelled in the picker, something other than a window, and a stop
    // while the picker is open.
    struct Case {
        const char *name;
        Result<std::optional<CaptureWindow>> answer;
        bool stopWhileOpen;
        std::optional<QString> error;
    };
    // An empty answer cancels without an error. A picked item that is not a window, and a picker
    // that cannot open, both fail with their texts. A stop while the picker is open cancels.
    const Case cases[] = {
        {"cancelled", std::optional<CaptureWindow>(), false, std::nullopt},
        {"not a window", std::optional<CaptureWindow>(CaptureWindow{}), false,
         QStringLiteral("Select one window in the window picker.")},
        {"could not open", Error{QStringLiteral("X"), 1, QStringLiteral("No picker.")}, false,
         QStringLiteral("No picker.")},
        {"stopped", std::optional<CaptureWindow>(CaptureWindow{5, QSizeF(10, 10), 1}), true, std::nullopt},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        Rig rig;
        // Set before the start, so the picker returns this answer.
        rig.fake->pickerAnswer = c.answer;
        RecordingRequest r = rig.request();
        r.windowOnly = true;
        rig.start(r);
        rig.fake->runAll(1);
        // The microphone checks run first, leaving the picker question pending.
        for (const char *step : {"microphonePermission", "findMicrophone"})
            rig.fake->run(QString::fromUtf8(step));
        ASSERT_TRUE(rig.fake->hasPending(QStringLiteral("chooseWindow")));
        if (c.stopWhileOpen) {
            rig.recorder->stop(rig.now());
            EXPECT_EQ(rig.phase(), Phase::idle); // at once, not when the picker answers
        }
        rig.settle();
        EXPECT_EQ(rig.phase(), Phase::idle);
        ASSERT_EQ(rig.completions.size(), 1);
        EXPECT_FALSE(rig.completions[0].file);
        EXPECT_EQ(rig.completions[0].error, c.error);
        // The window choice must be ended in every case, including a cancel and a stop.
        EXPECT_GE(rig.fake->windowChoicesEnded, 1);
        EXPECT_TRUE(rig.fake->streams.empty());
    }
}

// Panels made anew while a recording prepares or runs (a change of screens,
// the zoom switched on): the capture keeps the new ones from then on. A
// window recording has no such list, and an idle recorder takes none.
TEST(DemoRecorder, KeepsThePanelsMadeAnewWhileBusy)
{
    {
        Rig rig;
        rig.fake->content.ownWindowIDs = {11, 12, 21, 22};
        // A list given to an idle recorder is ignored.
        rig.recorder->setOverlayWindowIDs({99}); // idle: nothing to follow
        RecordingRequest r = rig.request();
        r.overlayWindowIDs = {11, 12};
        rig.start(r);
        // Given before the stream exists, this list replaces the request's list in the stream's
        // configuration. {21, 12} is kept in the fake's window order as {12, 21}.
        rig.recorder->setOverlayWindowIDs({21, 12}); // before the stream exists
        rig.fake->runAll();
        ASSERT_EQ(rig.phase(), Phase::countdown);
        EXPECT_EQ(rig.fake->stream()->configuration.keptWindowIDs, (QList<quint32>{12, 21}));
        // Nothing is sent as an update while the list was still part of the configuration.
        EXPECT_TRUE(rig.fake->stream()->keptWindowLists.isEmpty());
        rig.fake->advance(r.seconds + 0.2);
        rig.fake->runAll();
        ASSERT_EQ(rig.phase(), Phase::recording);
        // During the recording, a new list goes to the running stream as one update, again in the
        // fake's window order.
        rig.recorder->setOverlayWindowIDs({22, 21});
        EXPECT_EQ(rig.fake->stream()->keptWindowLists, (QList<QList<quint32>>{{21, 22}}));

        rig.fake->advance(2);
        rig.recorder->stop(rig.now());
        rig.settle();
        ASSERT_EQ(rig.completions.size(), 1);
        EXPECT_TRUE(rig.completions[0].file);
        // Ignored, because the recorder is idle again; the next start uses the request's own {11,
        // 12}.
        rig.recorder->setOverlayWindowIDs({31});
        // The next recording starts from its own list.
        rig.start(r);
        rig.fake->runAll();
        ASSERT_EQ(rig.phase(), Phase::countdown);
        EXPECT_EQ(rig.fake->stream()->configuration.keptWindowIDs, (QList<quint32>{11, 12}));
    }
    {
        Rig rig;
        RecordingRequest r = rig.request();
        r.windowOnly = true;
        rig.start(r);
        rig.settle();
        ASSERT_EQ(rig.phase(), Phase::countdown);
        rig.recorder->setOverlayWindowIDs({21});
        // A window recording sends no list updates.
        EXPECT_TRUE(rig.fake->stream()->keptWindowLists.isEmpty());
    }
}

TEST(DemoRecorder, MicrophoneCleanupIsAwaitedFirst)
{
    Rig rig;
    // A started but unfinished promise stands for microphone cleanup still running.
    QPromise<void> cleanup;
    cleanup.start();
    RecordingRequest r = rig.request();
    r.microphoneCleanup = cleanup.future();
    rig.start(r);
    rig.settle();
    // Even with events processed, the recorder must not ask about the microphone before the
    // cleanup finishes.
    QCoreApplication::processEvents();
    EXPECT_EQ(rig.phase(), Phase::preparing);
    EXPECT_FALSE(rig.fake->log.contains(QStringLiteral("microphonePermission")));
    cleanup.finish();
    // The continuation after finish() runs through the event loop, so events are processed up to
    // ten times until it shows in the log.
    for (int i = 0; i < 10 && !rig.fake->log.contains(QStringLiteral("microphonePermission")); ++i)
        QCoreApplication::processEvents();
    EXPECT_TRUE(rig.fake->log.contains(QStringLiteral("microphonePermission")));
    rig.settle();
    EXPECT_EQ(rig.phase(), Phase::countdown);
}

TEST(DemoRecorder, CameraInset)
{
    Rig rig;
    RecordingRequest r = rig.request();
    RecordingCameraSettings camera;
    camera.deviceID = QStringLiteral("usb-Cam");
    camera.blurBackground = true;
    r.cameraSettings = camera;
    rig.record(2, r);
    ASSERT_EQ(rig.phase(), Phase::recording);
    EXPECT_TRUE(rig.texts.contains(QStringLiteral("Starting camera…")));
    // The log shows the camera made with blur on and started with the requested device.
    EXPECT_TRUE(rig.fake->log.contains(QStringLiteral("makeCamera blur=1")));
    EXPECT_TRUE(rig.fake->log.contains(QStringLiteral("camera.start usb-Cam")));
    // The writer draws the segment's camera.
    EXPECT_EQ(rig.fake->writer()->settings.camera, camera);
    // A copy of the writer's camera picture source, called again below after the camera changes.
    const std::function<std::optional<QImage>()> cameraImage = rig.fake->writer()->settings.cameraImage;
    EXPECT_TRUE(cameraImage().has_value());

    // A camera that goes quiet shows on the status line and the indicator.
    rig.fake->camera()->picture = false;
    EXPECT_FALSE(cameraImage().has_value());
    rig.fake->advance(1);
    // 2 s recorded plus 1 s gives 00:03. The status and the indicator both tell that the camera is
    // unavailable.
    EXPECT_EQ(rig.texts.last(), QStringLiteral("● Recording 00:03 · Microphone audio · Camera unavailable"));
    EXPECT_EQ(rig.fake->indicatorView->text, QStringLiteral("● Camera unavailable"));

    // Every resume starts a camera of its own; the old one is let go.
    rig.pauseAndSettle();
    // Pausing releases the camera, and the writer's old picture source then has nothing to give.
    EXPECT_TRUE(rig.fake->cameras.empty());
    EXPECT_FALSE(cameraImage().has_value());
    rig.recorder->togglePause();
    rig.settle();
    // The resume started a second camera, announced with the same text.
    EXPECT_EQ(rig.count(QStringLiteral("Starting camera…")), 2);
    EXPECT_EQ(rig.phase(), Phase::recording);
}

TEST(DemoRecorder, CameraWithoutVideoFailsJustBeforeCapture)
{
    Rig rig;
    RecordingRequest r = rig.request();
    r.cameraSettings = RecordingCameraSettings{};
    rig.start(r);
    rig.settle();
    ASSERT_EQ(rig.phase(), Phase::countdown);
    // The camera stops giving pictures while the countdown runs.
    rig.fake->camera()->picture = false;
    // At the end of the countdown, the recording fails before the capture is started.
    rig.fake->advance(3.2);
    ASSERT_EQ(rig.completions.size(), 1);
    EXPECT_EQ(rig.completions[0].error, QStringLiteral("No video arrived from the camera. Check its connection."));
    EXPECT_FALSE(rig.fake->log.contains(QStringLiteral("startCapture")));
    // Nothing was recorded: the segment's files go, none is listed.
    rig.settle();
    EXPECT_TRUE(QDir(rig.fake->folder).isEmpty()) << rig.fake->filesIn(rig.fake->folder).join(u' ').toStdString();
}

// ===== Stop keys =============================================================

TEST(DemoRecorder, StopKeys)
{
    // A double Esc in the countdown cancels; no file is written.
    {
        Rig rig;
        rig.start();
        rig.settle();
        rig.fake->advance(1.5);
        // Two presses 0.3 s apart, 1.5 s into the countdown.
        rig.fake->press(StopKeyCode::escape, rig.now());
        rig.fake->press(StopKeyCode::escape, rig.now() + 0.3);
        EXPECT_EQ(rig.phase(), Phase::idle);
        ASSERT_EQ(rig.completions.size(), 1);
        EXPECT_FALSE(rig.completions[0].error);
        // Cancelling gives no error, and the key monitor is removed.
        EXPECT_TRUE(rig.fake->keyMonitors.empty());
    }
    // While recording, the cut is the first press; a pending first press
    // survives a pause and a resume.
    {
        Rig rig;
        rig.record(5);
        const double first = rig.now();
        // The first press is made while recording, before a pause and a resume.
        rig.fake->press(StopKeyCode::escape, first);
        rig.pauseAndSettle();
        rig.recorder->togglePause();
        rig.settle();
        ASSERT_EQ(rig.phase(), Phase::recording);
        // A second press 0.4 s after the first completes the double press across the pause.
        rig.fake->press(StopKeyCode::escape, first + 0.4);
        // In paused-then-recording the first press still counts.
        EXPECT_EQ(rig.phase(), Phase::stopping);
        // The recording is cut at the first press, not the second.
        EXPECT_EQ(rig.recorder->cutoffAt(), first);
    }
    // Without the global monitor the keys work in the program's own windows,
    // and the status line says so.
    {
        Rig rig;
        // No global key monitor is available, so the recorder falls back to keys in its own
        // windows.
        rig.fake->globalKeys = false;
        RecordingRequest r = rig.request();
        r.stopKey = RecordingStopKey::f8;
        // The F8 stop key works through that fallback.
        rig.record(1, r);
        ASSERT_EQ(rig.fake->keyMonitors.size(), 1u);
        EXPECT_EQ(rig.fake->keyMonitors[0]->scope, RecordingPlatform::KeyScope::ownWindows);
        EXPECT_FALSE(rig.recorder->globalStopAvailable());
        EXPECT_TRUE(rig.texts.last().endsWith(QStringLiteral(" · Stop shortcut unavailable")));
        rig.fake->press(StopKeyCode::f8, rig.now());
        EXPECT_EQ(rig.phase(), Phase::stopping);
    }
}

// ===== Pause, resume and the automatic stop ===================================

TEST(DemoRecorder, AutomaticStopCountsEverySegment)
{
    Rig rig;
    RecordingRequest r = rig.request();
    r.autoStopAfter = 300;
    rig.record(75, r);
    // 75 s recorded leaves 300 − 75 = 225 s, shown as 03:45.
    EXPECT_EQ(rig.texts.last(), QStringLiteral("● Recording 01:15 · 03:45 left · Microphone audio"));
    EXPECT_EQ(rig.fake->indicatorView->text, QStringLiteral("● Recording  01:15 · 03:45 left"));
    EXPECT_EQ(rig.fake->indicatorView->pauseTitle, QStringLiteral("Pause"));

    // Pause when 290 s are kept, wait, resume: the stop comes 10.08 s after
    // the new segment began, and the file lasts exactly 300 s.
    rig.fake->advance(215.08);
    // The fake clock is 290.08 s into the recording when the pause completes. The segment is
    // expected to keep exactly 290 s.
    rig.pauseAndSettle();
    ASSERT_EQ(rig.phase(), Phase::paused);
    ASSERT_EQ(rig.recorder->segments().size(), 1);
    EXPECT_EQ(rig.recorder->segments()[0].duration, 290 * mediaTimescale);
    EXPECT_EQ(rig.fake->indicatorView->text, QStringLiteral("● Recording paused  04:50"));
    EXPECT_EQ(rig.fake->indicatorView->pauseTitle, QStringLiteral("Resume"));
    // 100 s while paused must not trigger the automatic stop.
    rig.fake->advance(100); // a paused recording never stops by itself
    EXPECT_EQ(rig.phase(), Phase::paused);

    rig.recorder->togglePause();
    rig.settle();
    ASSERT_EQ(rig.phase(), Phase::recording);
    const double resumedAt = rig.now();
    // 290 s kept leaves 00:10 until the 300 s stop.
    EXPECT_EQ(rig.texts.last(), QStringLiteral("● Recording 04:50 · 00:10 left · Microphone audio"));
    rig.fake->advance(10.07);
    EXPECT_EQ(rig.phase(), Phase::recording);
    // 10.07 s after the resume the recording still runs; at 10.09 s it is stopping. The cutoff
    // falls at 10.08 s.
    rig.fake->advance(0.02);
    EXPECT_EQ(rig.phase(), Phase::stopping);
    EXPECT_NEAR(*rig.recorder->cutoffAt(), resumedAt + 10.08, 1e-9);
    rig.settle();
    ASSERT_EQ(rig.completions.size(), 1);
    // 290 s plus 10 s, so the saved file lasts exactly 300 s.
    EXPECT_EQ(rig.fake->joinPlan->duration, 300 * mediaTimescale);
}

// Every segment's sound file records the same microphone and system sound,
// and the picture lies beside the sound where the files' origins put it.
TEST(DemoRecorder, SegmentsKeepTheSoundChoiceAndThePictureItsPlace)
{
    Rig rig;
    // Each segment's first frame arrives 0.5 s after its sound begins.
    rig.fake->firstFrameDelay = 0.5;
    RecordingRequest r = rig.request();
    r.microphoneID = QStringLiteral("alsa_input.usb-mic");
    r.systemAudio = true;
    rig.record(4, r);
    rig.pauseAndSettle();
    rig.recorder->togglePause();
    rig.settle();
    rig.fake->advance(3);
    rig.recorder->stop(rig.now());
    rig.settle();
    ASSERT_EQ(rig.completions.size(), 1);

    // One set of output settings per segment: before the pause and after the resume.
    ASSERT_EQ(rig.fake->outputSettings.size(), 2);
    for (const RecordingPlatform::OutputSettings &settings : std::as_const(rig.fake->outputSettings)) {
        EXPECT_EQ(settings.microphoneID, QStringLiteral("alsa_input.usb-mic"));
        EXPECT_TRUE(settings.systemAudio);
        // Both segments in the one folder of this recording.
        EXPECT_EQ(QFileInfo(settings.folder).absolutePath(), rig.fake->folder);
        EXPECT_EQ(settings.folder, rig.fake->outputSettings.first().folder);
    }
    const JoinPlan &plan = *rig.fake->joinPlan;
    // 3.92 s and 2.92 s, each in whole frames of 1/30 s.
    const MediaTicks first = mediaTicks(118 / 30.0);
    EXPECT_EQ(plan.duration, first + mediaTicks(88 / 30.0));
    ASSERT_EQ(plan.video.size(), 2);
    EXPECT_EQ(plan.video[0].at, mediaTicks(0.5));
    EXPECT_EQ(plan.video[0].duration, first - mediaTicks(0.5));
    EXPECT_EQ(plan.video[1].at, first + mediaTicks(0.5));
    ASSERT_EQ(plan.audio.size(), 1);
    // One audio track list with two entries. The second segment's sound starts where the first one
    // ends.
    EXPECT_EQ(plan.audio[0][1].at, first);
}

TEST(DemoRecorder, PauseDetails)
{
    // A stop while pausing saves once the pause completes, without showing paused.
    {
        Rig rig;
        rig.record(3);
        rig.recorder->togglePause();
        rig.recorder->stop(rig.now());
        // The stop is held until the pause completes.
        EXPECT_TRUE(rig.recorder->stopAfterPause());
        rig.settle();
        // The paused status is never sent.
        EXPECT_EQ(rig.count(QStringLiteral("Recording paused")), 0);
        ASSERT_EQ(rig.completions.size(), 1);
        EXPECT_TRUE(rig.completions[0].file);
    }
    // An output that cannot be removed leaves the recording running, timers
    // and keys in place, and shows why.
    {
        Rig rig;
        rig.record(3);
        // Removing the output fails. The recording keeps running with its cutoff unset and its key
        // monitor in place, and the failure text becomes the status.
        rig.fake->failures.insert(QStringLiteral("removeRecordingOutput"),
                                  Error{QStringLiteral("X"), 1, QStringLiteral("Cannot detach.")});
        rig.recorder->togglePause();
        EXPECT_EQ(rig.phase(), Phase::recording);
        EXPECT_EQ(rig.texts.last(), QStringLiteral("Cannot detach."));
        EXPECT_FALSE(rig.recorder->cutoffAt());
        EXPECT_EQ(rig.fake->keyMonitors.size(), 1u);
        rig.fake->advance(1);
        // The running status resumes on the next tick: 3 s plus 1 s gives 00:04.
        EXPECT_TRUE(rig.texts.last().startsWith(QStringLiteral("● Recording 00:04")));
    }
    // A writer that cannot be removed ends the recording.
    {
        Rig rig;
        rig.record(3);
        // Removing the writer fails, which ends the recording with that error and stops the
        // capture.
        rig.fake->failures.insert(QStringLiteral("removeScreenOutput"),
                                  Error{QStringLiteral("X"), 1, QStringLiteral("Cannot detach the writer.")});
        rig.recorder->togglePause();
        EXPECT_EQ(rig.phase(), Phase::idle);
        ASSERT_EQ(rig.completions.size(), 1);
        EXPECT_TRUE(rig.completions[0].error->startsWith(QStringLiteral("Cannot detach the writer.")));
        EXPECT_TRUE(rig.fake->log.contains(QStringLiteral("stopCapture")));
    }
    // A resume that cannot attach goes back to paused and says why; a second
    // resume works.
    {
        Rig rig;
        rig.record(3);
        rig.pauseAndSettle();
        // Making the new segment's output fails, so the resume goes back to paused.
        rig.fake->failures.insert(QStringLiteral("makeRecordingOutput"),
                                  Error{QStringLiteral("X"), 1, QStringLiteral("Disk full.")});
        rig.recorder->togglePause();
        rig.settle();
        EXPECT_EQ(rig.phase(), Phase::paused);
        EXPECT_EQ(rig.texts.mid(rig.texts.size() - 2),
                  (QStringList{QStringLiteral("Recording paused"), QStringLiteral("Disk full.")}));
        // With the failure cleared, a second resume records again.
        rig.fake->failures.clear();
        rig.recorder->togglePause();
        rig.settle();
        EXPECT_EQ(rig.phase(), Phase::recording);
    }
    // A segment of 0.1 s or less is dropped with both its files; the paused
    // total and the save count only what was kept.
    {
        Rig rig;
        rig.record(3);
        rig.pauseAndSettle();
        rig.recorder->togglePause();
        rig.settle();
        // A segment of 0.18 s on the fake clock is expected to keep too little and be dropped.
        rig.fake->advance(0.18);
        rig.pauseAndSettle();
        ASSERT_EQ(rig.phase(), Phase::paused);
        EXPECT_EQ(rig.recorder->segments().size(), 1);
        // Only the first segment's two files remain.
        EXPECT_EQ(rig.fake->segmentFiles().size(), 2);
        rig.recorder->stop(rig.now());
        rig.settle();
        ASSERT_EQ(rig.completions.size(), 1);
        // Only the first segment is saved.
        EXPECT_EQ(rig.fake->joinPlan->duration, mediaTicks(88 / 30.0)); // 2.92 s in whole frames
    }
}

TEST(DemoRecorder, StopWhileResumingWithACameraSavesAtOnce)
{
    Rig rig;
    RecordingRequest r = rig.request();
    r.cameraSettings = RecordingCameraSettings{};
    rig.record(3, r);
    rig.pauseAndSettle();
    rig.recorder->togglePause();
    // advance(0) starts the resume, which then waits on the camera start.
    rig.fake->advance(0);
    ASSERT_TRUE(rig.fake->hasPending(QStringLiteral("camera.start")));
    // The stop comes while the camera start is still pending.
    rig.recorder->stop(rig.now());
    // The camera's wait is cut short: saving begins now, the camera is gone.
    EXPECT_EQ(rig.phase(), Phase::saving);
    EXPECT_TRUE(rig.fake->cameras.empty());
    rig.settle();
    ASSERT_EQ(rig.completions.size(), 1);
    EXPECT_TRUE(rig.completions[0].file);
    // The resume added nothing, so only the first segment's length is saved.
    EXPECT_EQ(rig.fake->joinPlan->duration, mediaTicks(88 / 30.0)); // 2.92 s in whole frames
}

// ===== Failures and recovery ==================================================

TEST(DemoRecorder, FailureListsTheFilesKeptForRecovery)
{
    Rig rig;
    rig.record(4);
    rig.pauseAndSettle();
    rig.recorder->togglePause();
    rig.settle();
    rig.fake->advance(2);
    // The second segment's raw sound file and the writer's picture file, read while it records.
    const QString raw2 = *rig.recorder->temporaryPath();
    const QString video2 = rig.fake->writer()->path();
    const DemoRecorder::Segment first = rig.recorder->segments().first();
    rig.recorder->stop(rig.now());
    // Stopping the capture fails. The result lists every segment's files for recovery.
    rig.fake->fail(QStringLiteral("stopCapture"), Error{QStringLiteral("X"), 1, QStringLiteral("Server gone.")});

    EXPECT_EQ(rig.phase(), Phase::idle);
    ASSERT_EQ(rig.completions.size(), 1);
    QStringList files{first.raw, first.video, raw2, video2};
    // The result lists the files in sorted order, two per segment.
    std::sort(files.begin(), files.end());
    EXPECT_EQ(rig.completions[0].error, QStringLiteral("Could not stop recording: Server gone.\n"
                                                       "Recording files for recovery\n") +
                                            files.join(QLatin1Char('\n')));
    rig.settle();
    for (const QString &file : files)
        EXPECT_TRUE(QFileInfo::exists(file)) << file.toStdString();
    // A new recording can start at once.
    rig.start();
    // A failed stop leaves nothing that blocks the next start.
    EXPECT_EQ(rig.phase(), Phase::preparing);
}

// What a recording leaves in its folder at each stage is what a start after a
// crash or a kill finds: the folder marked while the recorder works in it, the
// segments in order with the kept length of each finished one, the hidden
// join file and whether it is complete; and nothing once the file is saved.
TEST(DemoRecorder, ItsFolderTellsARecoveryWhatEachStageLeft)
{
    using Record = RecordingSegmentFiles::Record;
    Rig rig;
    // Reads the folder's record afresh on every call.
    const auto record = [&] { return RecordingSegmentFiles::readRecord(rig.recorder->recordingFolder()); };
    rig.record(4);
    const QString folder = rig.recorder->recordingFolder();
    ASSERT_FALSE(folder.isEmpty());
    EXPECT_EQ(QFileInfo(folder).absolutePath(), rig.fake->folder);
    // take() fails while this recorder holds the mark, so another copy of the program cannot claim
    // the folder.
    EXPECT_FALSE(InUse::Mark::take(folder).held()) << "a start of another copy would take it";
    const QString raw1 = QFileInfo(*rig.recorder->temporaryPath()).fileName();
    const QString video1 = QFileInfo(rig.fake->writer()->path()).fileName();
    ASSERT_TRUE(record());
    // The record holds the destination and one segment whose length is still unknown, because it
    // is still being recorded.
    EXPECT_EQ(*record(), (Record{rig.destination(), {{raw1, video1, std::nullopt}}, {}, false, {}}));

    rig.pauseAndSettle();
    const MediaTicks kept = rig.recorder->segments().first().duration;
    rig.recorder->togglePause();
    rig.settle();
    rig.fake->advance(2);
    const QString raw2 = QFileInfo(*rig.recorder->temporaryPath()).fileName();
    const QString video2 = QFileInfo(rig.fake->writer()->path()).fileName();
    // The finished first segment now has its kept length; the open second one has none.
    EXPECT_EQ(record()->segments, (QList<Record::Segment>{{raw1, video1, kept}, {raw2, video2, std::nullopt}}));

    rig.recorder->stop(rig.now());
    // Runs queued tasks in order until the join is pending, so the record can be read just before
    // the join.
    while (!rig.fake->hasPending(QStringLiteral("join"))) {
        ASSERT_FALSE(rig.fake->pending.empty());
        rig.fake->run(rig.fake->pending.front().name);
    }
    ASSERT_TRUE(record());
    EXPECT_EQ(QFileInfo(record()->joined).absolutePath(), rig.fake->saveFolder);
    EXPECT_TRUE(RecordingSegmentFiles::isJoinedName(QFileInfo(record()->joined).fileName()));
    // The joined file is named in the save folder but not yet complete.
    EXPECT_FALSE(record()->joinedComplete);
    EXPECT_EQ(record()->segments.size(), 2);
    EXPECT_FALSE(InUse::Mark::take(record()->joined).held()) << "a start of another copy would take the joined file";
    std::optional<Record> beforeTheMove;
    bool markedAtTheMove = false;
    // Hook run just before the joined file is moved to its final name. It reads the record and the
    // mark as they are at that moment.
    rig.fake->beforeMove = [&](const QString &) {
        beforeTheMove = record();
        markedAtTheMove = !InUse::Mark::take(beforeTheMove->joined).held();
    };
    // The saved file reaches the disk before any segment file goes.
    QStringList segmentsAtTheSync;
    // Hook run when the saved file is synced. It counts the segment files present then.
    rig.fake->onSync = [&](const QString &) { segmentsAtTheSync = rig.fake->segmentFiles(); };
    rig.settle();
    ASSERT_TRUE(beforeTheMove);
    EXPECT_TRUE(beforeTheMove->joinedComplete) << "a kill now leaves a joined file to publish";
    EXPECT_TRUE(markedAtTheMove);
    EXPECT_EQ(rig.fake->synced, QStringList{rig.destination()});
    // All four segment files, two per segment, are still on disk when the saved file is synced.
    EXPECT_EQ(segmentsAtTheSync.size(), 4);
    ASSERT_EQ(rig.completions.size(), 1);
    EXPECT_FALSE(rig.completions[0].error);
    // After the save the recording folder is gone.
    EXPECT_FALSE(QFileInfo::exists(folder));
    EXPECT_TRUE(rig.fake->segmentFiles().isEmpty());
}

TEST(DemoRecorder, AFailedRecordingsFolderIsLeftForRecovery)
{
    Rig rig;
    rig.record(4);
    const QString folder = rig.recorder->recordingFolder();
    // The output fails while recording.
    rig.fake->output()->reportFailed(Error{QStringLiteral("X"), 1, QStringLiteral("Sound server gone.")});
    rig.settle();
    ASSERT_EQ(rig.completions.size(), 1);
    // The recorder no longer names a folder.
    EXPECT_EQ(rig.recorder->recordingFolder(), QString());
    // Its files listed for recovery, kept, and no longer marked: the next
    // start gives them back, as a recording whose saving failed.
    EXPECT_EQ(rig.fake->segmentFiles().size(), 2);
    // take() succeeds, so nothing holds the folder's mark any more.
    EXPECT_TRUE(InUse::Mark::take(folder).held());
    // A marker file tells a later start that this recording failed.
    EXPECT_TRUE(QFileInfo::exists(QDir(folder).filePath(RecordingSegmentFiles::failedName())));
    ASSERT_TRUE(RecordingSegmentFiles::readRecord(folder));
    EXPECT_EQ(RecordingSegmentFiles::readRecord(folder)->segments.size(), 1);
}

TEST(DemoRecorder, FailureWithoutFilesReportsTheBareText)
{
    Rig rig;
    rig.start();
    rig.fake->runAll(1);
    rig.fake->run(QStringLiteral("microphonePermission"));
    rig.fake->run(QStringLiteral("findMicrophone"));
    // Getting the shareable content fails before any file exists, so the result is the error's
    // text with no recovery list.
    rig.fake->fail(QStringLiteral("shareableContent"), Error{QStringLiteral("X"), 1, QStringLiteral("No display.")});
    ASSERT_EQ(rig.completions.size(), 1);
    EXPECT_EQ(rig.completions[0].error, QStringLiteral("No display."));
}

TEST(DemoRecorder, CancelledStartLeavesNoFiles)
{
    Rig rig;
    rig.start();
    rig.settle();
    ASSERT_EQ(rig.phase(), Phase::countdown);
    // Two segment files already exist during the countdown.
    EXPECT_EQ(rig.fake->segmentFiles().size(), 2);
    rig.fake->indicatorView->pressStop();
    EXPECT_EQ(rig.phase(), Phase::idle);
    rig.settle();
    // Cancelling from the indicator removes them.
    EXPECT_TRUE(QDir(rig.fake->folder).isEmpty()) << rig.fake->filesIn(rig.fake->folder).join(u' ').toStdString();
    ASSERT_EQ(rig.completions.size(), 1);
    EXPECT_FALSE(rig.completions[0].error);
}

// A stop while the capture is still starting (the indicator's Stop, the
// stop key): nothing was recorded, which the user is told as for any
// recording too short to keep, and no file is left.
TEST(DemoRecorder, StopBeforeTheCaptureBeganIsTooShort)
{
    // Two ways to stop while the capture start is pending: the indicator's Stop button and a
    // double Esc.
    const std::vector<std::pair<const char *, std::function<void(Rig &)>>> stops{
        {"Stop", [](Rig &rig) { rig.fake->indicatorView->pressStop(); }},
        {"stop key",
         [](Rig &rig) {
             rig.fake->press(StopKeyCode::escape, rig.now());
             rig.fake->press(StopKeyCode::escape, rig.now() + 0.2);
         }},
    };
    for (const auto &[name, stop] : stops) {
        SCOPED_TRACE(name);
        Rig rig;
        rig.start();
        rig.fake->runAll();
        rig.fake->advance(3.2);
        ASSERT_EQ(rig.phase(), Phase::starting);
        // The capture start is still pending when the stop comes.
        ASSERT_TRUE(rig.fake->hasPending(QStringLiteral("startCapture")));
        stop(rig);
        rig.settle();
        ASSERT_EQ(rig.completions.size(), 1);
        EXPECT_FALSE(rig.completions[0].file);
        EXPECT_EQ(rig.completions[0].error, QStringLiteral("The recording is too short. Record again."));
        EXPECT_TRUE(rig.fake->filesIn(rig.fake->folder).isEmpty());
        EXPECT_FALSE(QFileInfo::exists(rig.destination()));
        EXPECT_EQ(rig.phase(), Phase::idle);
    }
}

TEST(DemoRecorder, WatchdogEndsAFinishThatNeverComes)
{
    enum class How { stop, pause, byItself };
    for (const How how : {How::stop, How::pause, How::byItself}) {
        SCOPED_TRACE(int(how));
        Rig rig;
        rig.record(5);
        // From here on, outputs never report that they finished, so only the watchdog can end the
        // wait.
        rig.fake->outputsReport = false;
        const QString raw = *rig.recorder->temporaryPath();
        const QString video = rig.fake->writer()->path();
        switch (how) {
        case How::stop:
            rig.recorder->stop(rig.now());
            rig.settle();
            break;
        case How::pause:
            rig.recorder->togglePause();
            rig.settle();
            break;
        case How::byItself:
            // The output ends on its own; its writer then never answers.
            rig.fake->output()->reportFinished(rig.now());
            // The output ends on its own. The probe is run, and the writer's finish is left
            // pending, never answered.
            rig.fake->run(QStringLiteral("probe"));
            ASSERT_TRUE(rig.fake->hasPending(QStringLiteral("writer.finish")));
            break;
        }
        // 9.9 s into the 10 s wait the recorder has not given up.
        rig.fake->advance(9.9);
        EXPECT_NE(rig.phase(), Phase::idle);
        // A second stop changes nothing and does not restart the wait.
        rig.recorder->stop(rig.now());
        // 0.2 s more makes 10.1 s since the first wait began. Had the second stop restarted the
        // wait, the recorder would not be idle until 19.9 s.
        rig.fake->advance(0.2);
        EXPECT_EQ(rig.phase(), Phase::idle);
        ASSERT_EQ(rig.completions.size(), 1);
        QStringList files{raw, video};
        std::sort(files.begin(), files.end());
        // Only a wait started by a stop carries the "Could not stop recording: " prefix. Every
        // case lists both files.
        EXPECT_EQ(rig.completions[0].error,
                  (how == How::stop ? QStringLiteral("Could not stop recording: ") : QString()) +
                      QStringLiteral("The recording did not finish within 10 seconds.\n"
                                     "Recording files for recovery\n") +
                      files.join(QLatin1Char('\n')));
        rig.settle();
        // The files stay on disk for recovery.
        EXPECT_TRUE(QFileInfo::exists(raw));
        EXPECT_TRUE(QFileInfo::exists(video));
    }
}

TEST(DemoRecorder, NothingOfAResetRecordingIsFinishedSavedOrCompleted)
{
    // The output fails while its segment is being finished: one failure, and
    // the writer's late answer (from an adapter that breaks the rules) adds
    // no segment, joins nothing and reports nothing more.
    {
        Rig rig;
        // Late delivery makes the writer's finish arrive after the reset, from an adapter that
        // answers after the recording ended.
        rig.fake->lateDelivery = true;
        rig.record(5);
        rig.recorder->stop(rig.now());
        rig.fake->run(QStringLiteral("stopCapture"));
        rig.fake->run(QStringLiteral("output.finished"));
        rig.fake->run(QStringLiteral("probe"));
        ASSERT_TRUE(rig.fake->hasPending(QStringLiteral("writer.finish")));
        ASSERT_NE(rig.fake->output(), nullptr);
        // The output fails while the writer's finish is still pending.
        rig.fake->output()->reportFailed(Error{QStringLiteral("X"), 1, QStringLiteral("Sound server gone.")});
        EXPECT_EQ(rig.phase(), Phase::idle);
        // A new start before the late finish arrives.
        rig.start(); // a new recording begins meanwhile
        rig.settle();
        // The late finish adds no second result, no join and no segment to the new recording.
        EXPECT_EQ(rig.completions.size(), 1);
        EXPECT_FALSE(rig.fake->joinPlan);
        EXPECT_TRUE(rig.recorder->segments().isEmpty());
        EXPECT_EQ(rig.phase(), Phase::countdown);
    }
    // The stream breaks while a paused segment is being finished: the
    // failure says so once the segment is finished, and lists its files.
    {
        Rig rig;
        rig.record(5);
        rig.recorder->togglePause();
        // The pause is under way: the output finished but the segment is not done.
        rig.fake->run(QStringLiteral("output.finished"));
        rig.fake->stream()->reportStopped(Error{QStringLiteral("X"), 1, QStringLiteral("Display gone.")});
        // The stream breaking during a pause does not end the recording at once.
        EXPECT_EQ(rig.phase(), Phase::pausing);
        rig.settle();
        ASSERT_EQ(rig.completions.size(), 1);
        EXPECT_TRUE(rig.completions[0].error->startsWith(
            QStringLiteral("Recording was interrupted: Display gone.\nRecording files for recovery\n")));
        // Three newlines: the message, the heading, and the two file lines.
        EXPECT_EQ(rig.completions[0].error->count(QLatin1Char('\n')), 3);
    }
    // While saving, a stream report changes nothing.
    {
        Rig rig;
        rig.record(5);
        rig.recorder->stop(rig.now());
        rig.fake->run(QStringLiteral("stopCapture"));
        rig.fake->run(QStringLiteral("output.finished"));
        // The stream breaks while saving. The save still completes with a file.
        rig.fake->streams.back()->reportStopped(Error{QStringLiteral("X"), 1, QStringLiteral("Display gone.")});
        rig.settle();
        ASSERT_EQ(rig.completions.size(), 1);
        EXPECT_TRUE(rig.completions[0].file);
    }
}

TEST(DemoRecorder, UnknownRawDurationIsALoadFailureWithFilesKept)
{
    // A probe that cannot tell the length, and one that answers nonsense.
    const Result<MediaFileInfo> answers[] = {
        Error{QStringLiteral("VeltrimMedia"), 2, QStringLiteral("The length is unknown.")},
        MediaFileInfo{-1, {MediaTrack{MediaTrack::Kind::audio, 0, 0, -1}}, std::nullopt},
    };
    // A fresh recording for each answer.
    for (const Result<MediaFileInfo> &answer : answers) {
        Rig rig;
        rig.record(5);
        const QString raw = *rig.recorder->temporaryPath();
        const QString video = rig.fake->writer()->path();
        // The fake's probe of the raw file returns this answer.
        rig.fake->probes.insert_or_assign(raw, answer);
        rig.recorder->stop(rig.now());
        rig.settle();
        ASSERT_EQ(rig.completions.size(), 1);
        // An answer that has a value but is nonsense gets the program's own text; an error passes
        // its own text on.
        const QString text = answer ? QStringLiteral("The recorded sound file could not be read.")
                                    : QStringLiteral("The length is unknown.");
        EXPECT_TRUE(rig.completions[0].error->startsWith(text + QStringLiteral("\nRecording files for recovery\n")));
        EXPECT_TRUE(rig.completions[0].error->contains(raw));
        EXPECT_TRUE(rig.completions[0].error->contains(video));
        EXPECT_TRUE(QFileInfo::exists(raw));
        EXPECT_TRUE(QFileInfo::exists(video));
    }
}

TEST(DemoRecorder, MicrophoneTrackMissingFails)
{
    Rig rig;
    // The fake's raw sound file has no audio track.
    rig.fake->rawHasAudio = false;
    rig.record(5);
    const QString raw = *rig.recorder->temporaryPath();
    rig.recorder->stop(rig.now());
    rig.settle();
    ASSERT_EQ(rig.completions.size(), 1);
    EXPECT_TRUE(rig.completions[0].error->startsWith(
        QStringLiteral("No microphone audio track was found. Check the microphone connection and permission.\n")));
    // The raw file is kept for recovery.
    EXPECT_TRUE(QFileInfo::exists(raw));
}

TEST(DemoRecorder, EncoderFailureEndsTheRecordingAtOnce)
{
    Rig rig;
    rig.record(5);
    const QString video = rig.fake->writer()->path();
    // The writer fails while recording.
    rig.fake->writer()->reportFailed(Error{QStringLiteral("VeltrimVideo"), 2, QStringLiteral("Encoder failed.")});
    // The recording ends in the same call, with the writer's text and the video path in the
    // result.
    EXPECT_EQ(rig.phase(), Phase::idle);
    ASSERT_EQ(rig.completions.size(), 1);
    EXPECT_TRUE(
        rig.completions[0].error->startsWith(QStringLiteral("Encoder failed.\nRecording files for recovery\n")));
    EXPECT_TRUE(rig.completions[0].error->contains(video));
    // The capture is stopped.
    EXPECT_TRUE(rig.fake->log.contains(QStringLiteral("stopCapture")));
}

TEST(DemoRecorder, SavedFileNeverReplacesOne)
{
    // A file appears at the name during the recording, and another one just
    // before the move: the recording goes to the next free names, the
    // user's files stay as they were.
    Rig rig;
    rig.record(3);
    // A file the user owns is created at the destination name during the recording.
    touch(rig.destination(), "mine");
    const QString second = rig.fake->saveFolder + QStringLiteral("/Veltrim-Demo-20260101-120000-000-2.mp4");
    bool raced = false;
    // Just before the first move to the "-2" name, another user file appears there, so the save
    // must move on to "-3".
    rig.fake->beforeMove = [&](const QString &to) {
        if (!raced && to == second) {
            raced = true;
            touch(second, "also mine");
        }
    };
    rig.recorder->stop(rig.now());
    rig.settle();
    ASSERT_EQ(rig.completions.size(), 1);
    const QString third = rig.fake->saveFolder + QStringLiteral("/Veltrim-Demo-20260101-120000-000-3.mp4");
    EXPECT_EQ(rig.completions[0].file, QUrl::fromLocalFile(third));
    const auto content = [](const QString &path) {
        QFile file(path);
        file.open(QIODevice::ReadOnly);
        return file.readAll();
    };
    // Both user files keep their contents. The saved file holds what the fake's join wrote.
    EXPECT_EQ(content(rig.destination()), QByteArray("mine"));
    EXPECT_EQ(content(second), QByteArray("also mine"));
    EXPECT_EQ(content(third), QByteArray("joined"));
    // No hidden join file is left behind.
    EXPECT_EQ(rig.fake->filesIn(rig.fake->saveFolder).size(), 3);
}

TEST(DemoRecorder, JoinFailureRemovesTheJoinedFileAndKeepsTheSegments)
{
    Rig rig;
    rig.record(3);
    rig.recorder->stop(rig.now());
    // Runs queued tasks in order until the join is pending.
    while (!rig.fake->hasPending(QStringLiteral("join"))) {
        ASSERT_FALSE(rig.fake->pending.empty());
        rig.fake->run(rig.fake->pending.front().name);
    }
    // The join fails with a system error.
    rig.fake->fail(QStringLiteral("join"), Error{QStringLiteral("POSIX"), 30, QStringLiteral("Read-only file system")});
    ASSERT_EQ(rig.completions.size(), 1);
    // The system's words name the file the user was to get, not the hidden
    // one the join wrote.
    EXPECT_TRUE(rig.completions[0].error->startsWith(QStringLiteral("\u201C") +
                                                     QFileInfo(rig.destination()).fileName() +
                                                     QStringLiteral("\u201D: Read-only file system\nRecording files")))
        << rig.completions[0].error->toStdString();
    // The failed join leaves nothing in the save folder.
    EXPECT_TRUE(rig.fake->filesIn(rig.fake->saveFolder).isEmpty());
    // The segment files are kept.
    EXPECT_EQ(rig.fake->segmentFiles().size(), 2);
}

TEST(DemoRecorder, DestinationMustBeAFullPath)
{
    Rig rig;
    RecordingRequest r = rig.request();
    // A relative URL with no folder.
    r.destination = QUrl(QStringLiteral("Veltrim-Demo.mp4"));
    rig.record(3, r);
    rig.recorder->stop(rig.now());
    rig.settle();
    ASSERT_EQ(rig.completions.size(), 1);
    EXPECT_TRUE(rig.completions[0].error->startsWith(
        QStringLiteral("Could not start saving the video.\nRecording files for recovery\n")));
    // Saving fails before any join is tried, and the segment files are kept.
    EXPECT_FALSE(rig.fake->log.contains(QStringLiteral("join")));
    EXPECT_EQ(rig.fake->segmentFiles().size(), 2);
}

TEST(DemoRecorder, IdleRequestsChangeNothing)
{
    Rig rig;
    rig.recorder->stop(rig.now());
    rig.recorder->togglePause();
    // Two Esc presses at 1 s and 1.1 s.
    rig.fake->press(StopKeyCode::escape, 1);
    rig.fake->press(StopKeyCode::escape, 1.1);
    // An idle recorder sends no texts and no results.
    EXPECT_TRUE(rig.texts.isEmpty());
    EXPECT_TRUE(rig.completions.isEmpty());

    // The positioning preview: the indicator alone, closed by its Done button.
    rig.recorder->previewIndicator();
    EXPECT_TRUE(rig.fake->indicatorView->shown);
    EXPECT_EQ(rig.fake->indicatorView->text, QStringLiteral("● Recording indicator · Drag to move"));
    // The preview shows a Done button that closes it.
    EXPECT_EQ(rig.fake->indicatorView->buttonTitle, QStringLiteral("Done"));
    rig.fake->indicatorView->pressStop();
    EXPECT_FALSE(rig.fake->indicatorView->shown);
    EXPECT_EQ(rig.phase(), Phase::idle);

    // Without a machine to record on, nothing starts.
    DemoRecorder bare;
    bool reported = false;
    // The result handler marks whether anything is reported.
    bare.completed = [&](const auto &, const auto &) { reported = true; };
    // A default-constructed recorder, built without any platform, stays idle and reports nothing.
    bare.start(rig.request());
    EXPECT_EQ(bare.phase(), Phase::idle);
    EXPECT_FALSE(reported);
    // canRecord is false for this recorder and true for one with the fake platform.
    EXPECT_FALSE(bare.canRecord());
    EXPECT_TRUE(rig.recorder->canRecord());
}

// ===== Texts =================================================================

// Every fixed status text the recorder sends is looked up by the receiver:
// each one needs its translations. (The countdown and the running status are
// put together from numbers and cannot be.)
TEST(DemoRecorder, StatusTextsAreTranslated)
{
    QStringList seen;
    // Gathers every status text a recording sends.
    const auto collect = [&](Rig &rig) { seen += rig.texts; };
    {
        // This run asks for the microphone and uses a camera, pauses and resumes, then stops and
        // saves.
        Rig rig;
        rig.fake->microphoneUndecided = true;
        RecordingRequest r = rig.request();
        r.cameraSettings = RecordingCameraSettings{};
        rig.record(3, r);
        rig.pauseAndSettle();
        rig.recorder->togglePause();
        rig.settle();
        rig.recorder->stop(rig.now());
        rig.settle();
        collect(rig);
    }
    {
        // This run covers the window picker.
        Rig rig;
        RecordingRequest r = rig.request();
        r.windowOnly = true;
        rig.start(r);
        rig.settle();
        collect(rig);
    }
    seen.removeDuplicates();
    const QStringList languages{"ja", "ko", "zh-Hant", "de", "pt-BR", "es"};
    int checked = 0;
    for (const QString &text : std::as_const(seen)) {
        // Skips the texts put together from numbers: the running status and the countdown.
        if (text.startsWith(QStringLiteral("● Recording ")) ||
            text.contains(QStringLiteral(" seconds until recording")))
            continue;
        ++checked;
        for (const QString &code : languages)
            EXPECT_TRUE(AppLanguage::translation(code, QStringLiteral("Settings"), text))
                << text.toStdString() << " lacks " << code.toStdString();
    }
    // At least 12 fixed texts must be checked, so the test cannot pass by collecting almost
    // nothing.
    EXPECT_GE(checked, 12);
}

#pragma once

// Renders the edited copy of a recording into an MP4 file, watching the work
// for stalls: an attempt that makes no progress for 30 s is given up and
// made once more from scratch; a second stall is reported.
//
//   auto *job = new RecordingEditExportJob(source, duration, edits, temporaryFile, editor);
//   job->finished = [=] {
//       output.publish(temporaryFile);   // RecordingEditOutput, made before the job
//       ...
//   };
//   job->failed = [=](const EditError &error) {
//       status = RecordingEditExporter::isCancellation(error) ? "Export cancelled." : error.localizedDescription();
//   };
//   job->progressed = [=](double fraction) { status = "Saving edited copy… 42%"; };
//   job->start();
//   ...
//   job->cancel();                        // "Cancel export"
//
// The job lives on the GUI thread and never blocks it: each attempt renders
// on a worker thread of its own, in a render folder "Veltrim-Render-<UUID>"
// (mode 0700, marked in use: InUse) in the user's cache folder rather than
// the RAM-backed temporary folder, which an hour of 1080p would fill. On success the rendered file is
// moved to the place the caller named, which must not hold a file (a file
// there is never replaced: the move fails with the system's error). The
// render folder is removed on every path: success, failure, stall,
// cancellation, destruction of the job.
//
// Progress is the edited time of the frames handed to the encoder (so the
// encoder's look-ahead never looks like a stall), sampled every 0.5 s; only
// a rise counts, and the time spent preparing an attempt (reading the
// recording) counts towards its first 30 s. Cancelling ends the job at once
// with the cancellation error and stops the worker, also inside blocking file
// reads and writes; a stopped worker may still be winding down (it writes
// nothing more).
//
// finished and failed are called once, on the GUI thread, never from inside
// start() or cancel(); deleting the job before that is allowed and reports
// nothing. Tests give the job a fake operation and a fake clock through
// Environment.

#include "edit/RecordingEdit.h"
#include "edit/RecordingEditExportSession.h"
#include "platform/core/InUse.h"

#include <QList>
#include <QObject>
#include <QString>

#include <functional>
#include <memory>
#include <optional>

namespace veltrim {

namespace RecordingEditExporter {

inline constexpr int maximumAttempts = 2;
// Seconds without progress after which an attempt is given up.
inline constexpr double stallLimit = 30;
// Seconds between two looks at a running render's progress.
inline constexpr double progressInterval = 0.5;

// Render folders are named this prefix and an upper-case UUID; the rendered
// file inside is named renderFileName().
QString renderFolderPrefix();
QString renderFileName();

// Waits up to `milliseconds` for stopped renders to finish winding down;
// true when none is left. For the end of the program and of tests.
bool waitForStoppedRenders(int milliseconds);

} // namespace RecordingEditExporter

// The watchdog's clock: seconds that keep counting while the computer
// sleeps, and one wake-up at a deadline.
class RecordingEditExportClock
{
public:
    virtual ~RecordingEditExportClock() = default;
    virtual double now() const = 0;
    // Calls `wake` once on the GUI thread when now() has reached `deadline`
    // (or soon after); replaces a wake-up still pending.
    virtual void wakeAt(double deadline, std::function<void()> wake) = 0;
    virtual void cancelWake() = 0;

    // CLOCK_BOOTTIME with a precise Qt timer.
    static std::shared_ptr<RecordingEditExportClock> system();
};

// One attempt's work. start() begins it; progress and the end are reported
// on the GUI thread through the handlers; destroying it stops the work
// without waiting and reports nothing further.
class RecordingEditExportOperation
{
public:
    struct Handlers {
        // The fraction done, 0 to 1.
        std::function<void(double fraction)> progress;
        // The end: nothing on success, or the failure.
        std::function<void(const std::optional<EditError> &failure)> ended;
    };
    virtual ~RecordingEditExportOperation() = default;
    // Renders into `output`, a file that does not exist yet.
    virtual void start(const QString &output, Handlers handlers) = 0;
};

// Watches a fraction done for stalls: `stalled` is called once when no rise
// came within the limit since start() or the last rise. It wakes only at the
// deadline, not periodically.
class RecordingEditStallWatchdog
{
public:
    RecordingEditStallWatchdog(std::shared_ptr<RecordingEditExportClock> clock, double stalledAfter,
                               std::function<void()> stalled);
    ~RecordingEditStallWatchdog();

    // Starts watching: the best fraction is 0 and the clock runs from now.
    void start();
    // A report of the fraction done; only a value above the best one so far
    // is progress (so a first report of 0 is not).
    void progress(double fraction);
    void stop();

    double bestFraction() const { return m_best; }
    bool isRunning() const { return m_running; }

private:
    void arm();
    void wake();

    std::shared_ptr<RecordingEditExportClock> m_clock;
    double m_limit;
    std::function<void()> m_stalled;
    double m_best = 0;
    double m_lastProgress = 0;
    bool m_running = false;
};

class RecordingEditExportJob : public QObject
{
    Q_OBJECT
public:
    struct Environment {
        // Makes one attempt's work.
        std::function<std::unique_ptr<RecordingEditExportOperation>()> makeOperation;
        // The system clock when empty.
        std::shared_ptr<RecordingEditExportClock> clock;
        double stallLimit = RecordingEditExporter::stallLimit;
        // Where render folders are made: the user's cache folder when empty.
        QString renderParent;
    };

    // Renders `edits` of the recording at `source` (its length `duration`
    // in seconds, the kept ranges computed against it) into a new file `to`.
    RecordingEditExportJob(QString source, double duration, QList<RecordingEdit> edits, QString to,
                           QObject *parent = nullptr);
    RecordingEditExportJob(QString to, Environment environment, QObject *parent = nullptr);

    // The environment of the first constructor: real attempts, the system
    // clock, render folders in the cache folder.
    static Environment rendering(QString source, double duration, QList<RecordingEdit> edits);
    ~RecordingEditExportJob() override;

    // Called once when the file is at `to` and the render folder is gone.
    std::function<void()> finished;
    // Called once with the failure: the cancellation error
    // (RecordingEditExporter::isCancellation), "Export made no progress. Try
    // exporting again.", the messages of the render (makeSession,
    // RecordingEditExportSession::exportTo), or the system's error of making
    // the render folder or of the move to `to`.
    std::function<void(const EditError &)> failed;
    // Called on the GUI thread each time the current attempt's fraction done
    // rises (0 to 1, the progress the watchdog counts); a second attempt
    // starts again from 0. It must not delete the job.
    std::function<void(double fraction)> progressed;

    void start();
    void cancel();

    bool isRunning() const { return m_state == State::Running; }
    // 1 or 2 once started.
    int attempt() const { return m_attempt; }
    // The current attempt's render folder; empty when there is none.
    const QString &renderFolder() const { return m_folder; }

private:
    enum class State { Idle, Running, Done };

    void beginAttempt();
    void operationEnded(const std::optional<EditError> &failure);
    void stalled();
    void retireOperation(bool fromItsReport = false);
    void removeFolder();
    void conclude(const std::optional<EditError> &failure);

    QString m_to;
    Environment m_environment;
    RecordingEditStallWatchdog m_watchdog;
    std::unique_ptr<RecordingEditExportOperation> m_operation;
    std::shared_ptr<bool> m_listening;
    State m_state = State::Idle;
    bool m_cancelled = false;
    int m_attempt = 0;
    QString m_folder;
    // The render folder is marked in use while it exists, so that a start of
    // another copy never takes it for a leftover.
    InUse::Mark m_folderMark;
};

} // namespace veltrim

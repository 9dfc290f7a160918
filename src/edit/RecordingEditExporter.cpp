/*
 * Runs an export job on the GUI thread. Each attempt makes a private render folder, creates an
 * operation and starts a stall watchdog, which a clock wakes only at its deadline. The real
 * operation renders on a detached worker thread and shares a Shared block with its GUI-side
 * object; the worker posts its end to a receiver QObject, which the operation's destructor nulls
 * under the mutex. Progress is polled by a timer and passes through the job to the watchdog. A
 * stall retires the operation and retries until maximumAttempts is reached. Every ending path
 * removes the folder and concludes through a queued call.
 */
#include "edit/RecordingEditExporter.h"

#include "common/AppLanguage.h"
#include "edit/RecordingEditLog.h"
#include "edit/RecordingEditOutput.h"
#include "platform/core/Paths.h"

#include <QDir>
#include <QFile>
#include <QPointer>
#include <QTimer>
#include <QUuid>

#include <malloc.h>
#include <sys/stat.h>

#include <cerrno>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <ctime>
#include <mutex>
#include <new>
#include <thread>

namespace veltrim {

namespace {

// Renders that were stopped but whose worker thread still runs.
struct Workers {
    std::mutex mutex;
    std::condition_variable done;
    // Detached workers not yet at their end: raised before a thread is spawned and lowered as the
    // thread's last step, both under mutex, with done notified on each decrement.
    int running = 0;
};
Workers &workers()
{
    static Workers *all = new Workers; // outlives every worker, even at exit
    return *all;
}

class SystemClock final : public RecordingEditExportClock
{
public:
    SystemClock()
    {
        m_timer.setSingleShot(true);
        m_timer.setTimerType(Qt::PreciseTimer);
        // The callback is moved out before it is called, so a wake that calls wakeAt again (as the
        // watchdog's re-arming does) keeps its new callback rather than having it cleared
        // afterwards.
        QObject::connect(&m_timer, &QTimer::timeout, [this] {
            if (auto wake = std::exchange(m_wake, {}))
                wake();
        });
    }
    double now() const override
    {
        timespec ts{};
        ::clock_gettime(CLOCK_BOOTTIME, &ts);
        // Whole and fractional seconds as one double, e.g. tv_sec 100 and tv_nsec 250000000 give
        // 100.25.
        return double(ts.tv_sec) + double(ts.tv_nsec) * 1e-9;
    }
    void wakeAt(double deadline, std::function<void()> wake) override
    {
        m_wake = std::move(wake);
        // A deadline already past gives a wait of 0, so the timer fires on the next event-loop
        // turn.
        const double wait = std::max(0.0, deadline - now());
        // Milliseconds are rounded up so the wake never comes before the deadline (0.0004 s
        // becomes 1 ms), and capped at 2e9 to stay within int.
        m_timer.start(int(std::min(std::ceil(wait * 1000), 2.0e9)));
    }
    void cancelWake() override
    {
        m_timer.stop();
        m_wake = {};
    }

private:
    QTimer m_timer;
    std::function<void()> m_wake;
};

// The real attempt: prepares the session and renders it on a worker thread
// of its own.
class RenderOperation final : public RecordingEditExportOperation
{
public:
    RenderOperation(QString source, double duration, QList<RecordingEdit> edits)
        : m_source(std::move(source))
        , m_duration(duration)
        , m_edits(std::move(edits))
    {}

    ~RenderOperation() override
    {
        if (!m_shared)
            return;
        // Setting cancelled makes the worker's render control stop; the worker keeps running only
        // until it notices.
        m_shared->control.cancelled = true;
        std::lock_guard lock(m_shared->mutex);
        // The worker checks receiver under this same mutex before posting, so once this line has
        // run it posts nothing.
        m_shared->receiver = nullptr;
    }

    void start(const QString &output, Handlers handlers) override
    {
        // Shared is held both here and by the worker's lambda, so it lives until whichever of the
        // two ends last.
        m_shared = std::make_shared<Shared>();
        m_receiver = std::make_unique<QObject>();
        m_shared->receiver = m_receiver.get();
        m_handlers = std::move(handlers);

        // The render's progress, looked at every half second once it renders.
        m_progress.setInterval(std::chrono::milliseconds(qint64(RecordingEditExporter::progressInterval * 1000)));
        // The receiver is the connection's context, so the lambda stops being called once the
        // receiver is deleted. Nothing is reported until rendering is set, so preparation time
        // runs against the watchdog's first deadline.
        QObject::connect(&m_progress, &QTimer::timeout, m_receiver.get(), [this] {
            if (m_shared->rendering.load() && m_handlers.progress)
                m_handlers.progress(m_shared->control.fraction());
        });
        m_progress.start();
        // deliver captures this; it runs only through a queued call to the receiver, which this
        // operation owns.
        m_shared->deliver = [this](const std::optional<EditError> &failure) {
            m_progress.stop();
            if (m_handlers.ended)
                m_handlers.ended(failure);
        };

        {
            std::lock_guard lock(workers().mutex);
            // Counting before the thread exists keeps waitForStoppedRenders from seeing zero while
            // a worker is just being spawned.
            ++workers().running;
        }
        // The lambda holds copies of the inputs and the shared block, not this, so the worker can
        // run on after the operation is destroyed.
        std::thread([shared = m_shared, source = m_source, duration = m_duration, edits = m_edits, output] {
            std::optional<EditError> failure;
            try {
                const auto session = RecordingEditExporter::makeSession(source, duration, edits);
                // A cancel that came during preparation ends the attempt here, before any output
                // is written.
                if (shared->control.cancelled.load())
                    throw RecordingEditExporter::cancellationError();
                shared->rendering = true;
                session->exportTo(output, shared->control);
            } catch (const EditError &error) {
                failure = error;
            } catch (const std::bad_alloc &) {
                // Running out of memory maps to ENOMEM; any other standard exception is logged and
                // becomes EIO, while EditErrors pass on unchanged.
                failure = EditError::system(ENOMEM);
            } catch (const std::exception &error) {
                qCWarning(lcEdit) << "export failed:" << error.what();
                failure = EditError::system(EIO);
            }
            // What the render allocated on its threads is free again, but
            // the C library keeps it for reuse: it goes back to the system,
            // so that the program does not stay larger by it after an export.
            ::malloc_trim(0);
            {
                std::lock_guard lock(shared->mutex);
                // Either the post happens before the destructor has nulled receiver, or nothing is
                // posted; the lambda holds shared so deliver still exists when the call runs.
                if (shared->receiver) {
                    QMetaObject::invokeMethod(
                        shared->receiver, [shared, failure] { shared->deliver(failure); }, Qt::QueuedConnection);
                }
            }
            std::lock_guard lock(workers().mutex);
            // Lowered last, after every use of shared, so a zero count means no worker will touch
            // anything further.
            --workers().running;
            workers().done.notify_all();
        }).detach();
    }

private:
    struct Shared {
        RecordingEditRenderControl control;
        // Written by the worker and read by the GUI timer, hence atomic.
        std::atomic<bool> rendering{false};
        std::mutex mutex;
        // Lives on the GUI thread as long as the operation; the worker posts
        // its end to it.
        QObject *receiver = nullptr;
        // Only called on the GUI thread, through the receiver.
        std::function<void(const std::optional<EditError> &)> deliver;
    };

    QString m_source;
    double m_duration;
    QList<RecordingEdit> m_edits;
    std::shared_ptr<Shared> m_shared;
    std::unique_ptr<QObject> m_receiver;
    QTimer m_progress;
    Handlers m_handlers;
};

} // namespace

namespace RecordingEditExporter {

QString renderFolderPrefix()
{
    return QStringLiteral("Veltrim-Render-");
}

QString renderFileName()
{
    return QStringLiteral("render.mp4");
}

bool waitForStoppedRenders(int milliseconds)
{
    std::unique_lock lock(workers().mutex);
    // The predicate form copes with spurious wakeups and returns true at once when no worker is
    // counted; it returns false if workers remain when the time runs out.
    return workers().done.wait_for(lock, std::chrono::milliseconds(milliseconds),
                                   [] { return workers().running == 0; });
}

} // namespace RecordingEditExporter

std::shared_ptr<RecordingEditExportClock> RecordingEditExportClock::system()
{
    return std::make_shared<SystemClock>();
}

// ---------------------------------------------------------------------------

RecordingEditStallWatchdog::RecordingEditStallWatchdog(std::shared_ptr<RecordingEditExportClock> clock,
                                                       double stalledAfter, std::function<void()> stalled)
    : m_clock(std::move(clock))
    , m_limit(stalledAfter)
    , m_stalled(std::move(stalled))
{}

RecordingEditStallWatchdog::~RecordingEditStallWatchdog()
{
    stop();
}

void RecordingEditStallWatchdog::start()
{
    // Resetting best to 0 makes the first report above 0 count as progress.
    m_best = 0;
    m_lastProgress = m_clock->now();
    m_running = true;
    arm();
}

void RecordingEditStallWatchdog::progress(double fraction)
{
    // The negated comparison also rejects NaN; with best 0.4, reports of 0.4 or 0.3 leave the
    // deadline where it was.
    if (!m_running || !(fraction > m_best))
        return;
    m_best = fraction;
    // Only the time is moved: the pending wake-up is not rescheduled, and wake() re-arms from the
    // newer time when it fires.
    m_lastProgress = m_clock->now();
}

void RecordingEditStallWatchdog::stop()
{
    if (!m_running)
        return;
    m_running = false;
    m_clock->cancelWake();
}

void RecordingEditStallWatchdog::arm()
{
    m_clock->wakeAt(m_lastProgress + m_limit, [this] { wake(); });
}

void RecordingEditStallWatchdog::wake()
{
    if (!m_running)
        return;
    // Progress that came in meanwhile moved the deadline on.
    if (m_clock->now() - m_lastProgress < m_limit) {
        arm();
        return;
    }
    // Stopped before the callback runs, because the callback may begin another attempt that calls
    // start() again.
    stop();
    m_stalled();
}

// ---------------------------------------------------------------------------

RecordingEditExportJob::RecordingEditExportJob(QString source, double duration, QList<RecordingEdit> edits, QString to,
                                               QObject *parent)
    : RecordingEditExportJob(std::move(to), rendering(std::move(source), duration, std::move(edits)), parent)
{}

RecordingEditExportJob::Environment RecordingEditExportJob::rendering(QString source, double duration,
                                                                      QList<RecordingEdit> edits)
{
    Environment environment;
    // Captures copies, so each call builds a fresh operation and a retry prepares the session from
    // scratch.
    environment.makeOperation = [source, duration, edits]() -> std::unique_ptr<RecordingEditExportOperation> {
        return std::make_unique<RenderOperation>(source, duration, edits);
    };
    return environment;
}

RecordingEditExportJob::RecordingEditExportJob(QString to, Environment environment, QObject *parent)
    : QObject(parent)
    , m_to(std::move(to))
    , m_environment(std::move(environment))
    , m_watchdog(m_environment.clock ? m_environment.clock : RecordingEditExportClock::system(),
                 m_environment.stallLimit, [this] { stalled(); })
{}

RecordingEditExportJob::~RecordingEditExportJob()
{
    // Order matters: no stall can fire once the watchdog is stopped, the operation is then
    // destroyed (cancelling its worker and silencing its reports), and only then does the folder
    // go.
    m_watchdog.stop();
    retireOperation();
    removeFolder();
}

void RecordingEditExportJob::start()
{
    // Only the first call does anything; a call after Running or Done is ignored.
    if (m_state != State::Idle)
        return;
    m_state = State::Running;
    m_attempt = 1;
    // A cancel before start only set m_cancelled, so start concludes at once, without making a
    // folder.
    if (m_cancelled)
        return conclude(RecordingEditExporter::cancellationError());
    beginAttempt();
}

void RecordingEditExportJob::cancel()
{
    // conclude sets Done immediately, so a cancel after the job has concluded, even before the
    // queued report has run, changes nothing.
    if (m_state == State::Done)
        return;
    m_cancelled = true;
    if (m_state == State::Idle)
        return;
    m_watchdog.stop();
    retireOperation();
    removeFolder();
    conclude(RecordingEditExporter::cancellationError());
}

void RecordingEditExportJob::beginAttempt()
{
    // renderParent lets tests place folders elsewhere; when it is empty the user's cache folder is
    // used.
    const QString parent = m_environment.renderParent.isEmpty() ? Paths::cacheDir() : m_environment.renderParent;
    const QString folder = parent + u'/' + RecordingEditExporter::renderFolderPrefix() +
                           QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper();
    {
        // Only the user may look into it; no missing parents are made.
        const InUse::Making making(parent);
        // mkdir fails if the parent is missing or the name exists; errno and the folder path
        // become the job's failure, and no mark is taken.
        if (::mkdir(QFile::encodeName(folder).constData(), 0700) != 0)
            return conclude(EditError::system(errno, folder));
        m_folderMark = InUse::Mark::take(folder);
    }
    m_folder = folder;
    qCDebug(lcEdit) << "export attempt" << m_attempt << "in" << m_folder;
    Q_ASSERT(m_environment.makeOperation);

    m_operation = m_environment.makeOperation();
    m_watchdog.start();
    // Reports of an operation that was let go, or that outlives the job,
    // go nowhere.
    m_listening = std::make_shared<bool>(true);
    const std::weak_ptr<bool> listening = m_listening;
    RecordingEditExportOperation::Handlers handlers;
    handlers.progress = [this, listening](double fraction) {
        if (!listening.lock())
            return;
        const double before = m_watchdog.bestFraction();
        m_watchdog.progress(fraction);
        // progressed fires only when the best fraction rises: reports of 0.2, 0.2, 0.1 and 0.3
        // give progressed(0.2) and then progressed(0.3).
        if (m_watchdog.bestFraction() > before && progressed)
            progressed(m_watchdog.bestFraction());
    };
    handlers.ended = [this, listening](const std::optional<EditError> &failure) {
        if (listening.lock())
            operationEnded(failure);
    };
    // The render is written inside the folder and only moved to m_to after success.
    m_operation->start(m_folder + u'/' + RecordingEditExporter::renderFileName(), std::move(handlers));
}

void RecordingEditExportJob::operationEnded(const std::optional<EditError> &failure)
{
    // Reports that arrive after a cancel or conclusion are ignored.
    if (m_state != State::Running)
        return;
    m_watchdog.stop();
    // ended runs from inside the operation's own delivery, so the operation must not be destroyed
    // in this call.
    retireOperation(true);
    if (failure) {
        removeFolder();
        return conclude(failure);
    }
    std::optional<EditError> moved;
    try {
        // A failed move becomes the job's failure; the folder is removed either way.
        moveFileWithoutReplacing(m_folder + u'/' + RecordingEditExporter::renderFileName(), m_to);
    } catch (const EditError &error) {
        moved = error;
    }
    removeFolder();
    conclude(moved);
}

void RecordingEditExportJob::stalled()
{
    if (m_state != State::Running)
        return;
    qCDebug(lcEdit) << "export attempt" << m_attempt << "made no progress";
    retireOperation();
    removeFolder();
    // With maximumAttempts at 2, the first stall retries and the second one concludes with this
    // message.
    if (m_attempt >= RecordingEditExporter::maximumAttempts)
        return conclude(
            RecordingEditExporter::error(AppLanguage::text("Export made no progress. Try exporting again.")));
    ++m_attempt;
    // The retry gets a new folder and a watchdog that starts again from 0.
    beginAttempt();
}

void RecordingEditExportJob::retireOperation(bool fromItsReport)
{
    m_listening.reset();
    if (!m_operation)
        return;
    if (!fromItsReport) {
        // Stops its work now, before its folder goes.
        m_operation.reset();
        return;
    }
    // It is reporting from its own call stack (its work is done): it goes
    // once that has returned.
    std::shared_ptr<RecordingEditExportOperation> retired(std::move(m_operation));
    // The shared pointer lives in the zero-delay timer's functor, so the operation is destroyed
    // only after the current call stack has returned to the event loop.
    QTimer::singleShot(0, [retired] {});
}

void RecordingEditExportJob::removeFolder()
{
    if (m_folder.isEmpty())
        return;
    // A stopped worker may still have been making its file a moment ago.
    bool removed = false;
    // Up to three tries of recursive removal.
    for (int tries = 0; tries < 3 && !removed; ++tries)
        removed = QDir(m_folder).removeRecursively();
    if (!removed)
        qCDebug(lcEdit) << "could not remove" << m_folder;
    // The mark is released even if removal failed.
    m_folderMark.release();
    m_folder.clear();
}

void RecordingEditExportJob::conclude(const std::optional<EditError> &failure)
{
    m_state = State::Done;
    // Reports are queued onto this object, so they never run inside start() or cancel(), and they
    // are dropped if the job is deleted first.
    QMetaObject::invokeMethod(
        this,
        [this, failure] {
            if (failure) {
                if (failed)
                    failed(*failure);
            } else if (finished) {
                finished();
            }
        },
        Qt::QueuedConnection);
}

} // namespace veltrim

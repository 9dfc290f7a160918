#include "recording/ScreenCaptureSource.h"

#include "common/AppLanguage.h"
#include "platform/capture/CaptureConnection.h"
#include "platform/capture/CaptureLog.h"
#include "platform/capture/FramePacer.h"
#include "platform/core/Clock.h"
#include "platform/x11/QuitWatcher.h"
#include "platform/x11/X11.h"

#include <QThread>
#include <QTimer>

#include <atomic>
#include <chrono>
#include <cmath>
#include <mutex>
#include <vector>

namespace veltrim {

using capture::AreaGrabber;
using capture::CaptureConnection;
using capture::FrameGrabber;

namespace {

// The error of a code, worded on the main thread (where the language lives).
Error captureError(ScreenCaptureError code, const QString &detail = {})
{
    QString message;
    switch (code) {
    case ScreenCaptureError::unavailable:
        message = detail.isEmpty()
                      ? AppLanguage::text("Screen recording needs an X11 display.")
                      : AppLanguage::text("Screen recording needs these X server extensions, which are missing: %1.")
                            .arg(detail);
        break;
    case ScreenCaptureError::windowClosed:
        message = AppLanguage::text("The recorded window was closed.");
        break;
    case ScreenCaptureError::unreadable:
        message = AppLanguage::text("The screen could not be read for the recording.");
        break;
    case ScreenCaptureError::stopped:
        message = AppLanguage::text("Screen capture was stopped.");
        break;
    case ScreenCaptureError::displayGone:
        message = AppLanguage::text("The recorded display was disconnected.");
        break;
    }
    return Error{QStringLiteral("VeltrimRecording"), int(code), message};
}

// Frames missing one after another for this long end the capture: a
// monitor being set up anew may vanish for a moment, a lost one stays lost.
constexpr double FailureGraceSeconds = 0.5;

} // namespace

struct ScreenCaptureSourcePrivate : std::enable_shared_from_this<ScreenCaptureSourcePrivate> {
    ScreenCaptureSource *q = nullptr;
    ScreenCaptureTarget target;
    QSize output;
    int fps = 30;
    AreaGrabber::Method method = AreaGrabber::defaultMethod;
    int buffers = 6;

    std::mutex sinkMutex;
    ScreenCaptureSource::Sink sink;

    std::atomic<bool> stopping{false};
    std::atomic<qint64> delivered{0}, repeated{0}, dropped{0};
    // The capture's clock: tick n at origin + n/fps (system uptime); set
    // once, before the first frame.
    std::atomic<double> origin{-1};

    // Main thread only.
    QObject *context = nullptr; // queued reports run in its thread
    std::unique_ptr<QThread> thread;
    std::function<void(const Result<void> &)> started;
    std::vector<std::function<void()>> whenStopped;
    bool running = false;
    bool finished = false; // the capture thread has ended (or never began)

    ~ScreenCaptureSourcePrivate()
    {
        // Later, not now: the source may be destroyed from inside one of the
        // reports the context is delivering.
        context->deleteLater();
    }

    void deliver(const ScreenFrame &frame)
    {
        std::lock_guard lock(sinkMutex);
        if (sink && !stopping.load()) {
            sink(frame);
            ++delivered;
        } else {
            ++dropped;
        }
    }

    // Posts to the main thread; dropped when the source is gone by then.
    void report(std::function<void(ScreenCaptureSourcePrivate &)> work)
    {
        QMetaObject::invokeMethod(
            context,
            [weak = weak_from_this(), work = std::move(work)] {
                // Kept alive while the work runs, also when it destroys the source.
                if (const auto self = weak.lock())
                    work(*self);
            },
            Qt::QueuedConnection);
    }

    void reportStopped(const Error &error)
    {
        if (!running || stopping.load())
            return;
        running = false;
        if (auto callback = q->stoppedWithError)
            callback(error);
    }

    void threadFinished()
    {
        finished = true;
        auto callbacks = std::move(whenStopped);
        whenStopped.clear();
        for (auto &callback : callbacks)
            callback();
    }

    // A start that stop() overtook answers that it was stopped, whatever
    // the capture thread found.
    void answerStart(const Result<void> &result)
    {
        if (!started)
            return;
        auto callback = std::move(started);
        started = nullptr;
        if (stopping.load()) {
            callback(captureError(ScreenCaptureError::stopped));
            return;
        }
        running = result.ok();
        callback(result);
    }
};

namespace {

// The capture thread: its own connection, its grabber and the frame clock,
// all made, used and destroyed here.
class CaptureThread : public QThread
{
public:
    CaptureThread(ScreenCaptureSourcePrivate *d, QByteArray displayName, QSet<quint32> clients)
        : m_d(d)
        , m_displayName(std::move(displayName))
        , m_clients(std::move(clients))
        , m_pacer(d->fps)
    {
        setObjectName(QStringLiteral("veltrim-capture"));
    }

protected:
    void run() override;

private:
    using Steady = std::chrono::steady_clock;

    bool setUp();
    void tick();
    void fail(ScreenCaptureError code, const QString &detail = {});

    ScreenCaptureSourcePrivate *m_d;
    QByteArray m_displayName;
    QSet<quint32> m_clients;
    std::unique_ptr<CaptureConnection> m_connection;
    std::unique_ptr<FrameGrabber> m_grabber;
    QTimer *m_timer = nullptr;
    Steady::time_point m_start;
    double m_origin = 0;
    capture::FramePacer m_pacer;
    bool m_first = true;
    double m_failingSince = -1;
};

void CaptureThread::run()
{
    if (!setUp() || m_d->stopping.load()) {
        m_grabber.reset();
        m_connection.reset();
        return;
    }
    QTimer timer;
    timer.setSingleShot(true);
    timer.setTimerType(Qt::PreciseTimer);
    QObject::connect(&timer, &QTimer::timeout, [this] { tick(); });
    m_timer = &timer;
    m_start = Steady::now();
    m_origin = Clock::systemUptime();
    m_d->origin.store(m_origin);
    tick(); // the first frame at once
    exec();
    m_timer = nullptr;
    m_grabber.reset();
    m_connection.reset();
}

bool CaptureThread::setUp()
{
    m_connection = CaptureConnection::open(m_displayName);
    if (!m_connection) {
        fail(ScreenCaptureError::unavailable);
        return false;
    }
    QStringList missing;
    if (!m_connection->hasComposite())
        missing << QStringLiteral("Composite");
    if (!m_connection->hasRender())
        missing << QStringLiteral("Render");
    if (!m_connection->hasDamage())
        missing << QStringLiteral("Damage");
    if (!m_connection->hasXFixes())
        missing << QStringLiteral("XFixes");
    if (!m_connection->hasShm())
        missing << QStringLiteral("MIT-SHM");
    if (!missing.isEmpty()) {
        fail(ScreenCaptureError::unavailable, missing.join(QStringLiteral(", ")));
        return false;
    }
    const ScreenCaptureTarget &target = m_d->target;
    if (target.isWindow()) {
        auto grabber =
            std::make_unique<capture::WindowGrabber>(*m_connection, target.window, m_d->output, m_d->buffers);
        if (!grabber->isValid()) {
            fail(ScreenCaptureError::windowClosed);
            return false;
        }
        m_grabber = std::move(grabber);
    } else {
        capture::CaptureScene scene{target.area, capture::CaptureScene::Rule::ExceptClientWindows, target.keptWindows,
                                    m_clients};
        auto grabber = std::make_unique<AreaGrabber>(*m_connection, scene, m_d->output, m_d->method, m_d->buffers);
        if (!grabber->isValid()) {
            fail(ScreenCaptureError::unreadable);
            return false;
        }
        m_grabber = std::move(grabber);
    }
    return true;
}

void CaptureThread::tick()
{
    if (m_d->stopping.load()) {
        quit();
        return;
    }
    const auto elapsed = [this] { return std::chrono::duration<double>(Steady::now() - m_start).count(); };
    const capture::FramePacer::Take take = m_pacer.take(elapsed());
    m_d->dropped += take.skipped;
    // The frame's time is its tick's, which it was taken within half a
    // frame of: the writer places it by that time.
    const double time = m_origin + double(take.tick) * m_pacer.period();
    const double now = Clock::systemUptime();
    const FrameGrabber::Grab grab = m_grabber->grab();
    switch (grab.outcome) {
    case FrameGrabber::Outcome::frame:
    case FrameGrabber::Outcome::unchanged:
        m_failingSince = -1;
        if (grab.outcome == FrameGrabber::Outcome::unchanged)
            ++m_d->repeated;
        m_d->deliver(ScreenFrame{grab.image, time});
        if (m_first) {
            m_first = false;
            m_d->report([](ScreenCaptureSourcePrivate &d) { d.answerStart(Result<void>()); });
        }
        break;
    case FrameGrabber::Outcome::busy:
        ++m_d->dropped;
        break;
    case FrameGrabber::Outcome::gone:
        if (m_d->target.isWindow()) {
            fail(ScreenCaptureError::windowClosed);
            return;
        }
        [[fallthrough]]; // an area may come back: as for a refused read
    case FrameGrabber::Outcome::failed:
        ++m_d->dropped;
        qCDebug(lcCapture) << "no picture:"
                           << (grab.outcome == FrameGrabber::Outcome::gone ? "area not shown" : "read refused");
        if (m_failingSince < 0)
            m_failingSince = now;
        if (m_first || now - m_failingSince >= FailureGraceSeconds) {
            fail(grab.outcome == FrameGrabber::Outcome::gone ? ScreenCaptureError::displayGone
                                                             : ScreenCaptureError::unreadable);
            return;
        }
        break;
    }
    m_timer->start(m_pacer.waitMs(elapsed()));
}

void CaptureThread::fail(ScreenCaptureError code, const QString &detail)
{
    qCDebug(lcCapture) << "capture ends, code" << int(code) << detail;
    if (m_first)
        m_d->report([code, detail](ScreenCaptureSourcePrivate &d) { d.answerStart(captureError(code, detail)); });
    else
        m_d->report([code, detail](ScreenCaptureSourcePrivate &d) { d.reportStopped(captureError(code, detail)); });
    quit();
}

} // namespace

ScreenCaptureSource::ScreenCaptureSource(const ScreenCaptureTarget &target, QSize outputSize, int framesPerSecond)
    : m_d(std::make_shared<ScreenCaptureSourcePrivate>())
{
    m_d->q = this;
    m_d->target = target;
    m_d->output = outputSize;
    m_d->fps = framesPerSecond;
    m_d->context = new QObject;
}

ScreenCaptureSource::~ScreenCaptureSource()
{
    stop();
    if (m_d->thread)
        m_d->thread->wait();
    m_d->q = nullptr;
    m_d->whenStopped.clear();
}

void ScreenCaptureSource::setSink(Sink sink)
{
    std::lock_guard lock(m_d->sinkMutex);
    m_d->sink = std::move(sink);
}

void ScreenCaptureSource::setAreaMethod(AreaGrabber::Method method)
{
    m_d->method = method;
}

void ScreenCaptureSource::setBuffers(int buffers)
{
    m_d->buffers = std::max(1, buffers);
}

void ScreenCaptureSource::start(std::function<void(const Result<void> &)> started)
{
    if (m_d->thread || m_d->started || m_d->stopping.load())
        return; // started once already
    m_d->started = std::move(started);
    if (!x11::available()) {
        m_d->finished = true;
        m_d->report(
            [](ScreenCaptureSourcePrivate &d) { d.answerStart(captureError(ScreenCaptureError::unavailable)); });
        return;
    }
    // X errors of the capture thread's connection (a window that went away
    // a moment ago) are expected and handled where they happen; a lost
    // display ends the program, as for every connection of ours.
    installDisplayLossHandler();
    // Facts of the main thread's connections, read here: the capture thread
    // touches none of them.
    QSet<quint32> clients = m_d->target.isWindow() ? QSet<quint32>() : capture::programClients();
    m_d->thread = std::make_unique<CaptureThread>(m_d.get(), x11::displayName(), std::move(clients));
    QObject::connect(m_d->thread.get(), &QThread::finished, m_d->context,
                     [weak = std::weak_ptr<ScreenCaptureSourcePrivate>(m_d)] {
                         if (const auto self = weak.lock())
                             self->threadFinished();
                     });
    m_d->thread->start();
}

void ScreenCaptureSource::stop(std::function<void()> done)
{
    if (!m_d->thread)
        m_d->finished = true;
    if (done) {
        if (m_d->finished)
            m_d->report([done = std::move(done)](ScreenCaptureSourcePrivate &) { done(); });
        else
            m_d->whenStopped.push_back(std::move(done));
    }
    if (m_d->stopping.exchange(true))
        return;
    {
        // Waits for a sink call under way; none follows.
        std::lock_guard lock(m_d->sinkMutex);
        m_d->sink = nullptr;
    }
    if (m_d->thread)
        m_d->thread->quit();
    m_d->running = false;
    if (m_d->started)
        m_d->report([](ScreenCaptureSourcePrivate &d) { d.answerStart(captureError(ScreenCaptureError::stopped)); });
}

bool ScreenCaptureSource::isRunning() const
{
    return m_d->running && !m_d->stopping.load();
}

std::optional<double> ScreenCaptureSource::tickAtOrAfter(double time) const
{
    const double origin = m_d->origin.load();
    if (origin < 0)
        return std::nullopt;
    const double period = 1.0 / std::max(1, m_d->fps);
    // A time within a microsecond after a tick is that tick.
    const double n = std::max(0.0, std::ceil((time - origin) / period - 1e-6 * m_d->fps));
    return origin + n * period;
}

ScreenCaptureSource::Statistics ScreenCaptureSource::statistics() const
{
    return Statistics{m_d->delivered.load(), m_d->repeated.load(), m_d->dropped.load()};
}

} // namespace veltrim

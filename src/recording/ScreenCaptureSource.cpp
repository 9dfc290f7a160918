#include "recording/ScreenCaptureSource.h"

#include "app/AppLanguage.h"
#include "platform/capture/CaptureConnection.h"
#include "platform/capture/CaptureLog.h"
#include "platform/core/Clock.h"
#include "platform/x11/X11.h"

#include <QPointer>
#include <QThread>
#include <QTimer>

#include <atomic>
#include <chrono>
#include <cmath>
#include <mutex>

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
    }
    return Error{QStringLiteral("VeltrimRecording"), int(code), message};
}

// Reads refused one after another for this long end the capture: a lost
// area (its monitor went away) never comes back by itself.
constexpr double FailureGraceSeconds = 0.5;

} // namespace

struct ScreenCaptureSourcePrivate {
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

    // Main thread only.
    std::unique_ptr<QObject> context; // queued reports run in its thread
    std::unique_ptr<QThread> thread;
    std::function<void(const Result<void> &)> started;
    bool running = false;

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
    void report(std::function<void()> work)
    {
        QMetaObject::invokeMethod(context.get(), std::move(work), Qt::QueuedConnection);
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
    {
        setObjectName(QStringLiteral("veltrim-capture"));
    }

protected:
    void run() override;

private:
    using Steady = std::chrono::steady_clock;

    bool setUp();
    void tick();
    void schedule();
    void fail(ScreenCaptureError code, const QString &detail = {});

    ScreenCaptureSourcePrivate *m_d;
    QByteArray m_displayName;
    QSet<quint32> m_clients;
    std::unique_ptr<CaptureConnection> m_connection;
    std::unique_ptr<FrameGrabber> m_grabber;
    QTimer *m_timer = nullptr;
    Steady::time_point m_start;
    qint64 m_tick = 0;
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
    const double now = Clock::systemUptime();
    const FrameGrabber::Grab grab = m_grabber->grab();
    switch (grab.outcome) {
    case FrameGrabber::Outcome::frame:
    case FrameGrabber::Outcome::unchanged:
        m_failingSince = -1;
        if (grab.outcome == FrameGrabber::Outcome::unchanged)
            ++m_d->repeated;
        m_d->deliver(ScreenFrame{grab.image, now});
        if (m_first) {
            m_first = false;
            auto *d = m_d;
            d->report([d] { d->answerStart(Result<void>()); });
        }
        break;
    case FrameGrabber::Outcome::busy:
        ++m_d->dropped;
        break;
    case FrameGrabber::Outcome::gone:
        fail(ScreenCaptureError::windowClosed);
        return;
    case FrameGrabber::Outcome::failed:
        ++m_d->dropped;
        qCDebug(lcCapture) << "screen read refused";
        if (m_failingSince < 0)
            m_failingSince = now;
        if (m_first || now - m_failingSince >= FailureGraceSeconds) {
            fail(ScreenCaptureError::unreadable);
            return;
        }
        break;
    }
    schedule();
}

void CaptureThread::schedule()
{
    // Ticks fall on start + n/fps; a tick that passed while a read took too
    // long is skipped, not made up.
    using namespace std::chrono;
    const double period = 1.0 / std::max(1, m_d->fps);
    const double elapsed = duration<double>(Steady::now() - m_start).count();
    qint64 next = m_tick + 1;
    const qint64 due = qint64(std::floor(elapsed / period)) + 1;
    if (due > next) {
        m_d->dropped += due - next;
        next = due;
    }
    m_tick = next;
    const double wait = next * period - elapsed;
    m_timer->start(int(std::max(0.0, std::ceil(wait * 1000.0 - 0.5))));
}

void CaptureThread::fail(ScreenCaptureError code, const QString &detail)
{
    qCDebug(lcCapture) << "capture ends, code" << int(code) << detail;
    auto *d = m_d;
    if (m_first) {
        d->report([d, code, detail] { d->answerStart(captureError(code, detail)); });
    } else {
        d->report([d, code, detail] {
            if (!d->running || d->stopping.load())
                return;
            d->running = false;
            if (d->q->stoppedWithError)
                d->q->stoppedWithError(captureError(code, detail));
        });
    }
    quit();
}

} // namespace

ScreenCaptureSource::ScreenCaptureSource(const ScreenCaptureTarget &target, QSize outputSize, int framesPerSecond)
    : d(std::make_unique<ScreenCaptureSourcePrivate>())
{
    d->q = this;
    d->target = target;
    d->output = outputSize;
    d->fps = framesPerSecond;
    d->context = std::make_unique<QObject>();
}

ScreenCaptureSource::~ScreenCaptureSource()
{
    stop();
    if (d->thread)
        d->thread->wait();
}

void ScreenCaptureSource::setSink(Sink sink)
{
    std::lock_guard lock(d->sinkMutex);
    d->sink = std::move(sink);
}

void ScreenCaptureSource::setAreaMethod(AreaGrabber::Method method)
{
    d->method = method;
}

void ScreenCaptureSource::setBuffers(int buffers)
{
    d->buffers = std::max(1, buffers);
}

void ScreenCaptureSource::start(std::function<void(const Result<void> &)> started)
{
    if (d->thread || d->started)
        return; // started once already
    d->started = std::move(started);
    if (!x11::available()) {
        d->report([d = d.get()] { d->answerStart(captureError(ScreenCaptureError::unavailable)); });
        return;
    }
    // Facts of the main thread's connections, read here: the capture thread
    // touches none of them.
    QSet<quint32> clients = d->target.isWindow() ? QSet<quint32>() : capture::programClients();
    d->thread = std::make_unique<CaptureThread>(d.get(), x11::displayName(), std::move(clients));
    d->thread->start();
}

void ScreenCaptureSource::stop()
{
    if (d->stopping.exchange(true))
        return;
    {
        // Waits for a sink call under way; none follows.
        std::lock_guard lock(d->sinkMutex);
        d->sink = nullptr;
    }
    if (d->thread)
        d->thread->quit();
    d->running = false;
    if (d->started)
        d->report([d = d.get()] { d->answerStart(captureError(ScreenCaptureError::stopped)); });
}

bool ScreenCaptureSource::isRunning() const
{
    return d->running && !d->stopping.load();
}

ScreenCaptureSource::Statistics ScreenCaptureSource::statistics() const
{
    return Statistics{d->delivered.load(), d->repeated.load(), d->dropped.load()};
}

} // namespace veltrim

#include "camera/RecordingCamera.h"

#include "camera/CameraEffects.h"
#include "camera/CameraLog.h"
#include "camera/CameraQueue.h"
#include "camera/CameraTexts.h"
#include "platform/core/Clock.h"

#include <condition_variable>
#include <future>
#include <mutex>
#include <thread>

namespace veltrim {

// The blur of one camera, on a thread of its own: the segmentation network
// is far too slow for the camera thread, which serves every camera.
class BlurWorker
{
public:
    using Store = std::function<void(const QImage &, double)>;

    explicit BlurWorker(Store store)
        : m_store(std::move(store))
        , m_thread([this] { run(); })
    {}

    ~BlurWorker()
    {
        {
            std::lock_guard lock(m_mutex);
            m_quit = true;
        }
        m_wake.notify_one();
        m_thread.join();
        qCDebug(lcCamera) << "background blur:" << m_blurred << "frames blurred," << m_replaced
                          << "replaced by a newer one before their turn";
    }

    // Hands a frame over; a frame still waiting is replaced, so the worker
    // always takes the newest and never falls behind.
    void submit(const QImage &fitted, double time)
    {
        {
            std::lock_guard lock(m_mutex);
            if (m_pending)
                ++m_replaced;
            m_pending = {fitted, time};
        }
        m_wake.notify_one();
    }

private:
    void run()
    {
        for (;;) {
            std::pair<QImage, double> job;
            {
                std::unique_lock lock(m_mutex);
                m_wake.wait(lock, [this] { return m_quit || m_pending; });
                if (m_quit)
                    return;
                job = std::move(*m_pending);
                m_pending.reset();
            }
            m_store(m_effects.blurBackground(job.first), job.second);
            ++m_blurred;
        }
    }

    Store m_store;
    CameraEffects m_effects;
    std::mutex m_mutex;
    std::condition_variable m_wake;
    std::optional<std::pair<QImage, double>> m_pending;
    bool m_quit = false;
    long long m_blurred = 0;  // worker thread until joined
    long long m_replaced = 0; // under m_mutex
    std::thread m_thread;
};

struct RecordingCamera::State {
    std::function<double()> now;

    mutable std::mutex frameMutex;
    std::optional<QImage> image;
    double time = 0;
    bool accepting = false;
    // Set by stop(): a start still on its way to the camera thread opens
    // nothing, and a waiting start gives up.
    bool stopped = false;

    mutable std::mutex blurMutex;
    bool blur = false;

    // Camera thread only.
    bool running = false;
    std::unique_ptr<CameraStream> stream;
    std::unique_ptr<BlurWorker> worker;

    void store(const QImage &picture, double at)
    {
        std::lock_guard lock(frameMutex);
        // A blurred frame finishing after a newer sharp one (the blur was
        // just switched off), or after the stop, is dropped.
        if (!accepting || (image && at < time))
            return;
        image = picture;
        time = at;
    }

    // Each frame, on the camera thread.
    void frameStep(const QImage &picture)
    {
        if (!running || picture.isNull())
            return;
        const double at = now();
        bool blurOn;
        {
            std::lock_guard lock(blurMutex);
            blurOn = blur;
        }
        const QImage fitted = CameraEffects::fit(picture);
        if (fitted.isNull())
            return;
        if (!blurOn) {
            store(fitted, at);
            return;
        }
        if (!worker)
            worker = std::make_unique<BlurWorker>([this](const QImage &image, double t) { store(image, t); });
        worker->submit(fitted, at);
    }

    void stopStep()
    {
        running = false;
        {
            std::lock_guard lock(frameMutex);
            accepting = false;
            image.reset();
        }
        stream.reset(); // stops streaming, closes the device
        worker.reset(); // waits for a frame being blurred
    }
};

RecordingCamera::Timing RecordingCamera::systemTiming()
{
    return {[] { return Clock::systemUptime(); },
            [](double seconds) { std::this_thread::sleep_for(std::chrono::duration<double>(seconds)); }};
}

RecordingCamera::RecordingCamera(bool blurBackground, std::shared_ptr<CameraBackend> backend, Timing timing)
    : m_state(std::make_shared<State>())
    , m_backend(std::move(backend))
    , m_timing(std::move(timing))
{
    m_state->now = m_timing.now;
    m_state->blur = blurBackground;
}

RecordingCamera::~RecordingCamera()
{
    // Nothing of this camera may run once it is gone: its stream delivers
    // into its state and calls its clock, its blur worker stores into it.
    // The stop step closes the stream and joins the worker; wait for it.
    CameraQueue &queue = CameraQueue::shared();
    if (queue.isCurrentThread()) {
        {
            std::lock_guard lock(m_state->frameMutex);
            m_state->stopped = true;
        }
        m_state->stopStep();
        return;
    }
    stop();
    queue.sync();
}

Error RecordingCamera::cameraError(const QString &message)
{
    return Error{QString::fromLatin1(errorDomain), 1, message};
}

Error RecordingCamera::cancellation()
{
    return Error{QStringLiteral("Cancellation"), 0, QStringLiteral("Cancelled")};
}

bool RecordingCamera::isCancellation(const Error &error)
{
    return error.domain == u"Cancellation";
}

QList<CameraDevice> RecordingCamera::devices()
{
    return CameraBackend::shared()->devices();
}

Result<void> RecordingCamera::confirmPermission()
{
    return CameraBackend::shared()->confirmAccess();
}

Result<void> RecordingCamera::start(const std::optional<QString> &deviceID, const Cancel &cancel)
{
    const auto cancelled = [&] { return cancel && cancel->load(); };
    if (cancelled())
        return cancellation();

    // Configure and run, on the camera thread.
    std::promise<Result<void>> outcome;
    CameraQueue::shared().post([state = m_state, backend = m_backend, deviceID, &outcome] {
        const QList<CameraDevice> devices = backend->devices();
        std::optional<CameraDevice> device;
        if (deviceID) {
            // A stored camera that is gone is an error, never replaced by
            // another camera.
            for (const CameraDevice &d : devices) {
                if (d.uniqueID == *deviceID) {
                    device = d;
                    break;
                }
            }
        } else if (!devices.isEmpty()) {
            device = devices.first();
        }
        if (!device) {
            outcome.set_value(cameraError(CameraTexts::unavailable()));
            return;
        }
        {
            std::lock_guard lock(state->frameMutex);
            if (state->stopped) {
                // Stopped before it got here (a preview replaced at once):
                // the device stays free for whoever comes next.
                outcome.set_value(cancellation());
                return;
            }
            state->accepting = true;
        }
        State *raw = state.get();
        auto stream = backend->open(*device, [raw](const QImage &picture) { raw->frameStep(picture); });
        if (!stream) {
            state->stopStep();
            qCDebug(lcCamera) << "Could not open" << device->path << stream.error().message;
            outcome.set_value(stream.error());
            return;
        }
        state->stream = std::move(stream.value());
        state->running = true;
        qCDebug(lcCamera) << "Streaming from" << device->localizedName << device->path;
        outcome.set_value(Result<void>());
    });
    Result<void> configured = outcome.get_future().get();
    if (!configured)
        return configured;

    // Wait for the first fresh picture.
    const double deadline = m_timing.now() + startDeadline;
    for (;;) {
        const double now = m_timing.now();
        {
            std::lock_guard lock(m_state->frameMutex);
            if (m_state->stopped)
                return cancellation();
            if (m_state->image && now - m_state->time < freshnessLimit)
                break;
        }
        if (!(now < deadline))
            break;
        if (cancelled())
            break;
        m_timing.sleep(pollStep);
    }
    if (cancelled()) {
        stop();
        return cancellation();
    }
    if (!latestImage()) {
        stop();
        return cameraError(CameraTexts::noVideo());
    }
    return {};
}

void RecordingCamera::stop()
{
    {
        std::lock_guard lock(m_state->frameMutex);
        m_state->stopped = true;
        m_state->image.reset();
    }
    CameraQueue::shared().post([state = m_state] { state->stopStep(); });
}

std::optional<QImage> RecordingCamera::latestImage() const
{
    const double now = m_timing.now();
    std::lock_guard lock(m_state->frameMutex);
    if (m_state->image && now - m_state->time < freshnessLimit)
        return m_state->image;
    return std::nullopt;
}

bool RecordingCamera::blurBackground() const
{
    std::lock_guard lock(m_state->blurMutex);
    return m_state->blur;
}

void RecordingCamera::setBlurBackground(bool blur)
{
    std::lock_guard lock(m_state->blurMutex);
    m_state->blur = blur;
}

} // namespace veltrim

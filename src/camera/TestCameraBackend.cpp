/*
 * A test camera backend that makes up its own frames. The test sets the device list and the access
 * and open errors. Each open creates a Stream that registers with the backend, bumps the open and
 * opened counts, and either ticks on a CameraQueue timer at the configured rate or waits for
 * deliverFrame, which posts a step for every open stream onto the camera thread. A frame is the
 * supplied picture cropped to the frame size, or a painted wall and figure, with a moving bar on
 * top. setDevices queues a notification to each registered watch.
 */
#include "camera/TestCameraBackend.h"

#include "camera/CameraQueue.h"

#include <QCoreApplication>
#include <QLinearGradient>
#include <QMetaObject>
#include <QPainter>
#include <QPointer>

namespace veltrim {

class TestCameraBackend::Stream : public CameraStream
{
public:
    Stream(std::shared_ptr<TestCameraBackend> backend, CameraDevice device, Deliver deliver)
        : m_backend(std::move(backend))
        , m_device(std::move(device))
        , m_deliver(std::move(deliver))
    {
        m_backend->m_streams.insert(this);
        ++m_backend->m_open;
        ++m_backend->m_opened;
        // In manual mode no timer is added and frames arrive only through deliverFrame. Otherwise
        // the interval is 1/fps seconds, for example about 0.033 s at 30 fps.
        if (!m_backend->m_options.manualFrames)
            m_timer = CameraQueue::shared().addTimer(1.0 / m_backend->m_options.framesPerSecond, [this] { next(); });
    }
    ~Stream() override
    {
        // Only a stream that added a timer removes one.
        if (m_timer)
            CameraQueue::shared().removeTimer(m_timer);
        m_backend->m_streams.erase(this);
        --m_backend->m_open;
    }

    void next()
    {
        // An unplugged camera delivers nothing more.
        if (!m_backend->devices().contains(m_device))
            return;
        // m_count advances only for delivered frames; it drives the moving bar.
        m_deliver(m_backend->frame(m_count++));
    }

private:
    std::shared_ptr<TestCameraBackend> m_backend;
    CameraDevice m_device;
    Deliver m_deliver;
    int m_timer = 0;
    int m_count = 0;
};

TestCameraBackend::TestCameraBackend()
    : TestCameraBackend(Options{})
{}

TestCameraBackend::TestCameraBackend(Options options)
    : m_options(std::move(options))
{
    if (!m_options.picture.isNull()) {
        // A camera keeps the picture's proportions: scaled until it fills
        // the frame, centred, what stands out over the frame cut off.
        const QSize size = m_options.frameSize;
        const QImage scaled = m_options.picture.scaled(size, Qt::KeepAspectRatioByExpanding, Qt::SmoothTransformation);
        // Example: a 1000 x 500 picture for 640 x 480 scales to 960 x 480 and is cut at x (960 −
        // 640) / 2 = 160. It is converted once here so each frame only draws it.
        m_options.picture = scaled
                                .copy((scaled.width() - size.width()) / 2, (scaled.height() - size.height()) / 2,
                                      size.width(), size.height())
                                .convertToFormat(QImage::Format_RGB32);
    }
}

TestCameraBackend::~TestCameraBackend() = default;

QList<CameraDevice> TestCameraBackend::devices()
{
    std::lock_guard lock(m_mutex);
    return m_options.devices;
}

Result<void> TestCameraBackend::confirmAccess()
{
    std::lock_guard lock(m_mutex);
    if (m_accessError)
        return *m_accessError;
    return {};
}

Result<std::unique_ptr<CameraStream>> TestCameraBackend::open(const CameraDevice &device, Deliver deliver)
{
    {
        std::lock_guard lock(m_mutex);
        if (m_openError)
            return *m_openError;
    }
    // shared_from_this requires the backend to be owned by a shared_ptr; the stream's reference
    // keeps the backend alive while the stream exists. An open error returns before a stream is
    // made, so the counts stay unchanged.
    return std::unique_ptr<CameraStream>(std::make_unique<Stream>(shared_from_this(), device, std::move(deliver)));
}

std::unique_ptr<CameraDeviceWatch> TestCameraBackend::watchDevices(std::function<void()> changed)
{
    auto watch = std::make_unique<CameraDeviceWatch>(std::move(changed));
    CameraDeviceWatch *raw = watch.get();
    {
        std::lock_guard lock(m_mutex);
        m_watchers.insert(raw);
    }
    // A weak reference, so a watch that outlives the backend neither keeps it alive nor touches
    // it.
    std::weak_ptr<TestCameraBackend> self = weak_from_this();
    QObject::connect(raw, &QObject::destroyed, [self, raw] {
        if (auto backend = self.lock()) {
            std::lock_guard lock(backend->m_mutex);
            backend->m_watchers.erase(raw);
        }
    });
    return watch;
}

void TestCameraBackend::setDevices(const QList<CameraDevice> &devices)
{
    std::set<CameraDeviceWatch *> watchers;
    {
        std::lock_guard lock(m_mutex);
        m_options.devices = devices;
        // Copied under the lock so notifications are queued without holding it.
        watchers = m_watchers;
    }
    // Watchers hear of it on the main thread, like after a udev event.
    for (CameraDeviceWatch *watch : watchers)
        QMetaObject::invokeMethod(
            watch, [watch] { watch->notify(); }, Qt::QueuedConnection);
}

void TestCameraBackend::setOpenError(const std::optional<Error> &error)
{
    std::lock_guard lock(m_mutex);
    m_openError = error;
}

void TestCameraBackend::setAccessError(const std::optional<Error> &error)
{
    std::lock_guard lock(m_mutex);
    m_accessError = error;
}

void TestCameraBackend::deliverFrame()
{
    CameraQueue::shared().post([self = shared_from_this()] {
        // Iterates a snapshot of the streams that are open when the posted step runs on the camera
        // thread.
        for (Stream *stream : std::set<Stream *>(self->m_streams))
            stream->next();
    });
}

QImage TestCameraBackend::frame(int n) const
{
    const QSize size = m_options.frameSize;
    QImage image(size, QImage::Format_RGB32);
    QPainter p(&image);
    p.setRenderHint(QPainter::Antialiasing);
    if (!m_options.picture.isNull()) {
        p.drawImage(0, 0, m_options.picture);
    } else {
        // A wall with soft stripes and a figure: head and shoulders.
        QLinearGradient wall(0, 0, size.width(), size.height());
        wall.setColorAt(0, QColor(38, 70, 110));
        wall.setColorAt(1, QColor(120, 160, 120));
        p.fillRect(image.rect(), wall);
        // Twelve translucent stripes, each 1/40 of the width wide, spaced every 1/12 of the width.
        for (int k = 0; k < 12; ++k)
            p.fillRect(QRectF(k * size.width() / 12.0, 0, size.width() / 40.0, size.height()),
                       QColor(255, 255, 255, 30));
        const double w = size.width(), h = size.height();
        p.setPen(Qt::NoPen);
        p.setBrush(QColor(50, 60, 90));
        p.drawRoundedRect(QRectF(w * 0.30, h * 0.62, w * 0.40, h * 0.5), w * 0.08, w * 0.08);
        p.setBrush(QColor(225, 180, 150));
        p.drawEllipse(QPointF(w * 0.5, h * 0.42), h * 0.17, h * 0.21);
        p.setBrush(QColor(70, 45, 30));
        // Chord angles are in sixteenths of a degree, so 0 to 180 × 16 is the upper half: the hair
        // over the head.
        p.drawChord(QRectF(w * 0.5 - h * 0.18, h * 0.19, h * 0.36, h * 0.3), 0, 180 * 16);
    }
    // A bar that moves: consecutive frames differ.
    const int x = (n * 8) % std::max(1, size.width());
    p.fillRect(QRect(x, size.height() - size.height() / 24, size.width() / 16, size.height() / 24),
               QColor(255, 210, 0));
    return image;
}

} // namespace veltrim

/*
 * Finds the machine's V4L2 capture nodes, streams one through memory-mapped buffers into QImages,
 * and watches udev for cameras coming and going. devices() and confirmAccess() probe the
 * /dev/video* nodes in node-number order, with the decisions left to the v4l2 rule functions.
 * open() builds a V4l2Stream whose start() negotiates format and buffers and then registers the
 * descriptor with the shared CameraQueue, whose callback drains the driver in readFrames(). Each
 * stream owns its descriptor, mappings, scaler and decoder, and its destructor releases whatever
 * start() got as far as acquiring.
 */
#include "camera/V4l2CameraBackend.h"

#include "camera/CameraLog.h"
#include "camera/CameraQueue.h"
#include "camera/CameraTexts.h"
#include "camera/RecordingCamera.h"
#include "camera/V4l2Rules.h"

#include <QDir>
#include <QFileInfo>
#include <QSocketNotifier>
#include <QTimer>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/frame.h>
#include <libavutil/imgutils.h>
#include <libswscale/swscale.h>
}

#include <fcntl.h>
#include <libudev.h>
#include <linux/videodev2.h>
#include <sys/ioctl.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <vector>

namespace veltrim {
namespace {

// Repeats the ioctl while a signal interrupts it (EINTR), so callers see only the driver's own
// outcome: -1 with errno set, as ioctl gives.
int xioctl(int fd, unsigned long request, void *arg)
{
    int r;
    do {
        r = ::ioctl(fd, request, arg);
    } while (r < 0 && errno == EINTR);
    return r;
}

// A failed VIDIOC_QUERYCAP gives nullopt, which callers treat the same as a node that is not a
// camera; card and bus_info are read up to their terminating NUL and trimmed.
std::optional<v4l2::Capabilities> queryCapabilities(int fd)
{
    v4l2_capability cap{};
    if (xioctl(fd, VIDIOC_QUERYCAP, &cap) < 0)
        return std::nullopt;
    v4l2::Capabilities caps;
    caps.capabilities = cap.capabilities;
    caps.deviceCaps = cap.device_caps;
    caps.card = QString::fromUtf8(reinterpret_cast<const char *>(cap.card)).trimmed();
    caps.busInfo = QString::fromUtf8(reinterpret_cast<const char *>(cap.bus_info)).trimmed();
    return caps;
}

// QDir::System is needed because device nodes are not regular files. Sorting by number puts
// /dev/video10 after /dev/video2, where a string sort would put it before; names not of the form
// /dev/videoN get -1 and sort first.
QStringList videoNodes()
{
    QStringList nodes;
    for (const QString &name : QDir(QStringLiteral("/dev")).entryList({QStringLiteral("video*")}, QDir::System))
        nodes << QStringLiteral("/dev/") + name;
    std::sort(nodes.begin(), nodes.end(),
              [](const QString &a, const QString &b) { return v4l2::nodeNumber(a) < v4l2::nodeNumber(b); });
    return nodes;
}

class V4l2Stream : public CameraStream
{
public:
    explicit V4l2Stream(CameraBackend::Deliver deliver)
        : m_deliver(std::move(deliver))
    {}

    // The watch is removed first so readFrames() cannot run during teardown, and streaming stops
    // before unmapping so the driver no longer writes into the buffers; the libav free calls also
    // accept the null pointers left when start() failed early.
    ~V4l2Stream() override
    {
        if (m_watch)
            CameraQueue::shared().removeWatch(m_watch);
        if (m_streaming) {
            int type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
            xioctl(m_fd, VIDIOC_STREAMOFF, &type);
        }
        for (const auto &b : m_buffers)
            ::munmap(b.start, b.length);
        if (m_fd >= 0)
            ::close(m_fd);
        sws_freeContext(m_scaler);
        avcodec_free_context(&m_decoder);
        av_frame_free(&m_frame);
    }

    // Opens and starts; a failure leaves the rest to the destructor.
    Result<void> start(const QString &path)
    {
        m_path = path;
        // O_NONBLOCK makes VIDIOC_DQBUF answer EAGAIN instead of waiting, which is how
        // readFrames() knows it has drained the driver.
        m_fd = ::open(path.toLocal8Bit().constData(), O_RDWR | O_NONBLOCK | O_CLOEXEC);
        if (m_fd < 0)
            return fail("open");
        const auto caps = queryCapabilities(m_fd);
        if (!caps || !v4l2::isCaptureNode(*caps))
            return RecordingCamera::cameraError(CameraTexts::couldNotStart());

        QList<std::uint32_t> offered;
        v4l2_fmtdesc desc{};
        desc.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
        // VIDIOC_ENUM_FMT fails once the index passes the last format, which ends the loop.
        for (; xioctl(m_fd, VIDIOC_ENUM_FMT, &desc) == 0; ++desc.index)
            offered << desc.pixelformat;
        const auto format = v4l2::chooseFormat(offered);
        if (!format) {
            qCDebug(lcCamera) << path << "offers neither YUYV nor Motion-JPEG";
            return RecordingCamera::cameraError(CameraTexts::couldNotStart());
        }

        // 640 x 480 asked for; the driver answers with what it can do.
        v4l2_format fmt{};
        fmt.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
        fmt.fmt.pix.width = 640;
        fmt.fmt.pix.height = 480;
        fmt.fmt.pix.pixelformat = *format;
        fmt.fmt.pix.field = V4L2_FIELD_ANY;
        if (xioctl(m_fd, VIDIOC_S_FMT, &fmt) < 0)
            return fail("VIDIOC_S_FMT");
        // The driver may change size and format, so everything after this uses its answer, not the
        // request.
        m_width = int(fmt.fmt.pix.width);
        m_height = int(fmt.fmt.pix.height);
        m_stride = int(fmt.fmt.pix.bytesperline);
        m_format = fmt.fmt.pix.pixelformat;
        if (m_width <= 0 || m_height <= 0 || m_width > 8192 || m_height > 8192 ||
            (m_format != V4L2_PIX_FMT_YUYV && m_format != V4L2_PIX_FMT_MJPEG))
            return RecordingCamera::cameraError(CameraTexts::couldNotStart());
        // A bytesperline of 0, or less than a packed row, becomes 2 bytes per pixel: 640 pixels
        // give a 1280-byte stride, used by the size check in convert() and by libswscale.
        if (m_format == V4L2_PIX_FMT_YUYV && m_stride < m_width * 2)
            m_stride = m_width * 2;
        if (m_format == V4L2_PIX_FMT_MJPEG && !openDecoder())
            return RecordingCamera::cameraError(CameraTexts::couldNotStart());

        v4l2_requestbuffers request{};
        // The driver may grant a different count; the loop maps and queues as many as it reports,
        // and fewer than two are refused.
        request.count = 4;
        request.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
        request.memory = V4L2_MEMORY_MMAP;
        if (xioctl(m_fd, VIDIOC_REQBUFS, &request) < 0)
            return fail("VIDIOC_REQBUFS");
        if (request.count < 2)
            return RecordingCamera::cameraError(CameraTexts::couldNotStart());
        for (std::uint32_t i = 0; i < request.count; ++i) {
            v4l2_buffer buf{};
            buf.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
            buf.memory = V4L2_MEMORY_MMAP;
            buf.index = i;
            if (xioctl(m_fd, VIDIOC_QUERYBUF, &buf) < 0)
                return fail("VIDIOC_QUERYBUF");
            void *start = ::mmap(nullptr, buf.length, PROT_READ | PROT_WRITE, MAP_SHARED, m_fd, buf.m.offset);
            if (start == MAP_FAILED)
                return fail("mmap");
            // Recorded as soon as it is mapped, so the destructor unmaps it even if queueing it
            // fails next.
            m_buffers.push_back({start, buf.length});
            if (xioctl(m_fd, VIDIOC_QBUF, &buf) < 0)
                return fail("VIDIOC_QBUF");
        }
        int type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
        if (xioctl(m_fd, VIDIOC_STREAMON, &type) < 0)
            return fail("VIDIOC_STREAMON");
        m_streaming = true;
        // Added last, after STREAMON, so readFrames() only runs once buffers exist and streaming
        // is on; the captured this stays valid because the destructor removes the watch.
        m_watch = CameraQueue::shared().addWatch(m_fd, [this] { readFrames(); });
        qCDebug(lcCamera) << path << "streams" << m_width << "x" << m_height
                          << (m_format == V4L2_PIX_FMT_YUYV ? "YUYV" : "MJPEG");
        return {};
    }

private:
    struct Mapped {
        void *start;
        std::size_t length;
    };

    Error fail(const char *step)
    {
        // errno is saved before logging, which may change it.
        const int error = errno;
        qCDebug(lcCamera) << m_path << step << "failed:" << std::strerror(error);
        return v4l2::openError(error);
    }

    // Context and frame stay in members even on failure, so the destructor frees them.
    bool openDecoder()
    {
        const AVCodec *codec = avcodec_find_decoder(AV_CODEC_ID_MJPEG);
        m_decoder = codec ? avcodec_alloc_context3(codec) : nullptr;
        m_frame = av_frame_alloc();
        return m_decoder && m_frame && avcodec_open2(m_decoder, codec, nullptr) == 0;
    }

    // Takes every frame waiting, keeps only the newest, hands the others
    // straight back to the driver.
    void readFrames()
    {
        // Each older buffer goes back to the driver as a newer one arrives: with three frames
        // waiting, two are requeued at once and only the third is converted. An error other than
        // EAGAIN removes the watch so the queue stops calling, yet a buffer already taken in this
        // call is still delivered and requeued.
        std::optional<v4l2_buffer> newest;
        for (;;) {
            v4l2_buffer buf{};
            buf.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
            buf.memory = V4L2_MEMORY_MMAP;
            if (xioctl(m_fd, VIDIOC_DQBUF, &buf) < 0) {
                if (errno != EAGAIN) {
                    // Unplugged (ENODEV) or broken: nothing more comes; the
                    // last picture ages out within a second.
                    qCDebug(lcCamera) << m_path << "stopped delivering:" << std::strerror(errno);
                    CameraQueue::shared().removeWatch(m_watch);
                    m_watch = 0;
                }
                break;
            }
            if (newest)
                xioctl(m_fd, VIDIOC_QBUF, &*newest);
            newest = buf;
        }
        if (!newest)
            return;
        // A buffer with an unknown index or the driver's error flag is skipped but still requeued;
        // bytesused is clamped to the mapping so convert() never reads past it.
        if (newest->index < m_buffers.size() && !(newest->flags & V4L2_BUF_FLAG_ERROR)) {
            const auto &mapped = m_buffers[newest->index];
            const QImage picture = convert(static_cast<const uchar *>(mapped.start),
                                           std::min<std::size_t>(newest->bytesused, mapped.length));
            if (!picture.isNull())
                m_deliver(picture);
        }
        xioctl(m_fd, VIDIOC_QBUF, &*newest);
    }

    QImage toRgb(const uint8_t *const planes[], const int strides[], int w, int h, AVPixelFormat format)
    {
        // Reused while size and source format stay the same, replaced when they change;
        // Format_RGB32 keeps pixels as 0xffRRGGBB, which on little-endian machines is the BGRA
        // byte order written here.
        m_scaler = sws_getCachedContext(m_scaler, w, h, format, w, h, AV_PIX_FMT_BGRA, SWS_BILINEAR, nullptr, nullptr,
                                        nullptr);
        if (!m_scaler)
            return {};
        QImage image(w, h, QImage::Format_RGB32);
        uint8_t *dst[] = {image.bits()};
        const int dstStride[] = {int(image.bytesPerLine())};
        sws_scale(m_scaler, planes, strides, 0, h, dst, dstStride);
        return image;
    }

    QImage convert(const uchar *data, std::size_t size)
    {
        if (m_format == V4L2_PIX_FMT_YUYV) {
            // A YUYV buffer shorter than stride times height gives a null image, which
            // readFrames() does not deliver.
            if (size < std::size_t(m_stride) * m_height)
                return {};
            const uint8_t *planes[] = {data};
            const int strides[] = {m_stride};
            return toRgb(planes, strides, m_width, m_height, AV_PIX_FMT_YUYV422);
        }
        // Motion-JPEG: the decoder reads a little past the end, so the
        // packet gets padding of its own.
        m_packetData.assign(data, data + size);
        // The padding bytes must be zero; copying into a member vector also keeps the mapped
        // buffer out of the decoder's hands.
        m_packetData.resize(size + AV_INPUT_BUFFER_PADDING_SIZE, 0);
        AVPacket *packet = av_packet_alloc();
        packet->data = m_packetData.data();
        packet->size = int(size);
        QImage image;
        // One packet is expected to yield one frame; when the decoder has none yet, or fails, the
        // image stays null. Unreferencing lets m_frame be reused next call.
        if (avcodec_send_packet(m_decoder, packet) == 0 && avcodec_receive_frame(m_decoder, m_frame) == 0) {
            image = toRgb(m_frame->data, m_frame->linesize, m_frame->width, m_frame->height,
                          AVPixelFormat(m_frame->format));
            av_frame_unref(m_frame);
        }
        av_packet_free(&packet);
        return image;
    }

    CameraBackend::Deliver m_deliver;
    QString m_path;
    int m_fd = -1;
    int m_watch = 0;
    bool m_streaming = false;
    int m_width = 0, m_height = 0, m_stride = 0;
    std::uint32_t m_format = 0;
    std::vector<Mapped> m_buffers;
    SwsContext *m_scaler = nullptr;
    AVCodecContext *m_decoder = nullptr;
    AVFrame *m_frame = nullptr;
    std::vector<uint8_t> m_packetData;
};

// Cameras plugged in or out, from udev's video4linux events.
class UdevWatch : public CameraDeviceWatch
{
public:
    // Every matching event restarts the single-shot timer, so notify() runs once, debounceMs after
    // the last event of a burst. When udev setup fails, m_notifier stays null and the watch simply
    // never fires.
    explicit UdevWatch(std::function<void()> changed)
        : CameraDeviceWatch(std::move(changed))
    {
        m_debounce.setSingleShot(true);
        m_debounce.setInterval(V4l2CameraBackend::debounceMs);
        QObject::connect(&m_debounce, &QTimer::timeout, this, [this] { notify(); });
        m_udev = udev_new();
        m_monitor = m_udev ? udev_monitor_new_from_netlink(m_udev, "udev") : nullptr;
        if (!m_monitor || udev_monitor_filter_add_match_subsystem_devtype(m_monitor, "video4linux", nullptr) < 0 ||
            udev_monitor_enable_receiving(m_monitor) < 0) {
            qCDebug(lcCamera) << "No udev monitor: cameras plugged in later are not noticed";
            return;
        }
        m_notifier = new QSocketNotifier(udev_monitor_get_fd(m_monitor), QSocketNotifier::Read, this);
        QObject::connect(m_notifier, &QSocketNotifier::activated, this, [this] { receive(); });
    }
    ~UdevWatch() override
    {
        delete m_notifier;
        if (m_monitor)
            udev_monitor_unref(m_monitor);
        if (m_udev)
            udev_unref(m_udev);
    }

private:
    void receive()
    {
        // Drains every queued event in one activation; events without ID_V4L_CAPABILITIES also
        // start the timer, so an unknown device leads to a rescan rather than being missed.
        while (udev_device *device = udev_monitor_receive_device(m_monitor)) {
            // Capture nodes only (metadata nodes change nothing for us);
            // udev's v4l_id marks them ":capture:".
            const char *caps = udev_device_get_property_value(device, "ID_V4L_CAPABILITIES");
            if (!caps || std::strstr(caps, ":capture:"))
                m_debounce.start();
            udev_device_unref(device);
        }
    }

    udev *m_udev = nullptr;
    udev_monitor *m_monitor = nullptr;
    QSocketNotifier *m_notifier = nullptr;
    QTimer m_debounce;
};

} // namespace

QList<CameraDevice> V4l2CameraBackend::devices()
{
    // Maps each by-id link name to its canonical target, so a node's canonical path can be matched
    // back to its stable link name.
    QMap<QString, QString> byId;
    const QDir links(QStringLiteral("/dev/v4l/by-id"));
    for (const QFileInfo &link : links.entryInfoList(QDir::System | QDir::Files | QDir::NoDotAndDotDot))
        byId.insert(link.fileName(), link.canonicalFilePath());

    QList<CameraDevice> cameras;
    for (const QString &node : videoNodes()) {
        const int fd = ::open(node.toLocal8Bit().constData(), O_RDWR | O_NONBLOCK | O_CLOEXEC);
        // Nodes that cannot be opened are logged and left out, so one busy or forbidden node never
        // fails the whole list.
        if (fd < 0) {
            qCDebug(lcCamera) << "Cannot open" << node << std::strerror(errno);
            continue;
        }
        const auto caps = queryCapabilities(fd);
        ::close(fd);
        if (!caps || !v4l2::isCaptureNode(*caps))
            continue;
        const QString canonical = QFileInfo(node).canonicalFilePath();
        // A camera with an empty card name is listed under its node path.
        cameras.push_back({v4l2::stableID(canonical, byId, *caps), caps->card.isEmpty() ? node : caps->card, node});
    }
    return cameras;
}

Result<void> V4l2CameraBackend::confirmAccess()
{
    // Refused only when there are cameras and this user may open none of
    // them (not in the "video" group, no seat access).
    const QStringList nodes = videoNodes();
    if (nodes.isEmpty())
        return {};
    // One node this user may read and write is enough: /dev/video0 denied and /dev/video1 allowed
    // still passes.
    for (const QString &node : nodes) {
        if (::access(node.toLocal8Bit().constData(), R_OK | W_OK) == 0)
            return {};
    }
    return RecordingCamera::cameraError(CameraTexts::notAllowed());
}

Result<std::unique_ptr<CameraStream>> V4l2CameraBackend::open(const CameraDevice &device, Deliver deliver)
{
    // Created before start() so the stream owns any partial setup.
    auto stream = std::make_unique<V4l2Stream>(std::move(deliver));
    if (auto started = stream->start(device.path); !started)
        return started.error(); // the stream's destructor closes what was opened
    return std::unique_ptr<CameraStream>(std::move(stream));
}

std::unique_ptr<CameraDeviceWatch> V4l2CameraBackend::watchDevices(std::function<void()> changed)
{
    return std::make_unique<UdevWatch>(std::move(changed));
}

} // namespace veltrim

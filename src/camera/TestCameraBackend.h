#pragma once

// A camera source of generated frames, for tests and for running the
// program where there is no camera (VELTRIM_TEST_CAMERA).
//
//   auto backend = std::make_shared<TestCameraBackend>();   // "Veltrim Test Camera", 1280 x 720, 30 fps
//   RecordingCamera camera(false, backend);
//   backend->setDevices({});          // unplugs it: streams stop, watchers hear of it
//
// Each frame shows the given picture (or a drawn scene: a figure in front
// of a wall with stripes) with a bar that moves from frame to frame, so
// that consecutive frames differ. A picture of other proportions than the
// frame fills it with its proportions kept, centred, its overhang cut off,
// as a camera's sensor would. With manual frames on, frames come only
// from deliverFrame(), for tests that drive time themselves.

#include "camera/CameraBackend.h"

#include <QImage>
#include <QSize>

#include <atomic>
#include <mutex>
#include <optional>
#include <set>

namespace veltrim {

class TestCameraBackend
    : public CameraBackend
    , public std::enable_shared_from_this<TestCameraBackend>
{
public:
    struct Options {
        QList<CameraDevice> devices{
            {QStringLiteral("test:generated"), QStringLiteral("Veltrim Test Camera"), QStringLiteral("generated")}};
        QSize frameSize{1280, 720};
        double framesPerSecond = 30;
        QImage picture; // none: the drawn scene
        bool manualFrames = false;
    };

    TestCameraBackend();
    explicit TestCameraBackend(Options options);
    ~TestCameraBackend() override;

    QList<CameraDevice> devices() override;
    Result<void> confirmAccess() override;
    Result<std::unique_ptr<CameraStream>> open(const CameraDevice &device, Deliver deliver) override;
    std::unique_ptr<CameraDeviceWatch> watchDevices(std::function<void()> changed) override;

    // Replaces the device list (plugging cameras in or out): streams of
    // devices no longer listed stop delivering, and every watcher is told on
    // the main thread.
    void setDevices(const QList<CameraDevice> &devices);
    // Makes open() and confirmAccess() fail.
    void setOpenError(const std::optional<Error> &error);
    void setAccessError(const std::optional<Error> &error);

    // Manual frames: delivers one frame to every open stream (from any
    // thread; the frame is handled on the camera thread).
    void deliverFrame();

    // Streams open now and opened in all.
    int openStreams() const { return m_open.load(); }
    int opened() const { return m_opened.load(); }

    // The generated picture of frame n.
    QImage frame(int n) const;

    class Stream;

private:
    friend class Stream;
    Options m_options;
    mutable std::mutex m_mutex;
    std::optional<Error> m_openError;
    std::optional<Error> m_accessError;
    std::set<Stream *> m_streams; // camera thread
    std::set<CameraDeviceWatch *> m_watchers;
    std::atomic<int> m_open{0};
    std::atomic<int> m_opened{0};
};

} // namespace veltrim

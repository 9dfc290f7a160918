#pragma once

// Where camera pictures come from, behind an interface: the V4L2 devices of
// the machine (V4l2CameraBackend), or a source of generated frames
// (TestCameraBackend) for tests and machines without a camera.
//
//   std::shared_ptr<CameraBackend> backend = CameraBackend::shared();
//   for (const CameraDevice &device : backend->devices()) ... device.localizedName ...
//   // on the camera thread (CameraQueue):
//   auto stream = backend->open(device, [](const QImage &picture) { ... });
//   stream.value().reset();            // stops streaming and closes the device
//
// The process's backend is the V4L2 one, unless the environment variable
// VELTRIM_TEST_CAMERA is set: then it is the generated source, showing the
// picture file it names (or a drawn scene when it names none), so that the
// program can be run and tested end to end without a camera.

#include "platform/core/Result.h"

#include <QImage>
#include <QList>
#include <QObject>
#include <QString>

#include <functional>
#include <memory>

namespace veltrim {

struct CameraDevice {
    // Stable across reboots and re-plugging: the stored camera choice.
    QString uniqueID;
    // What the user sees in the camera list.
    QString localizedName;
    // The backend's own handle (a /dev/video node).
    QString path;

    bool operator==(const CameraDevice &) const = default;
};

// An open, streaming camera. Made, used and destroyed on the camera thread;
// destroying it stops streaming and closes the device.
class CameraStream
{
public:
    virtual ~CameraStream() = default;
};

// A watch on cameras coming and going; it lasts as long as the object and
// calls its function on the main thread.
class CameraDeviceWatch : public QObject
{
public:
    explicit CameraDeviceWatch(std::function<void()> changed)
        : m_changed(std::move(changed))
    {}
    void notify()
    {
        if (m_changed)
            m_changed();
    }

private:
    std::function<void()> m_changed;
};

class CameraBackend
{
public:
    // A picture in QImage::Format_RGB32 at the device's size, on the camera
    // thread, only the newest one when several are waiting.
    using Deliver = std::function<void(const QImage &picture)>;

    virtual ~CameraBackend() = default;

    // The cameras in the order the system gives; any thread.
    virtual QList<CameraDevice> devices() = 0;

    // Whether this user may use the cameras at all (on Linux: may open the
    // device nodes). Fails with the text shown to the user.
    virtual Result<void> confirmAccess() = 0;

    // On the camera thread: opens the device, sets it up and starts its
    // stream. Fails with the text shown to the user; a failure leaves
    // nothing open.
    virtual Result<std::unique_ptr<CameraStream>> open(const CameraDevice &device, Deliver deliver) = 0;

    // On the main thread: `changed` runs (on the main thread, debounced)
    // after cameras were plugged in or out.
    virtual std::unique_ptr<CameraDeviceWatch> watchDevices(std::function<void()> changed) = 0;

    // The process's backend (see above); tests may replace it.
    static std::shared_ptr<CameraBackend> shared();
    static void setShared(std::shared_ptr<CameraBackend> backend);
};

} // namespace veltrim

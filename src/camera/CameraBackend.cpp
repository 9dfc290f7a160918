/*
 * Keeps one process-wide camera backend, made on first request under a mutex: the generated test
 * source when VELTRIM_TEST_CAMERA is set, the V4L2 one otherwise. setShared replaces it under the
 * same lock, and the next shared() call returns the replacement.
 */
#include "camera/CameraBackend.h"

#include "camera/CameraLog.h"
#include "camera/TestCameraBackend.h"
#include "camera/V4l2CameraBackend.h"

#include <QFileInfo>

#include <mutex>

namespace veltrim {
namespace {

// Guards the backend slot for both shared() and setShared(), so a replacement cannot race the lazy
// creation.
std::mutex sharedMutex;
std::shared_ptr<CameraBackend> &sharedBackend()
{
    // A function-local static, built on first use rather than during static initialisation.
    static std::shared_ptr<CameraBackend> backend;
    return backend;
}

} // namespace

std::shared_ptr<CameraBackend> CameraBackend::shared()
{
    std::lock_guard lock(sharedMutex);
    auto &backend = sharedBackend();
    if (!backend) {
        if (qEnvironmentVariableIsSet("VELTRIM_TEST_CAMERA")) {
            // A machine without a camera (tests, demonstrations): generated
            // frames, showing the named picture when there is one.
            TestCameraBackend::Options options;
            const QString picture = qEnvironmentVariable("VELTRIM_TEST_CAMERA");
            // Only an existing file is loaded; otherwise the options keep their default picture.
            if (QFileInfo(picture).isFile())
                options.picture = QImage(picture);
            qCInfo(lcCamera) << "Using the generated test camera" << picture;
            backend = std::make_shared<TestCameraBackend>(options);
        } else {
            backend = std::make_shared<V4l2CameraBackend>();
        }
    }
    return backend;
}

// Callers that already hold the old backend keep it alive through their own shared_ptr; only later
// calls to shared() see the new one.
void CameraBackend::setShared(std::shared_ptr<CameraBackend> backend)
{
    std::lock_guard lock(sharedMutex);
    sharedBackend() = std::move(backend);
}

} // namespace veltrim

#pragma once

// The machine's cameras through V4L2.
//
//   V4l2CameraBackend backend;
//   backend.devices();        // capture nodes of /dev/video*, by node number
//   backend.open(device, deliver);   // on the camera thread
//
// Opening asks for 640 x 480 in YUYV (else Motion-JPEG) and takes whatever
// size the driver answers; four memory-mapped buffers stream into the
// camera thread, which keeps only the newest frame waiting and converts it
// with libswscale (Motion-JPEG decoded with libavcodec first). Cameras
// coming and going are seen through a udev monitor on the main thread and
// reported once the events have settled (300 ms).

#include "camera/CameraBackend.h"

namespace veltrim {

class V4l2CameraBackend : public CameraBackend
{
public:
    QList<CameraDevice> devices() override;
    Result<void> confirmAccess() override;
    Result<std::unique_ptr<CameraStream>> open(const CameraDevice &device, Deliver deliver) override;
    std::unique_ptr<CameraDeviceWatch> watchDevices(std::function<void()> changed) override;

    static constexpr int debounceMs = 300;
};

} // namespace veltrim

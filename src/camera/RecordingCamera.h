#pragma once

// One camera, for one recorded segment or one preview of the camera sheet:
// started once, stopped once, read from any thread.
//
//   RecordingCamera camera(/*blurBackground=*/true);
//   // on a worker thread (start waits up to 3 s for the first picture):
//   if (auto started = camera.start(settings.deviceID, cancel); !started)
//       show(started.error().message);        // camera.start stopped it again
//   // any thread, as often as wanted:
//   if (std::optional<QImage> picture = camera.latestImage()) draw(*picture);
//   camera.setBlurBackground(false);          // from the next frame on
//   camera.stop();                            // returns at once
//   // destroying it waits until the stream is closed and the blur worker
//   // has ended (a short wait on the camera thread)
//
// Frames arrive on the one camera thread (CameraQueue), are fitted to
// 640 x 480 there and, with the blur on, handed to this camera's blur worker
// thread (one frame waiting at most: a newer frame replaces it). Only the
// newest picture is kept, with the time it arrived; readers get it only while
// it is younger than one second, so a camera that stalls or is unplugged
// empties the inset and the preview within a second.
//
// A start that fails closes the device again before it returns (the next
// start would otherwise find it busy). Destroying the camera stops it and
// waits for that stop on the camera thread: the stream, its frame callback
// and the blur worker all use the camera's state, so none of them may run
// once the camera is gone. Keep that wait off the main thread where a
// camera may still be opening another device (see CameraSettingsSheet).

#include "camera/CameraBackend.h"
#include "platform/core/Result.h"

#include <QImage>
#include <QList>
#include <QString>

#include <atomic>
#include <functional>
#include <memory>
#include <optional>

namespace veltrim {

class RecordingCamera
{
public:
    static constexpr double freshnessLimit = 1.0;
    static constexpr double startDeadline = 3.0;
    static constexpr double pollStep = 0.05;
    static constexpr const char *errorDomain = "VeltrimCamera";

    // The clock (system-uptime seconds) and the sleep of the first-frame
    // wait; tests give a fake pair. `now` must be callable from any thread.
    struct Timing {
        std::function<double()> now;
        std::function<void(double seconds)> sleep;
    };
    static Timing systemTiming();

    // A flag another thread sets to cancel a waiting start().
    using Cancel = std::shared_ptr<std::atomic<bool>>;

    explicit RecordingCamera(bool blurBackground, std::shared_ptr<CameraBackend> backend = CameraBackend::shared(),
                             Timing timing = systemTiming());
    ~RecordingCamera();
    RecordingCamera(const RecordingCamera &) = delete;
    RecordingCamera &operator=(const RecordingCamera &) = delete;

    // Opens the camera (none: the default camera, the first listed) and
    // waits until a picture younger than one second is there, at most 3 s.
    // Blocks the calling thread: never call it on the main thread. Fails with
    // an error of domain "VeltrimCamera" whose message is shown to the user,
    // or with a cancellation (isCancellation) when `cancel` was set.
    Result<void> start(const std::optional<QString> &deviceID, const Cancel &cancel = {});
    // Stops streaming and closes the device on the camera thread; returns at
    // once. Harmless when never started or already stopped. A start that
    // has not reached the camera thread yet opens nothing, and a start
    // waiting for its first picture returns a cancellation.
    void stop();

    // The newest picture (640 x 480, RGB32) when it arrived less than one
    // second ago.
    std::optional<QImage> latestImage() const;

    bool blurBackground() const;
    void setBlurBackground(bool blur);

    // The cameras of the process's backend, and whether this user may use them.
    static QList<CameraDevice> devices();
    static Result<void> confirmPermission();

    // An error of the camera's domain with a text already looked up.
    static Error cameraError(const QString &message);
    static Error cancellation();
    static bool isCancellation(const Error &error);

    struct State;

private:
    std::shared_ptr<State> m_state;
    std::shared_ptr<CameraBackend> m_backend;
    Timing m_timing;
};

} // namespace veltrim

#pragma once

// The screen picture of a recording: a display, a region of it or one
// window, grabbed on a thread of its own at the recording's frame rate and
// handed on as ScreenFrames at the output size, pointer drawn in.
//
//   ScreenCaptureSource source(ScreenCaptureTarget::display(monitor.pixels, overlayWindowIDs),
//                              QSize(1920, 1080), 30);
//   source.stoppedWithError = [](const Error &e) { ... };      // main thread
//   source.setSink([writer](const ScreenFrame &f) { writer->append(f); }); // capture thread
//   source.start([](const Result<void> &started) { ... });      // main thread
//   ...
//   source.setSink(nullptr);   // a pause: frames are dropped from now on
//   source.setSink(next);      // the next segment's writer
//   source.stop();
//
// Display and region: every window of the program is left out of the picture
// except `keptWindows` (the effect and zoom panels), also windows it opens
// while recording (the indicator, the countdown, dialogs). One window: its
// own pixmap, whole even when covered, scaled into the output with its
// proportions when resized; an unmapped window repeats its last frame, a
// destroyed one stops the capture with an error, and so does a display or
// region that no monitor shows any more (after half a second: a monitor
// being set up anew may vanish for a moment).
//
// Every callback comes on the main thread, queued, never from inside the
// call that caused it; the source may be destroyed from inside any of them.
//
// The capture thread owns an X connection of its own (nothing is shared
// with the main thread's connections) and reads frames back through MIT-SHM
// into a few shared buffers (capture::ShmImagePool): a frame reaches the sink
// without a copy. A frame is taken at every tick of the capture's clock
// (tick n at the start + n/fps of the monotonic clock; capture::FramePacer)
// and stamped with its tick's time, which it was read within half a frame
// of; when nothing on screen changed the last picture goes out again (the
// same image) with the new tick's time, so the sink gets a frame on every
// tick it can. Ticks missed because a read took too long or the thread woke
// late, and frames refused because the consumer still holds every buffer,
// are counted as dropped.

#include "platform/capture/FrameGrabber.h"
#include "platform/core/Result.h"
#include "recording/ScreenFrame.h"

#include <QRect>
#include <QSet>
#include <QSize>

#include <functional>
#include <memory>
#include <optional>

namespace veltrim {

struct ScreenCaptureSourcePrivate;

struct ScreenCaptureTarget {
    // Display and region mode: this area of the screen, root coordinates in
    // device pixels (a monitor's pixels, or the region's rectangle in them).
    QRect area;
    // Window mode: this window alone (`area` is not used).
    quint32 window = 0;
    // Display and region mode: the program's windows that stay in the picture.
    QSet<quint32> keptWindows;

    static ScreenCaptureTarget display(const QRect &area, const QSet<quint32> &keptWindows)
    {
        return ScreenCaptureTarget{area, 0, keptWindows};
    }
    static ScreenCaptureTarget windowOnly(quint32 window) { return ScreenCaptureTarget{{}, window, {}}; }
    bool isWindow() const { return window != 0; }
};

// Codes of the errors the capture reports (domain "VeltrimRecording").
enum class ScreenCaptureError {
    unavailable = 101,  // no X display, or it lacks an extension the capture needs
    windowClosed = 102, // the window to record does not exist (any more)
    unreadable = 103,   // the server refused to give the picture
    stopped = 104,      // stop() came before the capture had started
    displayGone = 105,  // no monitor shows the recorded area any more
};

class ScreenCaptureSource
{
public:
    using Sink = std::function<void(const ScreenFrame &)>;

    struct Statistics {
        qint64 delivered = 0; // frames handed to a sink (repeats included)
        qint64 repeated = 0;  // of those, the last picture again (nothing changed)
        qint64 dropped = 0;   // ticks without a frame: late, or every buffer held
    };

    ScreenCaptureSource(const ScreenCaptureTarget &target, QSize outputSize, int framesPerSecond);
    // Stops and waits for the capture thread (at most the frame it is on).
    ~ScreenCaptureSource();
    ScreenCaptureSource(const ScreenCaptureSource &) = delete;
    ScreenCaptureSource &operator=(const ScreenCaptureSource &) = delete;

    // Where frames go, called on the capture thread. It must be quick (hand
    // the frame to a bounded queue) and must not call back into the source.
    // Any thread may set it at any time; once setSink returns, the previous
    // sink is never called again. Without a sink frames are dropped.
    void setSink(Sink sink);

    // Starts the capture thread. `started` runs once on the main thread:
    // with success once the first frame has been taken, else with the error.
    // Call once, on the main thread.
    void start(std::function<void(const Result<void> &)> started);
    // Ends the capture; no sink is called after it returns. A start that had
    // not finished answers with ScreenCaptureError::stopped. `done` runs on
    // the main thread once the capture thread has ended (its X connection
    // closed); it is not called when the source is destroyed first.
    void stop(std::function<void()> done = {});

    // After a successful start: the capture ended by itself (the window was
    // destroyed, the picture could not be read). Main thread; not called
    // after stop().
    std::function<void(const Error &)> stoppedWithError;

    bool isRunning() const;
    Statistics statistics() const;

    // The first tick of the capture's clock at `time` or after it (system
    // uptime; a time on a tick is that tick); none before the capture
    // thread began. Any thread.
    std::optional<double> tickAtOrAfter(double time) const;

    // For measurements: how a display or region is captured, and how many
    // frames may be out with the consumer at once. Before start().
    void setAreaMethod(capture::AreaGrabber::Method method);
    void setBuffers(int buffers);

private:
    std::shared_ptr<ScreenCaptureSourcePrivate> m_d;
};

} // namespace veltrim

#pragma once

// Delivers complete frames of a scene to a consumer, no more often than a
// minimum frame interval, and only when something in the scene changed.
//
//   auto stream = std::make_unique<CaptureStream>(std::move(compositor), 1.0 / 60,
//       [](SceneCompositor &scene, const QRegion &changed) { ... use scene.picture() ... });
//   if (auto started = stream->start(); !started) ...   // else the first frame came at once
//
// The frame stays on the X server: a consumer draws the scene's picture
// where it needs it (ScaledWindowTarget magnifies it into a window), or
// reads it back (a recorder would copy it through MIT-SHM).

#include "platform/capture/SceneCompositor.h"

#include <QElapsedTimer>
#include <QObject>
#include <QRegion>
#include <QTimer>

#include <functional>
#include <memory>

namespace veltrim::capture {

class CaptureStream : public QObject
{
    Q_OBJECT
public:
    using Consumer = std::function<void(SceneCompositor &scene, const QRegion &changed)>;

    CaptureStream(std::unique_ptr<SceneCompositor> compositor, double minimumFrameInterval, Consumer consumer,
                  QObject *parent = nullptr);
    ~CaptureStream() override;

    // Composes and delivers the first, complete frame; the compositor's
    // status when the scene cannot be captured.
    Result<void> start();
    void stop();

    SceneCompositor &compositor() { return *m_compositor; }
    const SceneCompositor &compositor() const { return *m_compositor; }
    int framesDelivered() const { return m_frames; }

private:
    void schedule();
    void deliver();

    std::unique_ptr<SceneCompositor> m_compositor;
    int m_intervalMs;
    Consumer m_consumer;
    QTimer m_timer;
    QElapsedTimer m_sinceFrame;
    bool m_running = false;
    int m_frames = 0;
};

} // namespace veltrim::capture

#pragma once

// Draws a scene's picture into a window, scaled and moved on the X server
// (XRender transform, bilinear filter), without reading anything back.
//
//   ScaledWindowTarget target(connection, panelWindow, panelSizeInPixels);
//   target.setSource(compositor.pixmap());
//   target.setTransform(2.0, QPointF(-480, -270)); // redraws the whole window
//   target.update(changedRegion);                   // redraws what changed
//
// With scale k and position P (device pixels), window pixel P + k·q shows
// scene pixel q.

#include <QPointF>
#include <QRegion>
#include <QSize>

namespace veltrim::capture {

class CaptureConnection;

class ScaledWindowTarget
{
public:
    ScaledWindowTarget(CaptureConnection &connection, unsigned long window, QSize size);
    ~ScaledWindowTarget();
    ScaledWindowTarget(const ScaledWindowTarget &) = delete;
    ScaledWindowTarget &operator=(const ScaledWindowTarget &) = delete;

    void setSource(unsigned long scenePixmap);
    void setTransform(double scale, QPointF position);
    double scale() const { return m_scale; }
    QPointF position() const { return m_position; }

    // Redraws the whole window.
    void redraw();
    // Shows the picture at a new scale and position. A move by whole pixels
    // at the same scale shifts what the window shows and draws only the
    // uncovered strips; anything else redraws the whole window.
    void moveTo(double scale, QPointF position);
    // Redraws the part of the window that shows the changed scene region.
    void update(const QRegion &sceneChanged);

private:
    void draw(const QRect &windowRect);

    CaptureConnection &m_connection;
    unsigned long m_window;
    QSize m_size;
    unsigned long m_target = 0;
    unsigned long m_source = 0;
    void *m_gc = nullptr;
    double m_scale = 1.0;
    QPointF m_position;
};

} // namespace veltrim::capture

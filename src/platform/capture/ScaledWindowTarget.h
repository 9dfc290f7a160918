#pragma once

// Draws a scene's picture into a window, scaled and moved on the X server
// (XRender transform, bilinear filter), without reading anything back.
//
//   ScaledWindowTarget target(connection, panelWindow, panelSizeInPixels);
//   target.setSource(compositor.pixmap());
//   target.setTransform(2.0, QPointF(-480, -270)); // the whole window is due
//   target.sceneChanged(changedRegion);             // a new frame
//   target.requestMove(2.0, QPointF(-482, -270));  // the pointer moved
//   target.present();                               // once per display refresh
//
// Frames and moves between two refreshes are drawn together by present()
// (see PendingPresent): a frame arriving between refreshes is never drawn
// on its own and then again for a move. redraw(), moveTo() and update()
// draw at once.
//
// With scale k and position P (device pixels), window pixel P + k·q shows
// scene pixel q.

#include "platform/capture/PresentPlan.h"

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
    // Takes a scale and position without drawing; the whole window is drawn
    // at the next present().
    void setTransform(double scale, QPointF position);
    double scale() const { return m_pending.scale(); }
    QPointF position() const { return m_pending.position(); }

    // Gathered for the next present().
    void requestMove(double scale, QPointF position);
    void sceneChanged(const QRegion &sceneChanged);
    // Draws what was gathered since the last present(), in one go; answers
    // whether anything was drawn.
    bool present();
    // How many present() calls drew (for checks and benchmarks).
    int presentCount() const { return m_presents; }

    // Redraws the whole window now.
    void redraw();
    // Shows the picture at a new scale and position now. A move by whole
    // pixels at the same scale shifts what the window shows and draws only
    // the uncovered strips; anything else redraws the whole window.
    void moveTo(double scale, QPointF position);
    // Redraws the part of the window that shows the changed scene region now.
    void update(const QRegion &sceneChanged);

private:
    void applySourceTransform();
    void draw(const QRect &windowRect);

    CaptureConnection &m_connection;
    unsigned long m_window;
    QSize m_size;
    unsigned long m_target = 0;
    unsigned long m_source = 0;
    void *m_gc = nullptr;
    PendingPresent m_pending;
    double m_sourceScale = 0; // the transform the source picture carries
    QPointF m_sourcePosition;
    int m_presents = 0;
};

} // namespace veltrim::capture

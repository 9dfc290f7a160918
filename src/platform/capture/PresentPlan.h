#pragma once

// What a magnified window has to draw at its next display refresh, gathered
// from everything that happened since the last one: new scene frames (their
// changed regions) and moves of the picture. However many frames and moves
// come between two refreshes, the window is drawn once.
//
//   PendingPresent pending(windowSize, scale, position);  // what it shows
//   pending.sceneChanged(region);     // a new frame (scene coordinates)
//   pending.moveTo(scale, position);  // the pointer moved
//   if (auto plan = pending.take())   // once per display refresh
//       ... copy plan->shift if plan->copy, then draw plan->draw ...
//
// With scale k and position P (window pixels), window pixel P + k·q shows
// scene pixel q.

#include <QPoint>
#include <QPointF>
#include <QRect>
#include <QRegion>
#include <QSize>

#include <optional>

namespace veltrim::capture {

struct PresentPlan {
    // Shift what the window shows by `shift` first (a move by whole pixels
    // at the same scale): only the uncovered strips need the scaled picture.
    bool copy = false;
    QPoint shift;
    // Then draw the scaled scene into this part of the window.
    QRegion draw;
};

class PendingPresent
{
public:
    PendingPresent(QSize windowSize, double scale, QPointF position);

    // A new frame changed this region of the scene.
    void sceneChanged(const QRegion &sceneRegion);
    // The picture is to be shown at this scale and position.
    void moveTo(double scale, QPointF position);
    // Everything is to be drawn again (the window was just shown).
    void redrawAll();

    // The one drawing for this refresh (none when nothing changed); what
    // the window shows afterwards is taken as drawn.
    std::optional<PresentPlan> take();

    double scale() const { return m_wantedScale; }
    QPointF position() const { return m_wantedPosition; }

    // The part of the window that shows a region of the scene at a scale and
    // position (widened by the pixel the bilinear filter reads beyond each
    // edge).
    static QRect shownRect(const QRect &sceneRect, double scale, QPointF position, QSize windowSize);

private:
    QSize m_size;
    double m_shownScale;
    QPointF m_shownPosition;
    double m_wantedScale;
    QPointF m_wantedPosition;
    QRegion m_changed; // scene coordinates
    bool m_all = false;
};

} // namespace veltrim::capture

/*
 * Collects what happened to a magnified window since its last drawing (changed scene regions, a
 * wanted scale and position, a request to redraw everything) and take() turns it into one plan. A
 * move by whole pixels at an unchanged scale becomes a copy plus the uncovered strips; any other
 * move redraws the whole window. take() then counts the wanted scale and position as shown and
 * clears what was gathered.
 */
#include "platform/capture/PresentPlan.h"

#include <cmath>

namespace veltrim::capture {

PendingPresent::PendingPresent(QSize windowSize, double scale, QPointF position)
    : m_size(windowSize)
    , m_shownScale(scale)
    , m_shownPosition(position)
    , m_wantedScale(scale)
    , m_wantedPosition(position)
{}

void PendingPresent::sceneChanged(const QRegion &sceneRegion)
{
    m_changed += sceneRegion;
}

void PendingPresent::moveTo(double scale, QPointF position)
{
    // A scale of zero or below is taken as 1.0.
    m_wantedScale = scale > 0 ? scale : 1.0;
    m_wantedPosition = position;
}

void PendingPresent::redrawAll()
{
    m_all = true;
}

QRect PendingPresent::shownRect(const QRect &sceneRect, double scale, QPointF position, QSize windowSize)
{
    // Example: scene rect (10,10,4,4) widens to (9,9,6,6); at scale 2 and position (-5,0) that
    // shows at (13,18,12,12), then clipped to the window.
    const QRectF r = QRectF(sceneRect).adjusted(-1, -1, 1, 1);
    const QRectF shown(position.x() + r.x() * scale, position.y() + r.y() * scale, r.width() * scale,
                       r.height() * scale);
    return shown.toAlignedRect().intersected(QRect(QPoint(0, 0), windowSize));
}

std::optional<PresentPlan> PendingPresent::take()
{
    const QRect all(QPoint(0, 0), m_size);
    PresentPlan plan;
    const QPointF shift = m_wantedPosition - m_shownPosition;
    const bool moved = m_wantedScale != m_shownScale || shift != QPointF();
    const bool whole =
        std::abs(shift.x() - std::round(shift.x())) < 1e-9 && std::abs(shift.y() - std::round(shift.y())) < 1e-9;
    const int dx = int(std::round(shift.x())), dy = int(std::round(shift.y()));
    // With a 100×50 window, a shift of (2.5,0) or (100,0), or any change of scale, takes the first
    // branch and redraws the whole window.
    if (m_all || (moved && (m_wantedScale != m_shownScale || !whole || std::abs(dx) >= m_size.width() ||
                            std::abs(dy) >= m_size.height()))) {
        plan.draw = all;
    } else {
        if (moved) {
            // What was shown moves with the picture; the uncovered edges
            // need the scaled picture drawn again.
            plan.copy = true;
            plan.shift = QPoint(dx, dy);
            // Example: a 100×50 window shifted by (2,0) keeps (2,0,98,50), so only the strip x
            // 0..1 is drawn.
            plan.draw = QRegion(all).subtracted(all.translated(dx, dy).intersected(all));
        }
        // New frame content, where the picture shows it after the move.
        if (!m_changed.isEmpty())
            plan.draw += shownRect(m_changed.boundingRect(), m_wantedScale, m_wantedPosition, m_size);
    }
    // Cleared even when nothing is returned, so the next refresh starts empty.
    m_changed = QRegion();
    m_all = false;
    m_shownScale = m_wantedScale;
    m_shownPosition = m_wantedPosition;
    if (!plan.copy && plan.draw.isEmpty())
        return std::nullopt;
    return plan;
}

} // namespace veltrim::capture

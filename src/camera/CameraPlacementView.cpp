/*
 * Draws the camera inset preview and turns mouse drags and arrow keys into new x and y fractions
 * of the inset's position. Every change of position goes through move(), which clamps the
 * fractions, stores them in the view's copy of the settings, repaints and calls moved. canvas()
 * gives the drawing rectangle, centred in the view so it is the same y up and in rows; event
 * positions are flipped by yUp, and painting flips the shape's outline once.
 */
#include "camera/CameraPlacementView.h"

#include "common/AppLanguage.h"
#include "camera/CameraInsetDrawing.h"
#include "settings/Neon.h"

#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>

#include <algorithm>
#include <cmath>

namespace veltrim {
namespace {

double clampedFraction(double value)
{
    // The negated comparison also catches not-a-number, which fails every comparison, so NaN and
    // negative values both become 0.
    if (!(value > 0))
        return 0;
    return std::min(value, 1.0);
}

} // namespace

CameraPlacementView::CameraPlacementView(const RecordingCameraSettings &settings, double targetAspect, QWidget *parent)
    : QWidget(parent)
    , m_settings(settings)
    , m_targetAspect(targetAspect)
{
    setFocusPolicy(Qt::NoFocus);
    setAccessibleName(AppLanguage::text("Camera video preview"));
}

void CameraPlacementView::setSettings(const RecordingCameraSettings &settings)
{
    m_settings = settings;
    update();
}

bool CameraPlacementView::setImage(const std::optional<QImage> &image)
{
    // A repaint happens when the picture appears, disappears, or its cacheKey differs; pixels are
    // not compared.
    const bool changed =
        image.has_value() != m_image.has_value() || (image && m_image && image->cacheKey() != m_image->cacheKey());
    m_image = image;
    if (changed)
        update();
    return changed;
}

void CameraPlacementView::setShowingPlacement(bool placement)
{
    m_showingPlacement = placement;
    m_grabOffset.reset();
    setFocusPolicy(placement ? Qt::StrongFocus : Qt::NoFocus);
    if (!placement && hasFocus())
        clearFocus();
    update();
}

QRectF CameraPlacementView::canvas() const
{
    const double a = m_showingPlacement ? m_targetAspect : m_settings.shape().aspect();
    // Largest rectangle of the aspect that fits: in a 400 x 300 view with a = 16 / 9, w =
    // min(533.3, 400) = 400 and h = 225, centred 37.5 from the top.
    const double w = std::min(height() * a, double(width()));
    const double h = w / a;
    return QRectF((width() - w) / 2, (height() - h) / 2, w, h);
}

QPointF CameraPlacementView::yUp(const QPointF &position) const
{
    return QPointF(position.x(), height() - position.y());
}

void CameraPlacementView::move(double x, double y)
{
    m_settings.x = clampedFraction(x);
    m_settings.y = clampedFraction(y);
    update();
    if (moved)
        moved(m_settings.x, m_settings.y);
}

void CameraPlacementView::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const QRectF c = canvas(); // centred, so the same y up and in rows
    QRectF r = c;
    if (m_showingPlacement) {
        painter.fillRect(c, Neon::sidebar());
        painter.setPen(QPen(Neon::cardBorder(), 1));
        painter.drawRect(c.adjusted(0.5, 0.5, -0.5, -0.5));
        // In placement mode the inset is placed within the canvas; in video-preview mode the whole
        // canvas is the inset.
        r = m_settings.frame(c); // y up
    }
    // The negated comparisons also reject NaN sizes; nothing is drawn for an empty inset.
    if (!(r.width() > 0) || !(r.height() > 0))
        return;
    const QPainterPath outline = yUpToRows(height()).map(m_settings.shape().path(r));
    const QRectF rows = yUpRectToRows(r, height());
    painter.save();
    painter.setClipPath(outline);
    if (m_image && !m_image->isNull()) {
        painter.setRenderHint(QPainter::SmoothPixmapTransform);
        // imageFrame gets the rectangle already in rows, so the picture itself is drawn upright.
        painter.drawImage(RecordingCameraSettings::imageFrame(*m_image, rows), *m_image);
    } else {
        painter.fillRect(rows, Neon::sidebar());
    }
    painter.restore();
    painter.setPen(QPen(m_showingPlacement ? Neon::cyan() : Neon::cardBorder(), 1));
    painter.setBrush(Qt::NoBrush);
    painter.drawPath(outline);
}

void CameraPlacementView::mousePressEvent(QMouseEvent *event)
{
    if (!m_showingPlacement) {
        // Ignored so the press reaches the parent widget.
        event->ignore();
        return;
    }
    setFocus(Qt::MouseFocusReason);
    const QPointF p = yUp(event->position());
    const QRectF f = m_settings.frame(canvas());
    // A drag starts only from a press inside the shape; the offset keeps the grabbed point under
    // the cursor as it moves.
    if (m_settings.shape().path(f).contains(p))
        m_grabOffset = QPointF(p.x() - f.x(), p.y() - f.y());
}

void CameraPlacementView::mouseMoveEvent(QMouseEvent *event)
{
    if (!m_grabOffset)
        return;
    const QPointF p = yUp(event->position());
    const QRectF f = m_settings.frame(canvas());
    const QRectF c = canvas();
    // The fraction is the inset's left (or lower) edge over the room it has to move in: canvas 400
    // wide, inset 100 wide, edge 150 past the canvas gives 150 / 300 = 0.5. The max with 1 avoids
    // dividing by zero when the inset fills the canvas.
    const double x = (p.x() - m_grabOffset->x() - c.x()) / std::max(c.width() - f.width(), 1.0);
    const double y = (p.y() - m_grabOffset->y() - c.y()) / std::max(c.height() - f.height(), 1.0);
    move(x, y);
}

void CameraPlacementView::mouseReleaseEvent(QMouseEvent *)
{
    m_grabOffset.reset();
}

void CameraPlacementView::keyPressEvent(QKeyEvent *event)
{
    if (!m_showingPlacement) {
        QWidget::keyPressEvent(event);
        return;
    }
    // Each press moves by a fraction of the free room: 0.1 with Shift, otherwise 0.02.
    const double step = event->modifiers() & Qt::ShiftModifier ? shiftKeyStep : keyStep;
    switch (event->key()) {
    case Qt::Key_Left:
        move(m_settings.x - step, m_settings.y);
        break;
    case Qt::Key_Right:
        move(m_settings.x + step, m_settings.y);
        break;
    // In y-up fractions, Down lowers y and Up raises it.
    case Qt::Key_Down:
        move(m_settings.x, m_settings.y - step);
        break;
    case Qt::Key_Up:
        move(m_settings.x, m_settings.y + step);
        break;
    default:
        QWidget::keyPressEvent(event);
    }
}

} // namespace veltrim

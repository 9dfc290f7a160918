/*
 * Implements the preview widget. The player's video view fills the widget, draws the preview's
 * overlays, masks and selection outline on top of the picture, and forwards its mouse events.
 * Mouse events are converted to view coordinates with y up and passed to pressAt, dragTo and
 * release. These keep the gesture state (m_origin and m_candidate for a new mask, m_adjustment for
 * a move or resize) and report results only through didPlace, didAdjust and didHitMask. The update
 * methods only request a redraw of the view, except that updateGraphics first scales each overlay
 * image to its drawn size.
 */
#include "editor/RecordingEditPreview.h"

#include "common/AppLanguage.h"
#include "edit/RecordingEditFramePainter.h"
#include "editor/EditorGeometry.h"
#include "settings/Neon.h"

#include <QMouseEvent>
#include <QPainter>
#include <QPointer>

#include <cmath>

namespace veltrim {

namespace G = EditorGeometry;

RecordingEditPreview::RecordingEditPreview(EditPlayer &player, QSizeF videoSize, QWidget *parent)
    : QWidget(parent)
    , videoSize(videoSize)
{
    setAutoFillBackground(true);
    QPalette p = palette();
    p.setColor(QPalette::Window, Qt::black);
    setPalette(p);
    // Over the picture: overlays, then masks (so masks cover overlays, as
    // in the export), then the outline and its handle.
    QPointer<RecordingEditPreview> self(this);
    // The view may outlive the preview, so each callback goes through a QPointer and does nothing
    // once the preview is gone.
    m_video = player.makeVideoView(this, {[self](QPainter &painter) {
                                              if (self)
                                                  self->paintOver(painter);
                                          },
                                          [self](QMouseEvent *event) {
                                              if (self)
                                                  self->mouse(event);
                                          }});
    setAccessibleName(AppLanguage::text("Recording preview"));
}

void RecordingEditPreview::resizeEvent(QResizeEvent *)
{
    // The view always covers the whole widget; a new size moves videoRect, so the graphics, masks
    // and outline are redrawn for it.
    if (m_video.widget)
        m_video.widget->setGeometry(rect());
    updateGraphics();
    updateMasking();
    updateSelection();
}

void RecordingEditPreview::redraw()
{
    if (m_video.redraw)
        m_video.redraw();
}

void RecordingEditPreview::mouse(QMouseEvent *event)
{
    // Mouse positions come with y down; toModelPoint flips them by the widget's height into the
    // y-up view coordinates that the gestures use.
    const QPointF point = G::toModelPoint(event->position(), height());
    switch (event->type()) {
    case QEvent::MouseButtonPress:
        if (event->button() == Qt::LeftButton)
            pressAt(point);
        break;
    case QEvent::MouseMove: {
        // Crosshair over the picture while a mask is being drawn.
        const bool cross = m_drawing && G::contains(videoRect(), point);
        // The cursor is set only when it has to change, not on every mouse move.
        if (cross != m_crosshair && m_video.setCursor) {
            m_crosshair = cross;
            m_video.setCursor(cross ? Qt::CrossCursor : Qt::ArrowCursor);
        }
        if (event->buttons() & Qt::LeftButton)
            dragTo(point);
        break;
    }
    case QEvent::MouseButtonRelease:
        if (event->button() == Qt::LeftButton)
            release();
        break;
    default:
        break;
    }
}

RecordingRect RecordingEditPreview::videoRect() const
{
    return G::videoRect(size(), videoSize);
}

RecordingRect RecordingEditPreview::frameOf(const Placement &placement) const
{
    const RecordingRect video = videoRect();
    // A mask's rect is normalised and is mapped into the picture; a graphic computes its own frame
    // from the picture rectangle.
    if (placement.kind == Placement::Kind::mask)
        return G::toView(placement.rect, video);
    return placement.graphic.frame(video);
}

void RecordingEditPreview::setSelectedPlacement(const std::optional<Placement> &placement)
{
    // Setting the same placement again does not count as an update or trigger a redraw.
    if (placement == m_selected)
        return;
    m_selected = placement;
    updateSelection();
}

void RecordingEditPreview::setDrawing(bool drawing)
{
    m_drawing = drawing;
    // Switching modes in either direction abandons a mask being drawn and any move or resize in
    // progress.
    m_origin.reset();
    m_adjustment.reset();
    m_candidate = {};
    if (!drawing && m_crosshair && m_video.setCursor) {
        m_crosshair = false;
        m_video.setCursor(Qt::ArrowCursor);
    }
    updateSelection();
}

void RecordingEditPreview::updateMasking()
{
    redraw();
}

void RecordingEditPreview::updateGraphics()
{
    const RecordingRect video = videoRect();
    // With no visible picture, the previously scaled pixmaps are kept, since there is no size to
    // scale them to.
    if (G::isEmpty(video))
        return;
    // Each picture is scaled once to the size it is drawn at; painting then
    // only blends it.
    m_drawnGraphics.clear();
    const double ratio = devicePixelRatioF();
    for (const RecordingGraphic &graphic : graphics) {
        if (!graphic.image || graphic.image->isNull())
            continue;
        const QRectF target = graphic.frame(video).toQtRect(height());
        // The size is in device pixels and at least 1 each way: a 100.4 by 50 target at ratio 2
        // becomes 201 by 100.
        const QSize pixels(std::max(1, int(std::lround(target.width() * ratio))),
                           std::max(1, int(std::lround(target.height() * ratio))));
        QPixmap pixmap =
            QPixmap::fromImage(graphic.image->scaled(pixels, Qt::IgnoreAspectRatio, Qt::SmoothTransformation));
        // Marks the pixmap as high-density, so drawPixmap draws it at the target's logical size.
        pixmap.setDevicePixelRatio(ratio);
        m_drawnGraphics.append({target, pixmap, graphic.opacity});
    }
    redraw();
}

void RecordingEditPreview::updateSelection()
{
    // Counts every outline rebuild, even when nothing visible changed.
    ++m_selectionUpdates;
    redraw();
}

void RecordingEditPreview::paintOver(QPainter &painter)
{
    painter.setRenderHint(QPainter::Antialiasing);
    const RecordingRect video = videoRect();
    const double h = height();
    for (const DrawnGraphic &g : m_drawnGraphics) {
        painter.setOpacity(g.opacity);
        painter.drawPixmap(g.target.topLeft(), g.pixmap);
    }
    // Opacity is reset so that the masks and outline are drawn fully opaque.
    painter.setOpacity(1);
    // Masks as the export draws them: the whole pixels of the picture that
    // each one covers, all black wherever they overlap.
    RecordingEditFramePainter::paintMasks(painter, masks, videoSize.toSize(), video.toQtRect(h));

    const QPen outline(Neon::cyan(), 1.5);
    // The outline and handle show only when no mask is being drawn or dragged out and the picture
    // has a size.
    if (G::isEmpty(m_candidate) && !m_drawing && m_selected && !G::isEmpty(video)) {
        const RecordingRect frame = frameOf(*m_selected);
        painter.setPen(outline);
        painter.setBrush(Qt::NoBrush);
        painter.drawRect(frame.toQtRect(h));
        painter.setPen(QPen(Neon::background(), 1));
        painter.setBrush(Neon::cyan());
        // The handle is a 10 by 10 circle centred on the frame's top-right corner, at (maxX, maxY)
        // since y points up.
        painter.drawEllipse(RecordingRect{frame.maxX() - 5, frame.maxY() - 5, 10, 10}.toQtRect(h));
    } else if (!G::isEmpty(m_candidate)) {
        painter.setPen(outline);
        painter.setBrush(QColor(0, 0, 0, 153));
        painter.drawRect(m_candidate.toQtRect(h));
    }
}

void RecordingEditPreview::pressAt(QPointF point)
{
    const RecordingRect video = videoRect();
    if (m_drawing) {
        // In drawing mode a press outside the picture starts nothing; a press inside it only
        // records the rectangle's origin.
        if (G::contains(video, point))
            m_origin = point;
        return;
    }
    if (G::isEmpty(video))
        return;
    if (m_selected) {
        const RecordingRect frame = frameOf(*m_selected);
        // The handle is tested before the point is checked against the picture, so a handle that
        // sticks out past the picture's edge can still be grabbed.
        if (G::grabsHandle(point, frame)) {
            // A graphic keeps its aspect ratio while it is resized; a mask resizes freely.
            m_adjustment = Adjustment{point, frame, true, m_selected->kind == Placement::Kind::graphic,
                                      std::make_shared<RecordingEditGesture>()};
            return;
        }
    }
    if (!G::contains(video, point))
        return;
    const QPointF n = G::toNormalised(point, video);
    // A press inside the selected mask moves that mask directly, without asking the editor which
    // mask was hit.
    if (m_selected && m_selected->kind == Placement::Kind::mask && G::contains(m_selected->rect, n)) {
        m_adjustment = Adjustment{point, G::toView(m_selected->rect, video), false, false,
                                  std::make_shared<RecordingEditGesture>()};
        return;
    }
    // The editor may change the selection in this callback, so m_selected is read again below, and
    // a press inside the newly selected frame starts moving it at once.
    if (didHitMask)
        didHitMask(n);
    if (m_selected) {
        const RecordingRect frame = frameOf(*m_selected);
        if (G::contains(frame, point))
            m_adjustment = Adjustment{point, frame, false, m_selected->kind == Placement::Kind::graphic,
                                      std::make_shared<RecordingEditGesture>()};
    }
}

void RecordingEditPreview::dragTo(QPointF point)
{
    const RecordingRect video = videoRect();
    if (m_adjustment) {
        const RecordingRect &frame = m_adjustment->frame;
        if (G::isEmpty(video) || G::isEmpty(frame))
            return;
        // The offset is measured from the press point against the frame as it was at the press,
        // not from the previous drag event, so each report is the whole move so far.
        const QPointF d = point - m_adjustment->origin;
        const RecordingRect next = m_adjustment->resizing ? G::resized(frame, d, video, m_adjustment->keepsAspectRatio)
                                                          : G::moved(frame, d, video);
        if (didAdjust) {
            // Each report of one drag carries the same gesture object, so the editor can record a
            // single undo step for the whole drag.
            const RecordingEditGesturePtr gesture = m_adjustment->gesture;
            didAdjust(G::toNormalised(next, video), gesture);
        }
        return;
    }
    if (m_origin) {
        // The candidate is rebuilt from the origin on each move and is only drawn here; nothing is
        // reported until release.
        m_candidate = G::spanned(*m_origin, point, video);
        updateSelection();
    }
}

void RecordingEditPreview::release()
{
    const RecordingRect video = videoRect();
    // A rectangle less than 4 view units wide or tall counts as a click and places no mask.
    const bool place = m_origin && m_candidate.width >= 4 && m_candidate.height >= 4;
    // Copied before the reset below, because the reset clears the candidate.
    const RecordingRect placed = m_candidate;
    m_origin.reset();
    m_adjustment.reset();
    m_candidate = {};
    // The candidate's outline is cleared before didPlace runs, so the editor's reaction draws on a
    // preview that no longer has a gesture in progress.
    updateSelection();
    if (place && didPlace)
        didPlace(G::toNormalised(placed, video));
}

} // namespace veltrim

/*
 * Draws the timeline widgets and turns mouse and key input on them into values in the recording's
 * seconds. The slider owns the horizontal axis: the range markers and placement tracks ask it for
 * that axis through axis(view), mapped into their own coordinates, so their positions line up
 * under the knob's travel and follow its maximum. Slider changes made by the user are announced
 * through valueEdited, and placement drags through didDrag, each drag carrying one gesture object
 * from press to release. The caption text view claims the cut, copy, paste, select-all, undo and
 * redo keys for itself before window shortcuts see them.
 */
#include "editor/RecordingTimelineControls.h"

#include "settings/Neon.h"

#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>

#include <algorithm>
#include <cmath>

namespace veltrim {

QColor systemOrange()
{
    return QColor(255, 159, 10);
}

QColor systemRed()
{
    return QColor(255, 69, 58);
}

namespace {

// Draws in the y-up convention of a view of the given height.
void flip(QPainter &painter, int height)
{
    // Translate first, then scale, so a drawn y lands at height - y: in a 24 high view, y 5 is
    // painted 19 pixels down from the top, and y 0 is the bottom row.
    painter.translate(0, height);
    painter.scale(1, -1);
}

QColor withAlpha(QColor color, double alpha)
{
    color.setAlphaF(float(alpha));
    return color;
}

} // namespace

// ------------------------------------------------------------ RecordingRealSlider

RecordingRealSlider::RecordingRealSlider(QWidget *parent)
    : QWidget(parent)
    , m_filled(Neon::cyan())
{
    setFocusPolicy(Qt::StrongFocus);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    setFixedHeight(22);
}

// Moves of the knob or a playhead smaller than this (device pixels) are not
// redrawn at once.
constexpr double visibleMove = 0.25;

double RecordingRealSlider::knobX(double value) const
{
    // The knob's centre travels from knobDiameter/2 to width - knobDiameter/2, so the knob is
    // never cut off at either end; with a maximum of 0 every value sits at the left end.
    const double barWidth = std::max(0.0, double(width()) - knobDiameter);
    return knobDiameter / 2.0 + (m_maximum > 0 ? value / m_maximum : 0) * barWidth;
}

void RecordingRealSlider::setValue(double value)
{
    // A non-finite value becomes 0, and anything outside 0 to maximum is clamped. The value is
    // stored even when no repaint follows: a move smaller than visibleMove device pixels from the
    // knob last painted waits for the next paint.
    const double clamped = std::clamp(std::isfinite(value) ? value : 0.0, 0.0, std::max(m_maximum, 0.0));
    if (clamped == m_value)
        return;
    m_value = clamped;
    if (std::abs(knobX(m_value) - m_drawnKnob) * devicePixelRatioF() >= visibleMove)
        update();
}

void RecordingRealSlider::setMaximum(double maximum)
{
    // A non-finite or negative maximum becomes 0, and the value is trimmed down to it without
    // emitting valueEdited.
    m_maximum = std::isfinite(maximum) ? std::max(maximum, 0.0) : 0.0;
    m_value = std::min(m_value, m_maximum);
    update();
}

void RecordingRealSlider::setFilledColor(const QColor &color)
{
    m_filled = color;
    update();
}

std::optional<RecordingRealSlider::Axis> RecordingRealSlider::axis(const QWidget *view) const
{
    // No axis while the maximum is not positive; callers divide by the maximum only after this
    // check has passed.
    if (!(m_maximum > 0))
        return std::nullopt;
    const double ownX = knobDiameter / 2.0;
    const double width = std::max(0.0, double(this->width()) - knobDiameter);
    double x = ownX;
    // Mapped through global coordinates, so a widget elsewhere in the layout gets the x of the
    // knob's leftmost centre in its own coordinates.
    if (view && view != this)
        x = view->mapFromGlobal(mapToGlobal(QPointF(ownX, 0))).x();
    return Axis{x, width};
}

double RecordingRealSlider::valueAt(double x) const
{
    const std::optional<Axis> a = axis(this);
    if (!a || !(a->width > 0))
        return 0;
    // For example, with the axis at x 10 and 180 wide, a press at x 100 gives 0.5 of the maximum;
    // presses beyond either end clamp to 0 or the maximum.
    return std::clamp((x - a->x) / a->width, 0.0, 1.0) * m_maximum;
}

void RecordingRealSlider::edit(double value)
{
    const double before = m_value;
    setValue(value);
    // Only changes made here emit valueEdited; setValue called by code never does, nor does an
    // edit that clamps back to the same value.
    if (m_value != before)
        emit valueEdited();
}

void RecordingRealSlider::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const double alpha = isEnabled() ? 1.0 : 0.4;
    const double x0 = knobDiameter / 2.0;
    const double barWidth = std::max(0.0, double(width()) - knobDiameter);
    const double cy = height() / 2.0;
    const double knobX = this->knobX(m_value);
    // Remembered so that setValue can tell how far the knob has moved since it was last painted.
    m_drawnKnob = knobX;
    painter.setPen(Qt::NoPen);
    painter.setBrush(Neon::white(0.14 * alpha));
    painter.drawRoundedRect(QRectF(x0, cy - 2, barWidth, 4), 2, 2);
    // The fill keeps its colour's own alpha, multiplied by the dimming for a disabled slider.
    painter.setBrush(withAlpha(m_filled, m_filled.alphaF() * alpha));
    painter.drawRoundedRect(QRectF(x0, cy - 2, knobX - x0, 4), 2, 2);
    painter.setBrush(QColor::fromRgbF(0.92f, 0.93f, 0.95f, float(alpha)));
    painter.setPen(QPen(QColor(0, 0, 0, 90), 0.5));
    const double r = knobDiameter / 2.0 - 1;
    painter.drawEllipse(QPointF(knobX, cy), r, r);
    if (hasFocus()) {
        painter.setBrush(Qt::NoBrush);
        painter.setPen(QPen(Neon::cyan(), 1.5));
        painter.drawEllipse(QPointF(knobX, cy), r + 2, r + 2);
    }
}

void RecordingRealSlider::mousePressEvent(QMouseEvent *event)
{
    if (event->button() != Qt::LeftButton) {
        // Ignored so that other buttons reach the parent.
        event->ignore();
        return;
    }
    m_tracking = true;
    edit(valueAt(event->position().x()));
}

void RecordingRealSlider::mouseMoveEvent(QMouseEvent *event)
{
    if (m_tracking)
        edit(valueAt(event->position().x()));
}

void RecordingRealSlider::mouseReleaseEvent(QMouseEvent *event)
{
    if (m_tracking && event->button() == Qt::LeftButton) {
        edit(valueAt(event->position().x()));
        m_tracking = false;
    }
}

void RecordingRealSlider::keyPressEvent(QKeyEvent *event)
{
    // A step is 1% of the maximum, a page 10%: on the opacity slider, with a maximum of 100, that
    // is 1 and 10. Steps past either end are clamped by edit.
    const double step = m_maximum / 100;
    switch (event->key()) {
    case Qt::Key_Left:
    case Qt::Key_Down:
        edit(m_value - step);
        break;
    case Qt::Key_Right:
    case Qt::Key_Up:
        edit(m_value + step);
        break;
    case Qt::Key_PageDown:
        edit(m_value - step * 10);
        break;
    case Qt::Key_PageUp:
        edit(m_value + step * 10);
        break;
    case Qt::Key_Home:
        edit(0);
        break;
    case Qt::Key_End:
        edit(m_maximum);
        break;
    default:
        QWidget::keyPressEvent(event);
    }
}

// ------------------------------------------------------------ RecordingOpacitySlider

RecordingOpacitySlider::RecordingOpacitySlider(QWidget *parent)
    : RecordingRealSlider(parent)
{
    setMaximum(100);
    setValue(100);
}

void RecordingOpacitySlider::mousePressEvent(QMouseEvent *event)
{
    // From a left press until its release editGesture holds one fresh gesture, so every
    // valueEdited of that drag sees the same object.
    if (event->button() == Qt::LeftButton)
        editGesture = std::make_shared<RecordingEditGesture>();
    RecordingRealSlider::mousePressEvent(event);
}

void RecordingOpacitySlider::mouseReleaseEvent(QMouseEvent *event)
{
    // The base release runs first, so its final valueEdited still sees the gesture before it is
    // dropped.
    RecordingRealSlider::mouseReleaseEvent(event);
    if (event->button() == Qt::LeftButton)
        editGesture.reset();
}

// ------------------------------------------------------------ RecordingRangeMarkers

RecordingRangeMarkers::RecordingRangeMarkers(RecordingRealSlider *slider, QWidget *parent)
    : QWidget(parent)
    , m_slider(slider)
{
    setFixedHeight(24);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
}

void RecordingRangeMarkers::paintEvent(QPaintEvent *)
{
    if (!m_slider)
        return;
    const std::optional<RecordingRealSlider::Axis> axis = m_slider->axis(this);
    if (!axis)
        return;
    const double maximum = m_slider->maximum();
    const auto at = [&](double v) { return axis->x + v * axis->width / maximum; };
    // A missing start is drawn at 0 and a missing end at the maximum; the band is stronger when
    // either boundary is set.
    const double s = at(start.value_or(0));
    const double e = at(end.value_or(maximum));

    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    flip(painter, height());
    painter.setPen(Qt::NoPen);
    painter.fillRect(QRectF(axis->x, 5, axis->width, 14), Neon::card());
    if (e > s)
        painter.fillRect(QRectF(s, 5, e - s, 14), withAlpha(systemOrange(), start || end ? 0.32 : 0.13));

    // The pole runs from y 0 to 18 and the pennant fills y 8 to 18 with a notch at 13; direction
    // -1 points it left for the start, +1 right for the end.
    const auto flag = [&](double x, double direction) {
        painter.setPen(QPen(systemOrange(), 2));
        painter.drawLine(QPointF(x, 0), QPointF(x, 18));
        QPainterPath pennant;
        pennant.moveTo(x, 18);
        pennant.lineTo(x + 14 * direction, 18);
        pennant.lineTo(x + 10 * direction, 13);
        pennant.lineTo(x + 14 * direction, 8);
        pennant.lineTo(x, 8);
        pennant.closeSubpath();
        pennant.setFillRule(Qt::WindingFill);
        painter.setPen(Qt::NoPen);
        painter.setBrush(systemOrange());
        painter.drawPath(pennant);
    };
    if (start)
        flag(s, -1);
    if (end)
        flag(e, 1);

    painter.setPen(Qt::NoPen);
    painter.setBrush(systemRed());
    // Cuts are dots at y 0 to 6, the bottom of the view once flipped.
    for (double c : cuts)
        painter.drawEllipse(QRectF(at(c) - 3, 0, 6, 6));
}

// ------------------------------------------------------------ RecordingPlacementTrack

RecordingPlacementTrack::RecordingPlacementTrack(RecordingRealSlider *slider, QColor color, QWidget *parent)
    : QWidget(parent)
    , color(std::move(color))
    , m_slider(slider)
{
    setFixedHeight(28);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
}

void RecordingPlacementTrack::paintEvent(QPaintEvent *)
{
    // Without a range the track draws nothing at all, not even its background.
    if (!m_slider || !range)
        return;
    const std::optional<RecordingRealSlider::Axis> axis = m_slider->axis(this);
    if (!axis)
        return;
    const double maximum = m_slider->maximum();
    const auto at = [&](double v) { return axis->x + v * axis->width / maximum; };
    const double a = at(range->start);
    const double b = at(range->end);

    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    flip(painter, height());
    painter.setPen(Qt::NoPen);
    painter.setBrush(Neon::card());
    painter.drawRoundedRect(QRectF(axis->x, 2, axis->width, 24), 5, 5);

    painter.setBrush(withAlpha(color, isSelected ? 0.29 : 0.18));
    painter.setPen(QPen(withAlpha(color, isSelected ? 1.0 : 0.6), 1));
    // At least 2 pixels wide, so a range of zero length stays visible.
    painter.drawRoundedRect(QRectF(a, 3, std::max(b - a, 2.0), 22), 4, 4);

    const double p = at(m_playhead);
    // Remembered so that setPlayhead can skip small moves and repaint only where the line was.
    m_drawnPlayhead = p;
    painter.setPen(Qt::NoPen);
    painter.fillRect(QRectF(p - 0.5, 1, 1, 26), withAlpha(Neon::text(), 0.55));

    for (double x : {a, b}) {
        painter.setBrush(withAlpha(color, isSelected ? 1.0 : 0.68));
        painter.drawRoundedRect(QRectF(x - 4, 4, 8, 20), 3, 3);
        if (isSelected)
            painter.fillRect(QRectF(x - 0.5, 9, 1, 10), withAlpha(Neon::background(), 0.75));
    }
}

void RecordingPlacementTrack::setPlayhead(double playhead)
{
    if (playhead == m_playhead)
        return;
    m_playhead = playhead;
    const std::optional<RecordingRealSlider::Axis> axis = m_slider ? m_slider->axis(this) : std::nullopt;
    // Without an axis the position cannot be worked out, so the whole track is repainted.
    if (!axis || !(m_slider->maximum() > 0)) {
        update();
        return;
    }
    const double p = axis->x + playhead * axis->width / m_slider->maximum();
    // As with the slider's knob, the value is kept even when the move is too small to repaint.
    if (std::abs(p - m_drawnPlayhead) * devicePixelRatioF() < visibleMove)
        return;
    // The strips under the playhead where it was drawn and where it goes
    // (y is flipped in painting; the strips span the whole height).
    for (const double x : {m_drawnPlayhead, p})
        update(QRectF(x - 2, 0, 4, height()).toAlignedRect());
}

void RecordingPlacementTrack::mousePressEvent(QMouseEvent *event)
{
    if (event->button() != Qt::LeftButton || !isEditable || !range || !m_slider)
        return;
    const std::optional<RecordingRealSlider::Axis> axis = m_slider->axis(this);
    if (!axis)
        return;
    const double maximum = m_slider->maximum();
    const double a = axis->x + range->start * axis->width / maximum;
    const double b = axis->x + range->end * axis->width / maximum;
    const double x = event->position().x();
    // Presses beyond the range by more than slack are ignored, and they do not select the track.
    if (x < a - slack || x > b + slack)
        return;
    // Any press on the range selects it, even one that starts no drag.
    if (didSelect)
        didSelect();
    // The nearer boundary is chosen by the range's midpoint, and a drag starts only within slack
    // of it. The offset keeps the grab point under the pointer: with the start at x 50 and a press
    // at 53, moving to 80 puts the start at 77.
    const Boundary nearer = x < (a + b) / 2 ? Boundary::start : Boundary::end;
    const double offset = x - (nearer == Boundary::start ? a : b);
    if (std::abs(offset) <= slack) {
        m_drag = Drag{nearer, offset, std::make_shared<RecordingEditGesture>()};
        m_moved = false;
    }
}

void RecordingPlacementTrack::mouseMoveEvent(QMouseEvent *event)
{
    if (!m_drag)
        return;
    m_moved = true;
    send(event->position().x(), false);
}

void RecordingPlacementTrack::mouseReleaseEvent(QMouseEvent *event)
{
    // A click without movement reports nothing.
    if (m_moved)
        send(event->position().x(), true);
    m_drag.reset();
    m_moved = false;
}

void RecordingPlacementTrack::send(double x, bool finished)
{
    if (!m_drag || !m_slider)
        return;
    const std::optional<RecordingRealSlider::Axis> axis = m_slider->axis(this);
    if (!axis || !(axis->width > 0))
        return;
    // The offset is taken off before the fraction is clamped to the axis, so a boundary never goes
    // before 0 or past the maximum.
    const double fraction = std::clamp((x - m_drag->offset - axis->x) / axis->width, 0.0, 1.0);
    if (didDrag) {
        // The callback may rebuild the tracks; keep what it needs.
        const Drag drag = *m_drag;
        didDrag(drag.boundary, m_slider->maximum() * fraction, finished, drag.gesture);
    }
}

// ------------------------------------------------------------ RecordingCaptionTextView

RecordingCaptionTextView::RecordingCaptionTextView(QWidget *parent)
    : QPlainTextEdit(parent)
{
    setUndoRedoEnabled(true);
    setTabChangesFocus(true);
}

bool RecordingCaptionTextView::handleEditingKey(QKeyEvent *event)
{
    // Only these four modifiers count, so keypad and other flags do not stop a match.
    const Qt::KeyboardModifiers mods =
        event->modifiers() & (Qt::ShiftModifier | Qt::ControlModifier | Qt::AltModifier | Qt::MetaModifier);
    // Without Ctrl or focus the key goes on to QPlainTextEdit's own handling.
    if (!(mods & Qt::ControlModifier) || !hasFocus())
        return false;
    const int key = event->key();
    if (mods == Qt::ControlModifier) {
        switch (key) {
        case Qt::Key_X:
            cut();
            return true;
        case Qt::Key_C:
            copy();
            return true;
        case Qt::Key_V:
            paste();
            return true;
        case Qt::Key_A:
            selectAll();
            return true;
        case Qt::Key_Z:
            undo();
            return true;
        default:
            return false;
        }
    }
    // Ctrl+Shift+Z redoes; any other Ctrl combination falls through.
    if (mods == (Qt::ControlModifier | Qt::ShiftModifier) && key == Qt::Key_Z) {
        redo();
        return true;
    }
    return false;
}

bool RecordingCaptionTextView::event(QEvent *event)
{
    // Claim the editing keys before any shortcut of the dialog or window can.
    if (event->type() == QEvent::ShortcutOverride) {
        auto *key = static_cast<QKeyEvent *>(event);
        const Qt::KeyboardModifiers mods =
            key->modifiers() & (Qt::ShiftModifier | Qt::ControlModifier | Qt::AltModifier | Qt::MetaModifier);
        // The same keys as handleEditingKey: if one set changes without the other, a key is
        // claimed here but then not handled, or handled but first taken by a shortcut.
        const bool editing = (mods == Qt::ControlModifier &&
                              (key->key() == Qt::Key_X || key->key() == Qt::Key_C || key->key() == Qt::Key_V ||
                               key->key() == Qt::Key_A || key->key() == Qt::Key_Z)) ||
                             (mods == (Qt::ControlModifier | Qt::ShiftModifier) && key->key() == Qt::Key_Z);
        if (editing) {
            // Accepting the ShortcutOverride makes Qt deliver the key as a key press to this view
            // instead of firing a shortcut.
            event->accept();
            return true;
        }
    }
    return QPlainTextEdit::event(event);
}

void RecordingCaptionTextView::keyPressEvent(QKeyEvent *event)
{
    if (handleEditingKey(event)) {
        event->accept();
        return;
    }
    QPlainTextEdit::keyPressEvent(event);
}

} // namespace veltrim

/*
 * Runs the live preview of pointer effects. A timer at about 60 ticks a second advances an
 * EffectPreviewModel while the widget can be seen. Mouse input reaches the model as positions in
 * the unit square. Each paint renders the model into an offscreen image through drawOnPoolThread
 * and then copies that image onto the widget. The style is either fixed by setStyle or, after
 * follow, rebuilt from the followed EffectSettings by takeStyle on every tick and every paint.
 * Event filters on the top-level widget and on its QWindow, together with the show, hide and paint
 * handlers, keep the timer running only while the view is visible, exposed and not minimised.
 */
#include "settings/EffectPreviewView.h"

#include "common/AppLanguage.h"
#include "platform/core/Clock.h"
#include "platform/layers/PoolDrawing.h"
#include "settings/Neon.h"
#include "settings/SettingsBuilders.h"

#include <QLabel>
#include <QLinearGradient>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QWindow>

#include <cmath>

namespace veltrim {

// The model is seeded with the current media time, the same clock that every tick and input
// handler below passes to it.
EffectPreviewView::EffectPreviewView(QWidget *parent)
    : QWidget(parent)
    , m_model(Clock::mediaTime())
{
    setObjectName(QStringLiteral("effectPreview"));
    setMouseTracking(true);
    // Every paint covers the whole widget with the frame image in Source mode, so Qt does not need
    // to clear the background first.
    setAttribute(Qt::WA_OpaquePaintEvent);
    setAccessibleName(AppLanguage::text("Live preview of pointer effects"));
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);

    m_hint =
        makeLabel(AppLanguage::text("Click, right-click or drag here to try"), 11, QFont::Medium, Neon::white(0.6));
    m_hint->setParent(this);
    // The hint sits on top of the drawing area, so it must let clicks and drags through to the
    // preview underneath; its position is set on each paint.
    m_hint->setAttribute(Qt::WA_TransparentForMouseEvents);

    // Integer division gives a 16 ms interval, about 62 ticks a second. The timer is not started
    // here; only updateTimer starts it.
    m_timer.setInterval(1000 / 60);
    m_timer.setTimerType(Qt::PreciseTimer);
    connect(&m_timer, &QTimer::timeout, this, &EffectPreviewView::tick);
}

void EffectPreviewView::setStyle(const PreviewStyle &style)
{
    // Clearing the followed values stops takeStyle from overwriting the fixed style on the next
    // tick or paint.
    m_values = nullptr;
    m_effectsOn = nullptr;
    m_model.style = style;
    update();
}

void EffectPreviewView::follow(const EffectSettings &values, std::function<bool()> effectsOn)
{
    // Only the address is kept; takeStyle reads through it on every tick and every paint.
    m_values = &values;
    m_effectsOn = std::move(effectsOn);
    takeStyle();
    update();
}

PreviewStyle EffectPreviewView::style() const
{
    if (!m_values)
        return m_model.style;
    // With no effectsOn function, the effects count as switched on.
    return previewStyle(*m_values, !m_effectsOn || m_effectsOn());
}

void EffectPreviewView::takeStyle()
{
    // When no values are followed, the style set by setStyle is left untouched.
    if (m_values)
        m_model.style = style();
}

QPointF EffectPreviewView::unit(const QPointF &point) const
{
    // Dividing by at least 1 avoids a division by zero on a zero-sized widget. For example, a
    // press at (300, 118) in a 600×236 view gives (0.5, 0.5).
    return {point.x() / std::max(width(), 1), point.y() / std::max(height(), 1)};
}

bool EffectPreviewView::canBeSeen() const
{
    // Hidden, or scrolled out of the page area.
    if (!isVisible() || visibleRegion().isEmpty())
        return false;
    const QWidget *top = window();
    if (top->windowState() & Qt::WindowMinimized)
        return false;
    const QWindow *handle = top->windowHandle();
    // A window whose native handle does not exist yet counts as not seen.
    return handle && handle->isExposed();
}

void EffectPreviewView::updateTimer()
{
    if (canBeSeen()) {
        // The timer is started only when it is inactive, because QTimer::start on a running timer
        // restarts its interval and would delay the next tick.
        if (!m_timer.isActive())
            m_timer.start();
    } else {
        m_timer.stop();
    }
}

void EffectPreviewView::watchWindow()
{
    QWidget *top = window();
    // The top-level widget changes when the view is reparented, so the filter moves from the old
    // one to the new one, and each is filtered only once. QPointer turns a destroyed old top-level
    // into null, so it is then left alone.
    if (top != m_watchedTop) {
        if (m_watchedTop)
            m_watchedTop->removeEventFilter(this);
        m_watchedTop = top;
        top->installEventFilter(this);
    }
    QWindow *handle = top->windowHandle();
    // The QWindow handle can appear or be replaced after the view is shown, so it is compared and
    // re-filtered separately from the widget.
    if (handle != m_watchedHandle) {
        if (m_watchedHandle)
            m_watchedHandle->removeEventFilter(this);
        m_watchedHandle = handle;
        if (handle)
            handle->installEventFilter(this);
    }
}

bool EffectPreviewView::eventFilter(QObject *watched, QEvent *event)
{
    switch (event->type()) {
    case QEvent::Expose:
    case QEvent::WindowStateChange:
    case QEvent::Show:
    case QEvent::Hide:
        // After the event itself has been handled.
        QMetaObject::invokeMethod(
            this,
            [this] {
                // The window is re-checked here because the handle may exist only after the event
                // that triggered this call.
                watchWindow();
                updateTimer();
            },
            Qt::QueuedConnection);
        break;
    default:
        break;
    }
    // The base result is returned, so the watched window still receives every event it is sent.
    return QWidget::eventFilter(watched, event);
}

void EffectPreviewView::showEvent(QShowEvent *event)
{
    QWidget::showEvent(event);
    // The view starts watching before the visibility check, so later exposure and minimise changes
    // of its window reach eventFilter.
    watchWindow();
    updateTimer();
}

void EffectPreviewView::hideEvent(QHideEvent *event)
{
    QWidget::hideEvent(event);
    // The timer is stopped directly; hiding needs no visibility test.
    m_timer.stop();
}

void EffectPreviewView::tick()
{
    // Scrolling out of the page area sends none of the filtered events, so each tick checks
    // visibility itself. The next paint restarts the timer.
    if (!canBeSeen()) {
        m_timer.stop();
        return;
    }
    // The style is taken before the model advances, so this step uses the current settings.
    takeStyle();
    m_model.tick(QSizeF(size()), Clock::mediaTime());
    update();
}

void EffectPreviewView::mousePressEvent(QMouseEvent *event)
{
    // Other buttons are ignored both here and on release, so only left and right presses reach the
    // model.
    if (event->button() != Qt::LeftButton && event->button() != Qt::RightButton)
        return;
    m_model.userPress(unit(event->position()), event->button() == Qt::RightButton, QSizeF(size()), Clock::mediaTime());
    update();
}

void EffectPreviewView::mouseMoveEvent(QMouseEvent *event)
{
    // With mouse tracking on, every move arrives here even with no button held. No repaint is
    // requested here; the running timer's next tick repaints.
    m_model.userMove(unit(event->position()), Clock::mediaTime());
}

void EffectPreviewView::mouseReleaseEvent(QMouseEvent *event)
{
    if (event->button() != Qt::LeftButton && event->button() != Qt::RightButton)
        return;
    m_model.userRelease(unit(event->position()), Clock::mediaTime());
}

void EffectPreviewView::leaveEvent(QEvent *event)
{
    // The model is told before the base handler runs, with the same media-time clock.
    m_model.pointerLeft(Clock::mediaTime());
    QWidget::leaveEvent(event);
}

namespace {
QColor withAlpha(QColor c, double alpha)
{
    // The colour's own alpha is multiplied by the clamped factor. For example, a colour with alpha
    // 0.8 and a factor of 0.5 gives 0.4, and a factor of 1.7 leaves 0.8.
    c.setAlphaF(float(std::clamp(alpha, 0.0, 1.0) * c.alphaF()));
    return c;
}
} // namespace

void EffectPreviewView::paintEvent(QPaintEvent *)
{
    // Scrolled back into view: the script plays on.
    if (!m_timer.isActive())
        updateTimer();
    // This counter is reported by framesDrawn.
    ++m_frames;
    m_hint->adjustSize();
    // The hint is placed 14 px from the left and 10 px above the bottom. With a height of 236 and
    // a hint 16 px tall, it lands at y = 210.
    m_hint->move(14, height() - 10 - m_hint->height());

    // Drawn into an image on a thread of Qt's pool (where Qt fills in place
    // instead of handing every large fill to the pool), then copied in.
    const double dpr = devicePixelRatioF();
    // Sizes are rounded up to whole device pixels. For example, 600×236 at a ratio of 1.5 gives
    // 900×354.
    const QSize pixels(int(std::ceil(width() * dpr)), int(std::ceil(height() * dpr)));
    // The image is reallocated only when the size or ratio changes. An opaque format is enough
    // because drawFrame fills every pixel.
    if (m_frame.size() != pixels || m_frame.devicePixelRatio() != dpr) {
        m_frame = QImage(pixels, QImage::Format_RGB32);
        m_frame.setDevicePixelRatio(dpr);
    }
    m_frame.bits(); // detach here, not on the other thread
    // The values are read here, on the main thread where they change.
    takeStyle();
    drawOnPoolThread([this] {
        QPainter p(&m_frame);
        drawFrame(p);
    });
    QPainter painter(this);
    // Source mode copies the opaque frame as is, with no blending against what was there.
    painter.setCompositionMode(QPainter::CompositionMode_Source);
    painter.drawImage(QPointF(0, 0), m_frame);
}

// The frame is drawn in layers: a fill, a clip to the rounded shape, a gradient, a grid, then
// either the effects or the off message, and finally the border outside the clip.
void EffectPreviewView::drawFrame(QPainter &p)
{
    p.setRenderHint(QPainter::Antialiasing);
    // The parent's background shows in the rounded corners.
    p.fillRect(rect(), parentWidget() ? Neon::background() : Qt::black);
    const QRectF bounds(rect());
    QPainterPath rounded;
    rounded.addRoundedRect(bounds, 16, 16);
    // The 16 px rounded clip keeps the gradient, grid and effects out of the corners, where the
    // earlier fill stays visible.
    p.setClipPath(rounded);

    const double w = width(), h = height();
    QLinearGradient gradient(0, 0, 0, h);
    gradient.setColorAt(0, QColor::fromRgbF(0.07f, 0.09f, 0.12f));
    gradient.setColorAt(1, QColor::fromRgbF(0.03f, 0.035f, 0.05f));
    p.fillRect(bounds, gradient);

    // Antialiasing is off for the grid, so its 1 px lines every 28 px fall on whole pixels instead
    // of blurring.
    p.setRenderHint(QPainter::Antialiasing, false);
    const QColor grid = Neon::white(0.035);
    for (int x = 0; x < w; x += 28)
        p.fillRect(QRectF(x, 0, 1, h), grid);
    for (int y = 0; y < h; y += 28)
        p.fillRect(QRectF(0, y, w, 1), grid);
    p.setRenderHint(QPainter::Antialiasing, true);

    const PreviewStyle &style = m_model.style;
    if (!style.enabled) {
        p.setFont(systemFont(15, QFont::DemiBold));
        p.setPen(Neon::muted());
        p.drawText(bounds, Qt::AlignCenter, AppLanguage::text("Effects are off"));
    } else {
        const double now = Clock::mediaTime();
        // Every size in the style is multiplied by this height-derived scale.
        const double s = PreviewDrawing::scale(h);
        // The model is aged to this frame's time before its clicks and trails are read.
        m_model.age(now);

        if (style.spotlight) {
            const double d = style.spotlightSize * s;
            // The cursor is held in unit coordinates and becomes pixels here; the spotlight size
            // is a diameter, hence the half used as the radius.
            const QPointF c(m_model.cursor.x() * w, m_model.cursor.y() * h);
            p.setPen(Qt::NoPen);
            p.setBrush(withAlpha(style.color, style.spotlightOpacity));
            p.drawEllipse(c, d / 2, d / 2);
        }

        if (style.trail) {
            QPen pen(withAlpha(style.color, 0.85), style.trailWidth * s, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin);
            p.setPen(pen);
            p.setBrush(Qt::NoBrush);
            for (const auto &trail : m_model.trails) {
                // A trail with fewer than two samples has no segment to draw.
                if (trail->samples.size() < 2)
                    continue;
                QPainterPath path(trail->samples.front().point);
                for (size_t i = 1; i < trail->samples.size(); ++i)
                    path.lineTo(trail->samples[i].point);
                p.drawPath(path);
            }
        }

        const double D = style.duration;
        const double S = style.size * s;
        for (const auto &click : m_model.clicks) {
            // Each click uses the left or right effect according to the button; clicks whose
            // effect is none draw nothing.
            const ClickEffect effect = click.right ? style.right : style.left;
            if (effect == ClickEffect::none)
                continue;
            const double age = now - click.time;
            const double fade = PreviewDrawing::fade(age, D);
            // Every effect other than none gets a filled disc that fades with age. Circle and
            // labeled circle add an outline, and a labeled circle also gets a letter.
            const double disc = PreviewDrawing::discDiameter(effect, S, s);
            p.setPen(Qt::NoPen);
            p.setBrush(withAlpha(style.color, 0.28 * fade));
            p.drawEllipse(click.point, disc / 2, disc / 2);
            if (effect == ClickEffect::circle || effect == ClickEffect::labeledCircle) {
                QPen pen(withAlpha(style.color, 0.85 * fade), 1.8, Qt::SolidLine, Qt::FlatCap);
                if (click.right)
                    pen.setDashPattern({4 / 1.8, 3 / 1.8});
                p.setPen(pen);
                p.setBrush(Qt::NoBrush);
                p.drawEllipse(click.point, disc / 2, disc / 2);
            }
            if (effect == ClickEffect::labeledCircle) {
                const QString letter = click.right ? QStringLiteral("R") : QStringLiteral("L");
                const QFont font = systemFont(0.55 * disc, QFont::Bold);
                const QFontMetricsF fm(font);
                // The letter's ink box is used rather than its advance box, so the visible glyph
                // is centred on the click.
                const QRectF ink = fm.tightBoundingRect(letter);
                p.setFont(font);
                p.setPen(QColor::fromRgbF(0, 0, 0, float(0.9 * fade)));
                // For example, ink with left 1, top −10, width 8 and height 10 shifts the baseline
                // point by (−5, +5) from the click.
                p.drawText(click.point - QPointF(ink.width() / 2 + ink.left(), ink.height() / 2 + ink.top()), letter);
            }
            if (effect == ClickEffect::ripple) {
                for (int k = 0; k < 2; ++k) {
                    // A ripple has two rings, k = 0 and 1; a ring that is not visible or has no
                    // width is skipped.
                    const PreviewDrawing::Ring ring = PreviewDrawing::ring(k, age, D, S, s);
                    if (!ring.visible || ring.lineWidth <= 0)
                        continue;
                    QPen pen(withAlpha(style.color, ring.alpha), ring.lineWidth, Qt::SolidLine, Qt::FlatCap);
                    if (click.right)
                        pen.setDashPattern({6 * ring.scale / ring.lineWidth, 4 * ring.scale / ring.lineWidth});
                    p.setPen(pen);
                    p.setBrush(Qt::NoBrush);
                    p.drawEllipse(click.point, ring.radius, ring.radius);
                }
            }
        }

        // The arrow's outline points are offsets from the tip, which sits at the model's cursor.
        // It is drawn only while the model reports that the script drives.
        if (m_model.scriptDrives(now)) {
            const QPointF tip(m_model.cursor.x() * w, m_model.cursor.y() * h);
            QPainterPath arrow;
            const auto &outline = PreviewDrawing::arrowOutline();
            arrow.moveTo(tip + outline[0]);
            for (size_t i = 1; i < outline.size(); ++i)
                arrow.lineTo(tip + outline[i]);
            arrow.closeSubpath();
            p.setPen(QPen(Qt::white, 1.6, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
            p.setBrush(Qt::black);
            p.drawPath(arrow);
        }
    }

    // The border is drawn outside the clip and inset by 0.75, half its 1.5 px pen, so the whole
    // stroke stays inside the widget.
    p.setClipping(false);
    p.setBrush(Qt::NoBrush);
    p.setPen(QPen(withAlpha(Neon::cyan(), 0.55), 1.5));
    p.drawRoundedRect(bounds.adjusted(0.75, 0.75, -0.75, -0.75), 16, 16);
}

} // namespace veltrim

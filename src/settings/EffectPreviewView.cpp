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

EffectPreviewView::EffectPreviewView(QWidget *parent)
    : QWidget(parent)
    , model_(Clock::mediaTime())
{
    setObjectName(QStringLiteral("effectPreview"));
    setMouseTracking(true);
    setAttribute(Qt::WA_OpaquePaintEvent);
    setAccessibleName(AppLanguage::text("Live preview of pointer effects"));
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);

    hint_ = makeLabel(AppLanguage::text("Click, right-click or drag here to try"), 11, QFont::Medium, Neon::white(0.6));
    hint_->setParent(this);
    hint_->setAttribute(Qt::WA_TransparentForMouseEvents);

    timer_.setInterval(1000 / 60);
    timer_.setTimerType(Qt::PreciseTimer);
    connect(&timer_, &QTimer::timeout, this, &EffectPreviewView::tick);
}

void EffectPreviewView::setStyle(const PreviewStyle &style)
{
    values_ = nullptr;
    effectsOn_ = nullptr;
    model_.style = style;
    update();
}

void EffectPreviewView::follow(const EffectSettings &values, std::function<bool()> effectsOn)
{
    values_ = &values;
    effectsOn_ = std::move(effectsOn);
    takeStyle();
    update();
}

PreviewStyle EffectPreviewView::style() const
{
    if (!values_)
        return model_.style;
    return previewStyle(*values_, !effectsOn_ || effectsOn_());
}

void EffectPreviewView::takeStyle()
{
    if (values_)
        model_.style = style();
}

QPointF EffectPreviewView::unit(const QPointF &point) const
{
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
    return handle && handle->isExposed();
}

void EffectPreviewView::updateTimer()
{
    if (canBeSeen()) {
        if (!timer_.isActive())
            timer_.start();
    } else {
        timer_.stop();
    }
}

void EffectPreviewView::watchWindow()
{
    QWidget *top = window();
    if (top != watchedTop_) {
        if (watchedTop_)
            watchedTop_->removeEventFilter(this);
        watchedTop_ = top;
        top->installEventFilter(this);
    }
    QWindow *handle = top->windowHandle();
    if (handle != watchedHandle_) {
        if (watchedHandle_)
            watchedHandle_->removeEventFilter(this);
        watchedHandle_ = handle;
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
                watchWindow();
                updateTimer();
            },
            Qt::QueuedConnection);
        break;
    default:
        break;
    }
    return QWidget::eventFilter(watched, event);
}

void EffectPreviewView::showEvent(QShowEvent *event)
{
    QWidget::showEvent(event);
    watchWindow();
    updateTimer();
}

void EffectPreviewView::hideEvent(QHideEvent *event)
{
    QWidget::hideEvent(event);
    timer_.stop();
}

void EffectPreviewView::tick()
{
    if (!canBeSeen()) {
        timer_.stop();
        return;
    }
    takeStyle();
    model_.tick(QSizeF(size()), Clock::mediaTime());
    update();
}

void EffectPreviewView::mousePressEvent(QMouseEvent *event)
{
    if (event->button() != Qt::LeftButton && event->button() != Qt::RightButton)
        return;
    model_.userPress(unit(event->position()), event->button() == Qt::RightButton, QSizeF(size()), Clock::mediaTime());
    update();
}

void EffectPreviewView::mouseMoveEvent(QMouseEvent *event)
{
    model_.userMove(unit(event->position()), Clock::mediaTime());
}

void EffectPreviewView::mouseReleaseEvent(QMouseEvent *event)
{
    if (event->button() != Qt::LeftButton && event->button() != Qt::RightButton)
        return;
    model_.userRelease(unit(event->position()), Clock::mediaTime());
}

void EffectPreviewView::leaveEvent(QEvent *event)
{
    model_.pointerLeft(Clock::mediaTime());
    QWidget::leaveEvent(event);
}

namespace {
QColor withAlpha(QColor c, double alpha)
{
    c.setAlphaF(float(std::clamp(alpha, 0.0, 1.0) * c.alphaF()));
    return c;
}
} // namespace

void EffectPreviewView::paintEvent(QPaintEvent *)
{
    // Scrolled back into view: the script plays on.
    if (!timer_.isActive())
        updateTimer();
    ++frames_;
    hint_->adjustSize();
    hint_->move(14, height() - 10 - hint_->height());

    // Drawn into an image on a thread of Qt's pool (where Qt fills in place
    // instead of handing every large fill to the pool), then copied in.
    const double dpr = devicePixelRatioF();
    const QSize pixels(int(std::ceil(width() * dpr)), int(std::ceil(height() * dpr)));
    if (frame_.size() != pixels || frame_.devicePixelRatio() != dpr) {
        frame_ = QImage(pixels, QImage::Format_RGB32);
        frame_.setDevicePixelRatio(dpr);
    }
    frame_.bits(); // detach here, not on the other thread
    // The values are read here, on the main thread where they change.
    takeStyle();
    drawOnPoolThread([this] {
        QPainter p(&frame_);
        drawFrame(p);
    });
    QPainter painter(this);
    painter.setCompositionMode(QPainter::CompositionMode_Source);
    painter.drawImage(QPointF(0, 0), frame_);
}

void EffectPreviewView::drawFrame(QPainter &p)
{
    p.setRenderHint(QPainter::Antialiasing);
    // The parent's background shows in the rounded corners.
    p.fillRect(rect(), parentWidget() ? Neon::background() : Qt::black);
    const QRectF bounds(rect());
    QPainterPath rounded;
    rounded.addRoundedRect(bounds, 16, 16);
    p.setClipPath(rounded);

    const double w = width(), h = height();
    QLinearGradient gradient(0, 0, 0, h);
    gradient.setColorAt(0, QColor::fromRgbF(0.07f, 0.09f, 0.12f));
    gradient.setColorAt(1, QColor::fromRgbF(0.03f, 0.035f, 0.05f));
    p.fillRect(bounds, gradient);

    p.setRenderHint(QPainter::Antialiasing, false);
    const QColor grid = Neon::white(0.035);
    for (int x = 0; x < w; x += 28)
        p.fillRect(QRectF(x, 0, 1, h), grid);
    for (int y = 0; y < h; y += 28)
        p.fillRect(QRectF(0, y, w, 1), grid);
    p.setRenderHint(QPainter::Antialiasing, true);

    const PreviewStyle &style = model_.style;
    if (!style.enabled) {
        p.setFont(systemFont(15, QFont::DemiBold));
        p.setPen(Neon::muted());
        p.drawText(bounds, Qt::AlignCenter, AppLanguage::text("Effects are off"));
    } else {
        const double now = Clock::mediaTime();
        const double s = PreviewDrawing::scale(h);
        model_.age(now);

        if (style.spotlight) {
            const double d = style.spotlightSize * s;
            const QPointF c(model_.cursor.x() * w, model_.cursor.y() * h);
            p.setPen(Qt::NoPen);
            p.setBrush(withAlpha(style.color, style.spotlightOpacity));
            p.drawEllipse(c, d / 2, d / 2);
        }

        if (style.trail) {
            QPen pen(withAlpha(style.color, 0.85), style.trailWidth * s, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin);
            p.setPen(pen);
            p.setBrush(Qt::NoBrush);
            for (const auto &trail : model_.trails) {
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
        for (const auto &click : model_.clicks) {
            const ClickEffect effect = click.right ? style.right : style.left;
            if (effect == ClickEffect::none)
                continue;
            const double age = now - click.time;
            const double fade = PreviewDrawing::fade(age, D);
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
                const QRectF ink = fm.tightBoundingRect(letter);
                p.setFont(font);
                p.setPen(QColor::fromRgbF(0, 0, 0, float(0.9 * fade)));
                p.drawText(click.point - QPointF(ink.width() / 2 + ink.left(), ink.height() / 2 + ink.top()), letter);
            }
            if (effect == ClickEffect::ripple) {
                for (int k = 0; k < 2; ++k) {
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

        if (model_.scriptDrives(now)) {
            const QPointF tip(model_.cursor.x() * w, model_.cursor.y() * h);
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

    p.setClipping(false);
    p.setBrush(Qt::NoBrush);
    p.setPen(QPen(withAlpha(Neon::cyan(), 0.55), 1.5));
    p.drawRoundedRect(bounds.adjusted(0.75, 0.75, -0.75, -0.75), 16, 16);
}

} // namespace veltrim

/*
 * Draws one screen's click effects, drag trails and spotlight as layers under a single content
 * layer, shown either by a LayerView in an overlay window or kept as a bare tree. A click builds a
 * container holding a disc, an optional letter and ripple rings, whose animations run on the media
 * clock from the click time; a single-shot timer then removes the container. A trail keeps timed
 * samples: beginTrail registers it per button, extendTrail adds points and redraws, and
 * renderTrails trims, fades and drops trails. A 16 ms timer drives renderTrails while fading
 * trails remain. clear and close tear everything down.
 */
#include "effects/RipplePanel.h"

#include "effects/EffectsLog.h"
#include "effects/FrameTrace.h"

#include "platform/core/Clock.h"
#include "platform/layers/LayerView.h"
#include "platform/x11/CompositorWatch.h"
#include "platform/x11/OverlayWindow.h"

#include <QFont>
#include <QFontDatabase>
#include <QPainterPath>

#include <algorithm>
#include <cmath>

namespace veltrim {

namespace {

// Alpha is clamped to 0..1, so out-of-range opacities still give a valid color.
QColor withAlpha(QColor color, double alpha)
{
    color.setAlphaF(float(std::clamp(alpha, 0.0, 1.0)));
    return color;
}

QPainterPath ellipseIn(const QRectF &rect)
{
    QPainterPath path;
    path.addEllipse(rect);
    return path;
}

} // namespace

// The spotlight sits below its sibling layers (z -1) and starts hidden; placeSpotlight adds it to
// the content layer when first needed.
PointerHighlight::PointerHighlight()
    : layer(ShapeLayer::create())
{
    layer->setZPosition(-1);
    layer->setHidden(true);
}

RipplePanel::Trail::Trail(std::shared_ptr<ShapeLayer> shape, double lifetimeSeconds, bool keep)
    : layer(std::move(shape))
    , lifetime(lifetimeSeconds)
    , persistent(keep)
{}

RipplePanel::RipplePanel(const PanelScreen &screen, bool withWindow)
    : m_screen(screen)
{
    // About 60 redraws a second while trails fade; the precise timer keeps the fade steps even.
    m_trailTimer.setInterval(16);
    m_trailTimer.setTimerType(Qt::PreciseTimer);
    connect(&m_trailTimer, &QTimer::timeout, this, &RipplePanel::renderTrails);

    // Content coordinates start at the screen's top left; local() subtracts the frame origin to
    // map global points into them.
    const QRectF bounds(QPointF(0, 0), screen.frame.size());
    if (withWindow) {
        m_window = new OverlayWindow(OverlayWindow::EffectLevel);
        m_view = new LayerView;
        m_window->setGeometry(screen.frame.toAlignedRect());
        m_window->setContentWidget(m_view);
        connect(m_view, &LayerView::drawnRegionChanged, m_window, &OverlayWindow::setDrawnRegion);
        // Without a compositing manager the window cannot be translucent:
        // it takes its shape from the pixels drawn at least half opaque, so
        // the effects show with hard edges over the desktop instead of on
        // black boxes.
        m_view->setTracksDrawnRegion(false);
        // Runs now and again on each compositor change, so the edge mode follows the compositor;
        // told is static and shared by every panel, so the notice is logged at most once per
        // process.
        const auto trackCompositor = [this] {
            const bool composited = CompositorWatch::instance().active();
            m_view->setHardEdges(!composited);
            static bool told = false;
            if (!composited && !told) {
                told = true;
                qCInfo(lcEffects) << "No compositing manager is running: pointer and click effects cannot be "
                                     "translucent and are drawn with hard edges (start one, for instance "
                                     "xcompmgr or picom, for soft effects).";
            }
        };
        trackCompositor();
        connect(&CompositorWatch::instance(), &CompositorWatch::changed, m_view, trackCompositor);
        m_content = m_view->rootLayer();
        m_content->setFrame(bounds);
        m_window->show();
    } else {
        // A windowless panel clips its drawing to the screen's bounds.
        m_content = Layer::create();
        m_content->setFrame(bounds);
        m_content->setMasksToBounds(true);
    }
}

// A panel already closed is not cleared a second time.
RipplePanel::~RipplePanel()
{
    if (!m_closed)
        close();
}

quint32 RipplePanel::windowNumber()
{
    // 0 stands for no window, as for a windowless panel or after close().
    return m_window ? m_window->windowNumber() : 0;
}

// Ripple discs are 30% of the diameter with an 18 px floor, the circle effects 48% with a 32 px
// floor: diameter 100 gives 30 and 48, diameter 40 gives 18 and 32.
double RipplePanel::discSize(ClickEffect effect, double diameter)
{
    if (effect == ClickEffect::ripple)
        return std::max(18.0, 0.3 * diameter);
    return std::max(32.0, 0.48 * diameter);
}

// Ring k starts k times the smaller of 0.2 T and 0.08 s after the click: T 0.5 delays ring 1 by
// 0.08 s, T 0.3 by 0.06 s.
double RipplePanel::ringOffset(int ring, double duration)
{
    return ring * std::min(0.2 * duration, 0.08);
}

void RipplePanel::showClick(QPointF at, QColor color, double diameter, double duration, bool rightButton,
                            ClickEffect effect)
{
    if (effect == ClickEffect::none || !m_content)
        return;
    const QPointF p = local(at);
    const double d = diameter;
    const double T = duration;

    // One container per click holds all its layers, so the delayed removal below takes them away
    // together.
    auto container = Layer::create();
    container->setFrame(m_content->bounds());
    m_content->addSublayer(container);
    // Every animation of this click begins at this media time, so the disc and rings stay in step.
    const double t0 = Clock::mediaTime();

    // The disc, fully opaque until 0.65 T, then fading out.
    const double s = discSize(effect, d);
    auto disc = ShapeLayer::create();
    disc->setBounds(QRectF(0, 0, s, s));
    disc->setPosition(p);
    disc->setPath(ellipseIn(QRectF(0, 0, s, s)));
    disc->setFillColor(withAlpha(color, 0.28));
    // The ripple disc keeps the empty stroke color; the circle effects get an outline, dashed for
    // the right button.
    disc->setStrokeColor(QColor());
    if (effect != ClickEffect::ripple) {
        disc->setStrokeColor(withAlpha(color, 0.85));
        disc->setLineWidth(1.8);
        if (rightButton)
            disc->setLineDashPattern({4, 3});
    }
    // The base opacity equals the animation's last keyframe value, 0.
    disc->setOpacity(0);
    container->addSublayer(disc);

    if (effect == ClickEffect::labeledCircle) {
        // The letter is 55% of the disc, in a frame 1.25 font sizes high and centered: a 48 px
        // disc gives font 26.4 and a frame 33 high at y 7.5.
        const double f = 0.55 * s;
        auto label = TextLayer::create();
        label->setText(rightButton ? QStringLiteral("R") : QStringLiteral("L"));
        QFont font = QFontDatabase::systemFont(QFontDatabase::GeneralFont);
        font.setBold(true);
        label->setFont(font);
        label->setFontSize(f);
        label->setAlignment(TextAlignment::Center);
        label->setForegroundColor(QColor::fromRgbF(0, 0, 0, 0.9f));
        // The text renders at the screen's scale factor, or at 2 when the screen or its factor is
        // unknown.
        label->setContentsScale(m_screen.screen && m_screen.scaleFactor > 0 ? m_screen.scaleFactor : 2.0);
        label->setFrame(QRectF(0, (s - 1.25 * f) / 2, s, 1.25 * f));
        label->setShadowColor(Qt::white);
        label->setShadowOpacity(0.9);
        label->setShadowRadius(0.7);
        label->setShadowOffset(QPointF(0, 0));
        disc->addSublayer(label);
    }

    // Keytimes are fractions of T: opacity holds at 1 until 0.65 T, then falls linearly to 0 at T.
    KeyframeAnimation center(QStringLiteral("opacity"), {1.0, 1.0, 0.0}, {0, 0.65, 1});
    center.beginTime = t0;
    center.duration = T;
    center.timingFunction = TimingFunction::linear();
    disc->addAnimation(center, QStringLiteral("clickCenter"));

    if (effect == ClickEffect::ripple) {
        // Ring 0 is 5 px wide and grows to the full diameter; ring 1 is 2.5 px, starts later by
        // ringOffset and grows only to 0.75 of it.
        for (int k = 0; k < 2; ++k) {
            const double o = ringOffset(k, T);
            // Whatever its offset, each ring's animation ends at t0 + T, because its duration R is
            // T minus the offset.
            const double R = T - o;
            auto ring = ShapeLayer::create();
            ring->setBounds(QRectF(0, 0, d, d));
            ring->setPosition(p);
            // The 4 px inset leaves room inside the bounds for half of the stroke.
            ring->setPath(ellipseIn(QRectF(0, 0, d, d).adjusted(4, 4, -4, -4)));
            ring->setFillColor(Qt::transparent);
            ring->setStrokeColor(color);
            ring->setLineWidth(k == 0 ? 5.0 : 2.5);
            if (rightButton)
                ring->setLineDashPattern({6, 4});
            ring->setShadowColor(Qt::black);
            ring->setShadowOpacity(0.8);
            ring->setShadowRadius(2);
            ring->setShadowOffset(QPointF(0, 0));
            ring->setOpacity(0);
            container->addSublayer(ring);

            auto scale = std::make_shared<BasicAnimation>(QStringLiteral("transform.scale"), LayerValue(0.18),
                                                          LayerValue(k == 0 ? 1.0 : 0.75));
            scale->timingFunction = TimingFunction::easeOut();
            // Keytimes are fractions of R; the third is placed so the fall to 0 starts 0.65 T
            // after the click, as for the disc: T 0.5 for ring 1 gives o 0.08, R 0.42 and (0.325 −
            // 0.08) / 0.42 ≈ 0.583.
            auto fade = std::make_shared<KeyframeAnimation>(QStringLiteral("opacity"),
                                                            std::vector<LayerValue>{0.0, 1.0, 0.85, 0.0},
                                                            std::vector<double>{0, 0.08, (0.65 * T - o) / R, 1});
            AnimationGroup group({scale, fade});
            group.duration = R;
            group.beginTime = t0 + o;
            group.timingFunction = TimingFunction::linear();
            ring->addAnimation(group, QStringLiteral("ripple"));
        }
    }

    // Reports the click to the timing trace; a windowless panel passes a null view, which the
    // trace ignores.
    FrameTrace::effectShown(m_view, p);

    // The click's layers go away shortly after their animation; clear() may
    // have removed them already.
    std::weak_ptr<Layer> weak = container;
    // The delay is T + 0.2 s rounded up to whole milliseconds (T 0.5 gives 700 ms); holding only a
    // weak pointer lets clear() free the container first.
    QTimer::singleShot(int(std::ceil((T + 0.2) * 1000)), this, [weak] {
        if (auto layer = weak.lock())
            layer->removeFromSuperlayer();
    });
}

// ---- Drag trails ----

void RipplePanel::beginTrail(QPointF at, QColor color, double width, double lifetime, bool persistent, int button)
{
    // A new press with trails ends every kept trail.
    for (auto it = m_trails.begin(); it != m_trails.end();) {
        // Persistent trails leave the layer tree and the list of all trails, whichever button drew
        // them.
        if ((*it)->persistent) {
            (*it)->layer->removeFromSuperlayer();
            it = m_trails.erase(it);
        } else {
            ++it;
        }
    }
    // The active map shares these trails, so persistent entries are dropped there too and can no
    // longer be extended.
    std::erase_if(m_activeTrails, [](const auto &entry) { return entry.second->persistent; });

    auto shape = ShapeLayer::create();
    // The layer spans the whole content area because its path is in panel coordinates; it joins
    // the tree only on the first extendTrail, so a press without movement shows nothing.
    shape->setFrame(m_content ? m_content->bounds() : QRectF());
    shape->setFillColor(QColor());
    shape->setStrokeColor(color);
    shape->setLineWidth(width);
    shape->setLineCap(LineCap::Round);
    shape->setLineJoin(LineJoin::Round);
    shape->setOpacity(0.85);
    auto trail = std::make_shared<Trail>(shape, lifetime, persistent);
    trail->samples.push_back({local(at), Clock::mediaTime()});
    m_trails.push_back(trail);
    // A new trail for the same button replaces the active entry; the previous trail stays in
    // m_trails and keeps fading.
    m_activeTrails[button] = trail;
}

// Past the limit, samples at even indices are kept and the newest appended: 8194 samples keep
// indices 0, 2, …, 8192 (4097) plus index 8193, giving 4098.
void RipplePanel::thinSamples(std::vector<Sample> &samples)
{
    if (samples.size() <= maximumTrailSamples)
        return;
    const Sample newest = samples.back();
    std::vector<Sample> kept;
    kept.reserve(samples.size() / 2 + 2);
    for (std::size_t i = 0; i < samples.size(); i += 2)
        kept.push_back(samples[i]);
    kept.push_back(newest);
    samples = std::move(kept);
}

void RipplePanel::extendTrail(QPointF to, int button)
{
    const auto found = m_activeTrails.find(button);
    if (found == m_activeTrails.end() || !m_content)
        return;
    const std::shared_ptr<Trail> trail = found->second;
    trail->samples.push_back({local(to), Clock::mediaTime()});
    thinSamples(trail->samples);
    // The layer is added to the tree on the trail's first movement.
    if (trail->layer->superlayer() == nullptr)
        m_content->addSublayer(trail->layer);
    renderTrails();
    // Persistent trails never fade, so only fading ones start the timer; renderTrails stops it
    // when nothing is left to fade.
    if (!trail->persistent && !m_trailTimer.isActive())
        m_trailTimer.start();
}

void RipplePanel::removeTrail(const std::shared_ptr<Trail> &trail)
{
    trail->layer->removeFromSuperlayer();
    std::erase(m_trails, trail);
}

void RipplePanel::endTrail(int button)
{
    const auto found = m_activeTrails.find(button);
    if (found == m_activeTrails.end())
        return;
    const std::shared_ptr<Trail> trail = found->second;
    m_activeTrails.erase(found);
    // A trail that never moved after its press is dropped at once; the others stay in m_trails,
    // fading unless persistent.
    if (trail->samples.size() <= 1)
        removeTrail(trail);
}

// Drops samples at or before the cutoff and slides the one straddling it along its segment: a at t
// 1.0 (0,0), b at t 2.0 (10,0) and cutoff 1.5 turn a into (5,0) at t 1.5. The newest sample is
// never dropped, since the loop stops with one left.
void RipplePanel::trimSamples(std::vector<Sample> &samples, double cutoff)
{
    std::size_t first = 0;
    while (samples.size() - first >= 2) {
        Sample &a = samples[first];
        const Sample &b = samples[first + 1];
        if (b.time <= cutoff) {
            ++first;
            continue;
        }
        if (a.time < cutoff) {
            const double fraction = (cutoff - a.time) / std::max(b.time - a.time, 0.000001);
            a.point = a.point + (b.point - a.point) * fraction;
            a.time = cutoff;
        }
        break;
    }
    if (first > 0)
        samples.erase(samples.begin(), samples.begin() + std::ptrdiff_t(first));
}

// Holds 0.85 for the first 35% of the lifetime, then falls linearly to 0: lifetime 1 s and age
// 0.675 give 0.85 × 0.325 / 0.65 = 0.425.
double RipplePanel::fadedOpacity(double age, double lifetime)
{
    return 0.85 * std::clamp((1 - age / lifetime) / 0.65, 0.0, 1.0);
}

// Age counts from the newest sample, so a trail still being dragged stays fully opaque.
double RipplePanel::trailAge(const Trail &trail, double now)
{
    return trail.samples.empty() ? 0 : now - trail.samples.back().time;
}

void RipplePanel::renderTrails()
{
    const double now = Clock::mediaTime();
    for (const auto &trail : m_trails) {
        if (!trail->persistent) {
            // Points older than the lifetime fall off, so the tail shortens while the head follows
            // the pointer.
            trimSamples(trail->samples, now - trail->lifetime);
            trail->layer->setOpacity(fadedOpacity(trailAge(*trail, now), trail->lifetime));
        }
        // The path is rebuilt from all remaining samples on every pass.
        QPainterPath path;
        if (!trail->samples.empty()) {
            path.moveTo(trail->samples.front().point);
            for (std::size_t i = 1; i < trail->samples.size(); ++i)
                path.lineTo(trail->samples[i].point);
        }
        trail->layer->setPath(path);
    }

    // Expired trails are collected first and removed after the loop, because removeTrail erases
    // from m_trails.
    std::vector<std::shared_ptr<Trail>> expired;
    for (const auto &trail : m_trails) {
        if (trail->persistent)
            continue;
        const bool active = std::any_of(m_activeTrails.begin(), m_activeTrails.end(),
                                        [&](const auto &entry) { return entry.second == trail; });
        // A trail still held by a button is never dropped, however old its points.
        if (!active && trailAge(*trail, now) >= trail->lifetime)
            expired.push_back(trail);
    }
    for (const auto &trail : expired)
        removeTrail(trail);

    // The timer keeps running only while some non-persistent trail still has two or more samples.
    const bool fading = std::any_of(m_trails.begin(), m_trails.end(),
                                    [](const auto &trail) { return !trail->persistent && trail->samples.size() > 1; });
    if (!fading)
        m_trailTimer.stop();
}

void RipplePanel::clearTrails()
{
    // Stopping the timer first keeps renderTrails from running on a half-cleared state.
    m_trailTimer.stop();
    // Every active trail is also in the list of all trails.
    for (const auto &trail : m_trails)
        trail->layer->removeFromSuperlayer();
    m_trails.clear();
    m_activeTrails.clear();
}

// ---- Spotlight ----

void RipplePanel::placeSpotlight(QPointF pointer, QColor color, double diameter, double opacity)
{
    if (!m_content)
        return;
    const std::shared_ptr<ShapeLayer> &layer = m_pointerHighlight.layer;
    const QRectF square(pointer.x() - diameter / 2, pointer.y() - diameter / 2, diameter, diameter);
    // The square is in global coordinates like the frame; when it lies wholly off this screen the
    // disc is hidden, so only panels near the pointer show it.
    if (!square.intersects(m_screen.frame)) {
        layer->setHidden(true);
        return;
    }
    // Re-added when clear() has removed every sublayer, or on first use.
    if (layer->superlayer() != m_content.get())
        m_content->addSublayer(layer);
    layer->setBounds(QRectF(0, 0, diameter, diameter));
    layer->setPosition(local(pointer));
    layer->setPath(ellipseIn(QRectF(0, 0, diameter, diameter)));
    layer->setFillColor(withAlpha(color, opacity));
    layer->setHidden(false);
}

void RipplePanel::hideSpotlight()
{
    m_pointerHighlight.layer->setHidden(true);
}

// ---- Panel ----

void RipplePanel::clear()
{
    clearTrails();
    // The spotlight is hidden as well as removed from the tree, so it stays hidden until the next
    // placeSpotlight.
    m_pointerHighlight.layer->setHidden(true);
    if (m_content)
        m_content->removeAllSublayers();
}

void RipplePanel::close()
{
    // Clears the drawing first; the window is freed with deleteLater rather than at once, and both
    // guarded pointers are nulled so later calls skip it. m_closed keeps the destructor from
    // closing again.
    clear();
    m_closed = true;
    if (m_window) {
        m_window->hide();
        m_window->deleteLater();
        m_window = nullptr;
        m_view = nullptr;
    }
}

void RipplePanel::orderOut()
{
    // Only hides the window; layers, trails and timers are left as they are, unlike close().
    if (m_window)
        m_window->hide();
}

} // namespace veltrim

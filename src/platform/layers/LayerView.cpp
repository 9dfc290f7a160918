#include "platform/layers/LayerView.h"

#include "platform/core/Clock.h"
#include "platform/layers/LayerPainter.h"
#include "platform/layers/LayerTree.h"

#include <QBitmap>
#include <QPaintEvent>
#include <QPainter>

#include <cmath>

namespace veltrim {

namespace {
constexpr int kFrameIntervalMs = 16; // about 60 frames a second
constexpr double kFrameInterval = kFrameIntervalMs / 1000.0;
} // namespace

LayerView::LayerView(QWidget *parent)
    : QWidget(parent)
    , m_root(Layer::create())
{
    m_root->setMasksToBounds(true);
    m_root->setAnchorPoint({0, 0});
    m_root->setBounds(QRectF(QPointF(0, 0), QSizeF(size())));
    m_root->setChangeHandler([this](const QRectF &dirty) { treeChanged(dirty); });

    m_frameTimer.setTimerType(Qt::PreciseTimer);
    m_frameTimer.setInterval(kFrameIntervalMs);
    connect(&m_frameTimer, &QTimer::timeout, this, &LayerView::tick);
    m_wakeTimer.setTimerType(Qt::PreciseTimer);
    m_wakeTimer.setSingleShot(true);
    connect(&m_wakeTimer, &QTimer::timeout, this, &LayerView::tick);
    m_lastFrameTime = m_paintTime = Clock::mediaTime();
    m_root->setDrawnTime(m_paintTime);
}

LayerView::~LayerView()
{
    m_root->setChangeHandler({});
}

const LayerPtr &LayerView::rootLayer() const
{
    syncRootSize();
    return m_root;
}

void LayerView::syncRootSize() const
{
    // A hidden widget gets its resize event only when shown; the tree
    // follows the size at once.
    const QRectF rect(QPointF(0, 0), QSizeF(size()));
    if (m_root->bounds() != rect || m_root->position() != QPointF(0, 0))
        m_root->setFrame(rect);
}

QImage LayerView::renderImage(double mediaTime, double devicePixelRatio) const
{
    syncRootSize();
    const QSize pixels(int(std::ceil(width() * devicePixelRatio)), int(std::ceil(height() * devicePixelRatio)));
    return renderLayerTree(*m_root, pixels, mediaTime, devicePixelRatio);
}

bool LayerView::isAnimationTimerActive() const
{
    return m_frameTimer.isActive() || m_wakeTimer.isActive();
}

void LayerView::treeChanged(const QRectF &dirty)
{
    if (!dirty.isEmpty())
        m_pendingDirty.push_back(dirty.toAlignedRect());
    if (m_refreshQueued)
        return;
    // Several changes in a row (a click's layers being built) are handled
    // once, when control returns to the event loop.
    m_refreshQueued = true;
    QMetaObject::invokeMethod(
        this, [this] { refresh(false); }, Qt::QueuedConnection);
}

void LayerView::refresh(bool onTimer)
{
    m_refreshQueued = false;
    syncRootSize();
    const double now = Clock::mediaTime();
    if (!onTimer && m_frameTimer.isActive()) {
        // A change while animations run (a click among others): draw what
        // the change touches now and leave the rest to the next tick, which
        // repaints everything that moved since the last one.
        std::vector<QRect> dirty;
        dirty.swap(m_pendingDirty);
        m_paintTime = now;
        m_root->setDrawnTimes(m_lastFrameTime, now);
        updateRects(std::move(dirty));
        updateDrawnRegion(now);
        scheduleTimer(now, false);
        return;
    }
    std::vector<QRect> dirty = animatedDirtyRects(*m_root, m_lastFrameTime, now);
    dirty.insert(dirty.end(), m_pendingDirty.begin(), m_pendingDirty.end());
    m_pendingDirty.clear();
    m_lastFrameTime = now;
    m_paintTime = now;
    m_root->setDrawnTime(now);
    updateRects(std::move(dirty));
    updateDrawnRegion(now);
    scheduleTimer(now, !onTimer);
}

void LayerView::tick()
{
    refresh(true);
}

void LayerView::scheduleTimer(double now, bool restart)
{
    const std::optional<double> next = nextChangeTime(*m_root, now);
    if (!next) {
        m_frameTimer.stop();
        m_wakeTimer.stop();
        return;
    }
    if (*next <= now + kFrameInterval) {
        m_wakeTimer.stop();
        // A frame drawn for a change (a click) counts as the next frame:
        // the one after it follows a whole interval later, not at once.
        if (restart || !m_frameTimer.isActive())
            m_frameTimer.start();
        return;
    }
    // Idle until a pending animation begins.
    m_frameTimer.stop();
    m_wakeTimer.start(int(std::ceil((*next - now) * 1000)));
}

void LayerView::setTracksDrawnRegion(bool on)
{
    if (on == m_tracksDrawnRegion || (on && m_hardEdges))
        return; // hard edges report the painted pixels instead
    m_tracksDrawnRegion = on;
    if (!on)
        return;
    syncRootSize();
    m_drawnRegion = drawnRegion(*m_root, m_paintTime);
    // Whoever listens may hold a region from before tracking stopped.
    emit drawnRegionChanged(m_drawnRegion);
}

void LayerView::setHardEdges(bool on)
{
    if (on == m_hardEdges)
        return;
    m_hardEdges = on;
    m_hardRegion = QRegion();
    if (on) {
        m_tracksDrawnRegion = false;
        // Nothing shows until painted; the repaint below finds what does.
        m_drawnRegion = QRegion();
        emit drawnRegionChanged(m_drawnRegion);
    }
    update();
}

QRegion LayerView::hardenPixels(const QRect &deviceRect)
{
    const QRect r = deviceRect & m_frame.rect();
    if (r.isEmpty())
        return {};
    // A one-bit mask of the shown pixels, turned into a region by Qt's own
    // run-length conversion.
    QImage mask(r.size(), QImage::Format_MonoLSB);
    // A bitmap's set bits are its black (color1) pixels.
    mask.setColorTable({qRgb(255, 255, 255), qRgb(0, 0, 0)});
    mask.fill(0);
    bool any = false;
    for (int y = 0; y < r.height(); ++y) {
        auto *line = reinterpret_cast<QRgb *>(m_frame.scanLine(r.y() + y)) + r.x();
        uchar *bits = mask.scanLine(y);
        for (int x = 0; x < r.width(); ++x) {
            const QRgb p = line[x];
            const int a = qAlpha(p);
            if (a > 127) {
                line[x] = qUnpremultiply(p) | 0xff000000u;
                bits[x >> 3] |= uchar(1u << (x & 7));
                any = true;
            } else {
                line[x] = 0;
            }
        }
    }
    if (!any)
        return {};
    return QRegion(QBitmap::fromImage(mask)).translated(r.topLeft());
}

void LayerView::updateDrawnRegion(double now)
{
    if (!m_tracksDrawnRegion)
        return;
    const QRegion region = drawnRegion(*m_root, now);
    if (region == m_drawnRegion)
        return;
    m_drawnRegion = region;
    emit drawnRegionChanged(region);
}

void LayerView::updateRects(std::vector<QRect> rects)
{
    if (rects.empty())
        return;
    // Antialiased edges reach into the next pixel.
    for (QRect &rect : rects)
        rect.adjust(-1, -1, 1, 1);
    update(coveringRegion(std::move(rects)));
}

void LayerView::paintEvent(QPaintEvent *event)
{
    syncRootSize();
    const double dpr = devicePixelRatioF();
    const QSize pixels(int(std::ceil(width() * dpr)), int(std::ceil(height() * dpr)));
    if (m_frame.size() != pixels || m_frame.devicePixelRatio() != dpr) {
        m_frame = QImage(pixels, QImage::Format_ARGB32_Premultiplied);
        m_frame.setDevicePixelRatio(dpr);
    }
    const QRegion region = event->region() & rect();
    renderLayerTree(m_frame, *m_root, m_paintTime, region);

    if (m_hardEdges) {
        QRegion shown = m_hardRegion.subtracted(region);
        const QTransform toLogical = QTransform::fromScale(1 / dpr, 1 / dpr);
        for (const QRect &r : region) {
            const QRect device = QRectF(QPointF(r.topLeft()) * dpr, QSizeF(r.size()) * dpr).toAlignedRect();
            const QRegion pixels = hardenPixels(device);
            shown += dpr == 1 ? pixels : toLogical.map(pixels).intersected(r);
        }
        if (shown != m_hardRegion) {
            m_hardRegion = shown;
            m_drawnRegion = shown;
            emit drawnRegionChanged(shown);
        }
    }

    // A plain copy: the window's pixels become the frame's.
    QPainter painter(this);
    painter.setCompositionMode(QPainter::CompositionMode_Source);
    for (const QRect &r : region) {
        const QRect source =
            QRectF(QPointF(r.topLeft()) * dpr, QSizeF(r.size()) * dpr).toAlignedRect() & m_frame.rect();
        painter.drawImage(QRectF(QPointF(source.topLeft()) / dpr, QSizeF(source.size()) / dpr), m_frame, source);
    }
}

void LayerView::resizeEvent(QResizeEvent *event)
{
    QWidget::resizeEvent(event);
    syncRootSize();
}

} // namespace veltrim

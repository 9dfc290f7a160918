#pragma once

#include "platform/layers/Layer.h"

#include <QImage>
#include <QRegion>
#include <QTimer>
#include <QWidget>

#include <memory>
#include <vector>

namespace veltrim {

// A widget that shows a layer tree. Its root layer always fills the widget
// (the root's frame follows the widget's size; the root masks to its bounds).
// The view repaints only what changes: the rectangles its tree reports on
// every mutation, and, while something animates, the old and new bounds of
// each animating layer on a precise ~60 Hz timer (effects far apart repaint
// apart, not the space between them). The timer runs only while an
// animation is active or about to start; an idle tree costs nothing.
//
// A frame is drawn into an image of the view's own on a thread of Qt's
// global pool (see renderLayerTree(QImage &, ...)) and copied to the window.
//
// The background is transparent: put the view in a translucent window.
class LayerView : public QWidget
{
    Q_OBJECT
public:
    explicit LayerView(QWidget *parent = nullptr);
    ~LayerView() override;

    // The root layer; its bounds are the widget's rectangle (also before the
    // widget is first shown).
    const LayerPtr &rootLayer() const;

    // The tree at media time t, drawn into a new image of the view's size
    // (device pixels at `devicePixelRatio`).
    QImage renderImage(double mediaTime, double devicePixelRatio = 1) const;

    // Whether the frame timer runs (only while something animates or is
    // about to).
    bool isAnimationTimerActive() const;

    // What the tree draws now (see drawnRegion()), as last computed.
    QRegion currentDrawnRegion() const { return m_drawnRegion; }

    // Whether the view works out the drawn region on every frame (on by
    // default). Working it out costs a walk of the tree per frame; a window
    // that has no use for it (a compositing manager blends it) turns it off.
    // Turning it on works it out at once and reports it.
    void setTracksDrawnRegion(bool on);
    bool tracksDrawnRegion() const { return m_tracksDrawnRegion; }

    // For a window that cannot be translucent (no compositing manager): a
    // pixel is shown only where the tree draws it at least half opaque, and
    // then opaque, in its own colour; everything else is left out. The drawn
    // region reported is then those pixels, as painted (hard edges), not the
    // layers' bounds, and tracking the layers' bounds is off. Turning it on
    // or off repaints the whole view.
    void setHardEdges(bool on);
    bool hardEdges() const { return m_hardEdges; }

signals:
    // The region the tree draws changed; the region is in widget coordinates.
    // Useful for giving a window a shape when there is no compositing manager.
    void drawnRegionChanged(const QRegion &region);

protected:
    void paintEvent(QPaintEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;

private:
    void treeChanged(const QRectF &dirty);
    void refresh(bool onTimer);
    void tick();
    void scheduleTimer(double now, bool restart);
    void updateDrawnRegion(double now);
    void updateRects(std::vector<QRect> rects);
    void syncRootSize() const;
    // Makes the painted pixels of `deviceRect` hard-edged; answers where
    // they show (device pixels).
    QRegion hardenPixels(const QRect &deviceRect);

    LayerPtr m_root;
    QTimer m_frameTimer; // ~60 Hz while animating
    QTimer m_wakeTimer;  // single shot until a pending animation starts
    bool m_refreshQueued = false;
    std::vector<QRect> m_pendingDirty; // changes reported since the last refresh
    double m_lastFrameTime = 0;        // media time of the last refresh
    double m_paintTime = 0;            // media time the widget draws
    QRegion m_drawnRegion;
    bool m_tracksDrawnRegion = true;
    bool m_hardEdges = false;
    QRegion m_hardRegion; // where hard-edged pixels show, widget coordinates
    QImage m_frame;       // what the view shows, drawn off the window
};

} // namespace veltrim

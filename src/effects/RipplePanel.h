#pragma once

#include "effects/EffectPanel.h"
#include "platform/layers/Layer.h"
#include "platform/layers/LayerView.h"
#include "platform/x11/OverlayWindow.h"

#include <QObject>
#include <QPointer>
#include <QTimer>

#include <map>
#include <memory>
#include <vector>

namespace veltrim {

// The spotlight of one panel: a disc layer that follows the pointer.
struct PointerHighlight {
    PointerHighlight();
    const std::shared_ptr<ShapeLayer> layer;
};

// The transparent, click-through overlay panel of one screen. It draws the
// click effects, the drag trails and the spotlight into one layer tree whose
// root (the content layer) covers the screen, origin at the screen's top
// left. The tree is shown by a LayerView in an OverlayWindow; a panel made
// without a window keeps the same tree (used for drawing off screen).
class RipplePanel
    : public QObject
    , public EffectPanel
{
    Q_OBJECT
public:
    // One point of a trail: where (panel coordinates) and when (media time).
    struct Sample {
        QPointF point;
        double time = 0;
    };

    // One drag trail. Shared between `trails` and `activeTrails`, compared by
    // identity.
    struct Trail {
        Trail(std::shared_ptr<ShapeLayer> layer, double lifetime, bool persistent);
        std::vector<Sample> samples;
        const std::shared_ptr<ShapeLayer> layer;
        const double lifetime;
        const bool persistent;
    };

    static constexpr std::size_t maximumTrailSamples = 8192;

    // Makes the panel for a screen and shows it (withWindow false: no window).
    explicit RipplePanel(const PanelScreen &screen, bool withWindow = true);
    ~RipplePanel() override;

    // EffectPanel
    QRectF frame() const override { return m_screen.frame; }
    quint32 windowNumber() override;
    void showClick(QPointF at, QColor color, double diameter, double duration, bool rightButton,
                   ClickEffect effect) override;
    void beginTrail(QPointF at, QColor color, double width, double lifetime, bool persistent, int button) override;
    void extendTrail(QPointF to, int button) override;
    void endTrail(int button) override;
    void clearTrails() override;
    void placeSpotlight(QPointF pointer, QColor color, double diameter, double opacity) override;
    void hideSpotlight() override;
    void clear() override;
    void close() override;
    void orderOut() override;

    // Ages, trims, fades, redraws and drops the trails.
    void renderTrails();

    // The root of the panel's drawing (null once closed).
    const LayerPtr &contentLayer() const { return m_content; }
    const std::vector<std::shared_ptr<Trail>> &trails() const { return m_trails; }
    const std::map<int, std::shared_ptr<Trail>> &activeTrails() const { return m_activeTrails; }
    bool trailTimerActive() const { return m_trailTimer.isActive(); }
    const PointerHighlight &pointerHighlight() const { return m_pointerHighlight; }
    OverlayWindow *window() const { return m_window; }
    LayerView *view() const { return m_view; }

    // The rules of the effects, apart from any window.
    // Size of the click disc for an effect and diameter.
    static double discSize(ClickEffect effect, double diameter);
    // Offset of ripple ring k (0 or 1) from the click, for duration T.
    static double ringOffset(int ring, double duration);
    // Head trimming of a fading trail: drops or moves samples older than cutoff.
    static void trimSamples(std::vector<Sample> &samples, double cutoff);
    // Opacity of a fading trail whose newest point is `age` seconds old.
    static double fadedOpacity(double age, double lifetime);
    // Halves a trail that grew past the limit, keeping the newest sample.
    static void thinSamples(std::vector<Sample> &samples);

private:
    QPointF local(QPointF global) const { return global - m_screen.frame.topLeft(); }
    static double trailAge(const Trail &trail, double now);
    void removeTrail(const std::shared_ptr<Trail> &trail);

    PanelScreen m_screen;
    std::vector<std::shared_ptr<Trail>> m_trails;
    std::map<int, std::shared_ptr<Trail>> m_activeTrails;
    QTimer m_trailTimer;
    PointerHighlight m_pointerHighlight;
    LayerPtr m_content;
    QPointer<OverlayWindow> m_window;
    QPointer<LayerView> m_view;
    bool m_closed = false;
};

} // namespace veltrim

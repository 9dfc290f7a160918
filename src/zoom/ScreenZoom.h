#pragma once

// The screen zoom: holding the left button still magnifies the screen round
// the pointer, the magnified picture follows the pointer, and a right click
// eases it back out. The owner hands it every mouse event, tells it which
// windows are effect panels, and learns of failures through `failed`.
//
//   zoom.enabled = true;
//   zoom.magnification = 2.5;                 // eases a shown zoom to the level
//   zoom.failed = [](const ScreenZoom::Failure &f) { ... };
//   zoom.rebuildWindows(effectPanelIDs);      // makes the zoom panels
//   zoom.observe(event, point);               // for every mouse event
//   if (zoom.swallowsRightButton()) ...;      // no click effect for it

#include "platform/x11/GlobalMouseMonitor.h"
#include "zoom/ZoomLogic.h"
#include "zoom/ZoomPlatform.h"

#include <QList>
#include <QObject>
#include <QPointF>
#include <QPointer>
#include <QSet>
#include <QTimer>
#include <QUuid>

#include <functional>
#include <memory>
#include <optional>
#include <vector>

namespace veltrim {

class ScreenZoom;

// The zoom level as a field: assigning a level goes through the zoom, which
// eases a shown picture to it.
class ZoomMagnification
{
public:
    ZoomMagnification &operator=(double level);
    ZoomMagnification &operator=(const ZoomMagnification &) = delete;
    operator double() const { return m_value; }
    double value() const { return m_value; }

private:
    friend class ScreenZoom;
    explicit ZoomMagnification(ScreenZoom *owner)
        : m_owner(owner)
    {}
    ScreenZoom *m_owner;
    double m_value = 2.0;
};

class ScreenZoom : public QObject
{
    Q_OBJECT
public:
    using Permission = ZoomPermission;
    using PermissionRequired = ZoomPermissionRequired;
    using CaptureUnavailable = ZoomCaptureUnavailable;
    using Failure = ZoomFailure;

    // Without a platform, the X11 one is used.
    explicit ScreenZoom(std::unique_ptr<ZoomPlatform> platform = nullptr, QObject *parent = nullptr);
    ~ScreenZoom() override;

    // The offered levels, in menu order.
    static const QList<double> &magnifications() { return zoomMagnifications(); }

    // The zoom switch; while false no hold is watched and no panel exists.
    bool enabled = false;
    // The zoom level (2.0 at first).
    ZoomMagnification magnification{this};
    // How failures reach the owner.
    std::function<void(const Failure &)> failed;

    // Every left or right press, release and drag, with its location in
    // global logical coordinates.
    void observe(const MouseEvent &event, QPointF at);
    // The same from its parts (button 0 left, 1 right; the click count and
    // the modifiers matter for presses only).
    void observe(MouseEventKind kind, int button, QPointF at, int clickCount = 1, Qt::KeyboardModifiers modifiers = {});

    // Puts another window system under the zoom (tests of its owner); ends
    // any zoom and closes the panels first.
    void setPlatformForTesting(std::unique_ptr<ZoomPlatform> platform);

    // Ends any hold, capture and zoom; safe in any state.
    void reset();

    // The effect panels changed (or the switch did): rebuild the zoom panels
    // and keep the given windows out of the zoom's capture.
    void rebuildWindows(const QSet<quint32> &excludingEffects);
    void closeWindows();
    // Window numbers of the zoom panels.
    QList<quint32> overlayWindowIDs() const;

    // Missing permissions now (never cached), and why the zoom cannot work on
    // this display at all (empty when it can).
    QList<Permission> missingPermissions() const;
    QString unavailableReason() const;

    // True while a right press now, or the release of a swallowed one, goes
    // to the zoom instead of the program under the pointer; no click effect
    // is drawn for such a click.
    bool swallowsRightButton() const;

    // State, for the owner and for checks.
    bool holding() const { return m_hold.holding(); }
    // The token of the pending hold (what its timer passes to holdTimerFired).
    std::optional<std::uint64_t> holdToken() const
    {
        return m_hold.holding() ? std::optional<std::uint64_t>(m_holdToken) : std::nullopt;
    }
    std::optional<QUuid> request() const { return m_request; }
    bool hasSession() const { return m_session != nullptr; }
    bool presented() const { return m_session && m_session->presented; }
    double scale() const { return m_session ? m_session->scale : 1.0; }
    QPointF focus() const { return m_session ? m_session->focus : QPointF(); }
    std::optional<ScreenZoomMotion> motion() const { return m_session ? m_session->motion : std::nullopt; }
    // The size of the picture the running capture composes (empty without one).
    QSize pictureSize() const { return m_session ? m_session->capture->pictureSize() : QSize(); }
    bool swallowingRightClick() const { return m_swallowingRightClick; }
    bool ticking() const { return m_frameTimer.isActive(); }
    const std::vector<std::unique_ptr<ZoomPanel>> &windows() const { return m_windows; }

    // One frame of the display at media time t: follows the pointer and
    // advances the motion (run by the frame timer while a capture runs).
    void tick(double t);
    // The hold's timer ran out (run by the timer itself).
    void holdTimerFired(std::uint64_t token);
    // The right-button tap's decision (run by the platform's tap).
    bool filterRightClick(RightEvent event);

private:
    friend class ZoomMagnification;
    struct CaptureSession {
        ZoomPanel *window = nullptr;
        std::unique_ptr<ZoomCapture> capture;
        double frameDeadline = 0;
        QPointF focus; // panel coordinates
        double scale = 1.0;
        bool presented = false;
        std::optional<ScreenZoomMotion> motion;
        // What the picture shows now, so an unchanged frame costs nothing.
        std::optional<QPointF> shownPosition;
        double shownScale = 0;
    };

    void setMagnification(double level);
    void cancelHold();
    void runCaptureStart(QUuid id, ZoomPanel *panel, QPointF at);
    void captureFailed(QUuid id);
    void zoomOut();
    void removeTapIfIdle();
    void report(const Failure &failure);

    std::unique_ptr<ZoomPlatform> m_platform;
    std::vector<std::unique_ptr<ZoomPanel>> m_windows;
    QSet<quint32> m_effectsWindowIDs;
    HoldGesture m_hold;
    QTimer m_holdTimer;
    std::uint64_t m_holdToken = 0;
    bool m_captureTaskPending = false;
    std::unique_ptr<CaptureSession> m_session;
    std::optional<QUuid> m_request;
    QTimer m_frameTimer;
    bool m_swallowingRightClick = false;
};

} // namespace veltrim

/*
 * Turns the hold-to-magnify gesture into a running screen capture. observe() feeds left-button
 * presses, drags and releases to the HoldGesture and arms a single-shot hold timer. When that
 * timer fires, holdTimerFired() finds the panel under the pointer, checks availability and
 * permissions, installs the right-button tap and defers runCaptureStart(). A capture that starts
 * becomes a CaptureSession that the frame timer advances through tick(), easing the scale in and,
 * after a right click, back out. The m_request id ties each deferred step to its hold, and reset()
 * tears all of it down.
 */
#include "zoom/ScreenZoom.h"

#include "platform/core/Clock.h"
#include "platform/x11/Coordinates.h"
#include "zoom/X11ZoomPlatform.h"
#include "zoom/ZoomLog.h"

#include <algorithm>
#include <cmath>

namespace veltrim {

// The stored value changes even when nothing is shown; setMagnification decides whether a shown
// zoom starts easing.
ZoomMagnification &ZoomMagnification::operator=(double level)
{
    m_owner->setMagnification(level);
    return *this;
}

ScreenZoom::ScreenZoom(std::unique_ptr<ZoomPlatform> platform, QObject *parent)
    : QObject(parent)
    , m_platform(platform ? std::move(platform) : makeX11ZoomPlatform())
{
    m_holdTimer.setSingleShot(true);
    m_holdTimer.setTimerType(Qt::PreciseTimer);
    // Fires once per arming press; the token it passes is the one the last arming press stored.
    connect(&m_holdTimer, &QTimer::timeout, this, [this] { holdTimerFired(m_holdToken); });
    m_frameTimer.setTimerType(Qt::PreciseTimer);
    // Repeats at the interval runCaptureStart sets, each timeout running one tick at the current
    // media time.
    connect(&m_frameTimer, &QTimer::timeout, this, [this] { tick(Clock::mediaTime()); });
}

ScreenZoom::~ScreenZoom()
{
    // closeWindows resets first, so the session is dropped before the panels it points into; the
    // tap is then removed even mid-swallow, which reset alone would keep.
    closeWindows();
    m_platform->removeRightTap();
}

void ScreenZoom::setPlatformForTesting(std::unique_ptr<ZoomPlatform> platform)
{
    closeWindows();
    m_platform->removeRightTap();
    // The swallow flag belongs to the old tap, so it is cleared before the new platform takes
    // over.
    m_swallowingRightClick = false;
    m_platform = std::move(platform);
}

void ScreenZoom::setMagnification(double level)
{
    const double previous = magnification.m_value;
    magnification.m_value = level;
    // Before a zoom is shown, only the value changes; tick() reads it when the picture first
    // appears.
    if (!m_session || !m_session->presented)
        return;
    if (m_session->motion && m_session->motion->to == ZoomTiming::zoomOutScale)
        return; // going out: the next zoom uses the new level
    if (level == previous)
        return;
    // A running zoom-in is replaced and goes on from the scale it reached.
    m_session->motion = ScreenZoomMotion{m_session->scale, level, Clock::mediaTime(), ZoomTiming::zoomInDuration};
}

void ScreenZoom::observe(const MouseEvent &event, QPointF at)
{
    observe(event.kind, event.button, at, event.clickCount, event.modifiers);
}

void ScreenZoom::observe(MouseEventKind kind, int button, QPointF at, int clickCount, Qt::KeyboardModifiers modifiers)
{
    // While switched off, nothing is watched; holdTimerFired also passes enabled to the gesture,
    // so a hold armed earlier is judged against the switch when it fires.
    if (!enabled)
        return;
    if (button == 0) {
        switch (kind) {
        case MouseEventKind::Press: {
            // Any earlier hold is dropped first; press() returns a token only for a press that may
            // start a hold, and it is told whether a zoom request already exists.
            cancelHold();
            const auto token = m_hold.press(at, clickCount, modifiers, m_request.has_value());
            if (token) {
                m_holdToken = *token;
                m_holdTimer.start(int(HoldGesture::delay * 1000));
            }
            break;
        }
        case MouseEventKind::Drag:
            m_hold.drag(at);
            // A drag after which the gesture no longer counts as holding stops the timer.
            if (!m_hold.holding())
                m_holdTimer.stop();
            break;
        case MouseEventKind::Release:
            cancelHold();
            break;
        }
    } else if (kind == MouseEventKind::Press) {
        // A press of any other button ends a pending hold.
        cancelHold();
    }
}

void ScreenZoom::cancelHold()
{
    m_holdTimer.stop();
    m_hold.cancel();
}

void ScreenZoom::holdTimerFired(std::uint64_t token)
{
    // The pointer position and button state are read live from the platform rather than from the
    // last event, and fire() weighs them with the token.
    const QPointF pointer = m_platform->pointerLocation();
    const bool go = m_hold.fire(token, pointer, m_platform->leftButtonDown(), m_request.has_value(), enabled);
    // The hold ends whatever the outcome, so one hold starts at most one zoom.
    cancelHold();
    if (!go)
        return;

    ZoomPanel *panel = nullptr;
    // The first panel whose frame contains the pointer hosts the zoom.
    for (const auto &window : m_windows) {
        if (panelContains(QRectF(window->frame()), pointer)) {
            panel = window.get();
            break;
        }
    }
    if (!panel)
        return; // no zoom panel there (screens changing): nothing to do

    // Checked in order of availability, permissions, then the tap; each failure is reported
    // through failed and leaves no request behind.
    const QString unavailable = m_platform->unavailableReason();
    if (!unavailable.isEmpty()) {
        report(CaptureUnavailable{unavailable});
        return;
    }
    const QList<Permission> missing = m_platform->missingPermissions();
    if (!missing.isEmpty()) {
        report(PermissionRequired{missing});
        return;
    }
    const Result<void> tap = m_platform->installRightTap([this](RightEvent event) { return filterRightClick(event); });
    if (!tap) {
        // Without the right button the zoom could not be ended: it does not
        // start.
        qCDebug(lcZoom) << "No right-button tap:" << tap.error().message;
        report(CaptureUnavailable{tap.error().message});
        return;
    }

    // A fresh id marks this request; the capture starts on the next event-loop turn, and a reset
    // or a newer request in between makes runCaptureStart return.
    const QUuid id = QUuid::createUuid();
    m_request = id;
    m_captureTaskPending = true;
    QTimer::singleShot(0, this, [this, id, panel, pointer] { runCaptureStart(id, panel, pointer); });
}

void ScreenZoom::runCaptureStart(QUuid id, ZoomPanel *panel, QPointF at)
{
    // Reset or replaced since the hold: stand down. The panel may be gone as
    // well, so nothing is touched before this check.
    if (!m_captureTaskPending || m_request != id)
        return;
    m_captureTaskPending = false;

    // The effect panels and the zoom's own panels are kept out of the capture, so the magnified
    // picture does not show them.
    QSet<quint32> excluded = m_effectsWindowIDs;
    for (quint32 own : overlayWindowIDs())
        excluded.insert(own);
    QPointer<ScreenZoom> self(this);
    // stopped only queues captureFailed through the event loop; the QPointer and the id make a
    // late call after destruction, or for an older request, do nothing.
    auto stopped = [self, id] {
        if (!self)
            return;
        QTimer::singleShot(0, self.data(), [self, id] {
            if (self)
                self->captureFailed(id);
        });
    };
    Result<std::unique_ptr<ZoomCapture>> capture = m_platform->startCapture(*panel, excluded, stopped);
    if (!capture) {
        // The user learns that the zoom could not start; why is only known
        // here, so it goes to the log where it can be found afterwards.
        qCWarning(lcZoom).noquote() << "The zoom's capture did not start:" << capture.error().domain
                                    << capture.error().code << capture.error().message;
        captureFailed(id);
        return;
    }
    if (m_request != id)
        return; // dropping the capture stops it

    m_session = std::make_unique<CaptureSession>();
    m_session->window = panel;
    m_session->capture = std::move(*capture);
    // If no frame is ready to display by this deadline, tick() treats the capture as failed.
    m_session->frameDeadline = Clock::mediaTime() + ZoomTiming::frameDeadline;
    // Panel coordinates: for example, the pointer at (2000, 300) on a panel whose frame starts at
    // (1920, 0) gives a focus of (80, 300).
    m_session->focus = at - QPointF(panel->frame().topLeft());

    // The refresh rate of the panel's screen sets the tick interval, or 60 Hz when none matches or
    // the rate is 1 or less. For example, 60 Hz gives floor(1000/60) = 16 ms, 144 Hz gives 6 ms,
    // and the interval never drops below 1 ms.
    double rate = 60.0;
    for (const ZoomScreen &screen : m_platform->screens())
        if (screen.frame == panel->frame() && screen.refreshRate > 1)
            rate = screen.refreshRate;
    m_frameTimer.start(std::max(1, int(std::floor(1000.0 / rate))));
    tick(Clock::mediaTime()); // show the first frame without waiting a tick
}

void ScreenZoom::captureFailed(QUuid id)
{
    // A failure for an older or cleared request is ignored.
    if (m_request != id)
        return;
    // Reset comes first, then permissions are read afresh; with none missing, a CaptureUnavailable
    // without a reason is reported.
    reset();
    const QList<Permission> missing = m_platform->missingPermissions();
    if (!missing.isEmpty())
        report(PermissionRequired{missing});
    else
        report(CaptureUnavailable{});
}

void ScreenZoom::report(const Failure &failure)
{
    // Without a failed handler, failures are dropped.
    if (failed)
        failed(failure);
}

void ScreenZoom::reset()
{
    cancelHold();
    m_request.reset();
    m_captureTaskPending = false;
    m_frameTimer.stop();
    if (m_session) {
        // Hidden before the session, and with it the capture, is dropped.
        m_session->capture->setVisible(false);
        m_session.reset(); // stops the stream
    }
    // The tap stays while a swallowed right click's release is still due, so that release is also
    // kept from the program underneath; removeTapIfIdle takes the tap away later.
    if (!m_swallowingRightClick)
        m_platform->removeRightTap();
}

void ScreenZoom::tick(double t)
{
    if (!m_session)
        return;
    CaptureSession &s = *m_session;
    if (!s.presented) {
        // Until the capture has a frame to display, each tick only checks the deadline; once past
        // it with a request, the zoom fails.
        if (!s.capture->readyForDisplay()) {
            if (Clock::mediaTime() > s.frameDeadline && m_request)
                captureFailed(*m_request);
            return;
        }
        // The picture appears at once, unmagnified, and grows from there.
        s.presented = true;
        s.motion = ScreenZoomMotion{1.0, magnification.value(), t, ZoomTiming::zoomInDuration};
        s.capture->setTransform(1.0, QPointF());
        s.shownPosition = QPointF();
        s.shownScale = 1.0;
        s.capture->setVisible(true);
    }

    const QPointF pointer = m_platform->pointerLocation();
    const QRect frame = s.window->frame();
    // The focus follows the pointer only while the pointer is inside the panel; outside it, the
    // last focus stays.
    if (panelContains(QRectF(frame), pointer))
        s.focus = pointer - QPointF(frame.topLeft());

    double k = s.scale;
    if (s.motion) {
        const ScreenZoomMotion motion = *s.motion;
        const MotionSample sample = sampleMotion(motion, t);
        k = sample.scale;
        s.scale = k;
        // A finished zoom-out ends the session through reset, which destroys s, hence the
        // immediate return.
        if (sample.finished) {
            s.motion.reset();
            if (motion.to == ZoomTiming::zoomOutScale) {
                reset();
                return;
            }
        }
    }

    const QPointF position = zoomPosition(s.focus, k);
    // The transform is sent only when the scale or the position has changed.
    if (s.shownPosition != position || s.shownScale != k) {
        s.capture->setTransform(k, position);
        s.shownPosition = position;
        s.shownScale = k;
    }
    // One drawing per refresh: new frames and the move together (nothing
    // at all when neither happened).
    s.capture->present();
}

void ScreenZoom::zoomOut()
{
    // Zooming out needs a shown picture above scale 1; otherwise reset ends the zoom at once.
    if (!m_session || !m_session->presented || !(m_session->scale > 1.0)) {
        reset(); // still starting, or never grew: ends without motion
        return;
    }
    // A zoom-out already running is left as it is, so repeated right clicks do not restart it.
    if (!m_session->motion || m_session->motion->to != ZoomTiming::zoomOutScale)
        m_session->motion = ScreenZoomMotion{m_session->scale, ZoomTiming::zoomOutScale, Clock::mediaTime(),
                                             ZoomTiming::zoomOutDuration};
}

bool ScreenZoom::filterRightClick(RightEvent event)
{
    // decideRightEvent weighs whether a request exists and whether a click is being swallowed; its
    // swallowing result is kept for the release that follows.
    const RightDecision decision = decideRightEvent(event, m_request.has_value(), m_swallowingRightClick);
    m_swallowingRightClick = decision.swallowing;
    // The decision is made at once; slower work follows right after.
    switch (decision.followUp) {
    case RightFollowUp::None:
        break;
    case RightFollowUp::RemoveTapIfIdle:
        QTimer::singleShot(0, this, [this] { removeTapIfIdle(); });
        break;
    case RightFollowUp::ZoomOut:
        QTimer::singleShot(0, this, [this] { zoomOut(); });
        break;
    case RightFollowUp::Reset:
        QTimer::singleShot(0, this, [this] { reset(); });
        break;
    }
    // Tells the tap whether this event is kept from the program under the pointer.
    return decision.swallow;
}

void ScreenZoom::removeTapIfIdle()
{
    // Removed only when no request exists and no swallowed click still awaits its release.
    if (!m_request && !m_swallowingRightClick)
        m_platform->removeRightTap();
}

bool ScreenZoom::swallowsRightButton() const
{
    // True during a swallowed click, or while a request exists and the tap is actually installed.
    return m_swallowingRightClick || (m_request && m_platform->rightTapInstalled());
}

void ScreenZoom::rebuildWindows(const QSet<quint32> &excludingEffects)
{
    // closeWindows resets, which clears m_captureTaskPending, so a queued runCaptureStart holding
    // an old panel pointer stands down.
    closeWindows();
    // The exclusions are stored even while the zoom is disabled, so they apply once it is switched
    // on.
    m_effectsWindowIDs = excludingEffects;
    if (!enabled)
        return;
    for (const ZoomScreen &screen : m_platform->screens()) {
        // A screen for which the platform makes no panel is skipped.
        if (auto panel = m_platform->makePanel(screen))
            m_windows.push_back(std::move(panel));
    }
}

void ScreenZoom::closeWindows()
{
    // Reset comes before the panels are freed, because the session's window points at one of them.
    reset();
    m_windows.clear();
}

QList<quint32> ScreenZoom::overlayWindowIDs() const
{
    QList<quint32> ids;
    for (const auto &window : m_windows)
        ids << window->windowID();
    return ids;
}

QList<ScreenZoom::Permission> ScreenZoom::missingPermissions() const
{
    // Asked of the platform on every call.
    return m_platform->missingPermissions();
}

QString ScreenZoom::unavailableReason() const
{
    return m_platform->unavailableReason();
}

} // namespace veltrim

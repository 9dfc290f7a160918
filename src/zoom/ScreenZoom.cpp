#include "zoom/ScreenZoom.h"

#include "platform/core/Clock.h"
#include "platform/x11/Coordinates.h"
#include "zoom/X11ZoomPlatform.h"
#include "zoom/ZoomLog.h"

#include <algorithm>
#include <cmath>

namespace veltrim {

ZoomMagnification &ZoomMagnification::operator=(double level)
{
    owner_->setMagnification(level);
    return *this;
}

ScreenZoom::ScreenZoom(std::unique_ptr<ZoomPlatform> platform, QObject *parent)
    : QObject(parent)
    , platform_(platform ? std::move(platform) : makeX11ZoomPlatform())
{
    holdTimer_.setSingleShot(true);
    holdTimer_.setTimerType(Qt::PreciseTimer);
    connect(&holdTimer_, &QTimer::timeout, this, [this] { holdTimerFired(holdToken_); });
    frameTimer_.setTimerType(Qt::PreciseTimer);
    connect(&frameTimer_, &QTimer::timeout, this, [this] { tick(Clock::mediaTime()); });
}

ScreenZoom::~ScreenZoom()
{
    closeWindows();
    platform_->removeRightTap();
}

void ScreenZoom::setPlatformForTesting(std::unique_ptr<ZoomPlatform> platform)
{
    closeWindows();
    platform_->removeRightTap();
    swallowingRightClick_ = false;
    platform_ = std::move(platform);
}

void ScreenZoom::setMagnification(double level)
{
    const double previous = magnification.value_;
    magnification.value_ = level;
    if (!session_ || !session_->presented)
        return;
    if (session_->motion && session_->motion->to == ZoomTiming::zoomOutScale)
        return; // going out: the next zoom uses the new level
    if (level == previous)
        return;
    // A running zoom-in is replaced and goes on from the scale it reached.
    session_->motion = ScreenZoomMotion{session_->scale, level, Clock::mediaTime(), ZoomTiming::zoomInDuration};
}

void ScreenZoom::observe(const MouseEvent &event, QPointF at)
{
    observe(event.kind, event.button, at, event.clickCount, event.modifiers);
}

void ScreenZoom::observe(MouseEventKind kind, int button, QPointF at, int clickCount, Qt::KeyboardModifiers modifiers)
{
    if (!enabled)
        return;
    if (button == 0) {
        switch (kind) {
        case MouseEventKind::Press: {
            cancelHold();
            const auto token = hold_.press(at, clickCount, modifiers, request_.has_value());
            if (token) {
                holdToken_ = *token;
                holdTimer_.start(int(HoldGesture::delay * 1000));
            }
            break;
        }
        case MouseEventKind::Drag:
            hold_.drag(at);
            if (!hold_.holding())
                holdTimer_.stop();
            break;
        case MouseEventKind::Release:
            cancelHold();
            break;
        }
    } else if (kind == MouseEventKind::Press) {
        cancelHold();
    }
}

void ScreenZoom::cancelHold()
{
    holdTimer_.stop();
    hold_.cancel();
}

void ScreenZoom::holdTimerFired(std::uint64_t token)
{
    const QPointF pointer = platform_->pointerLocation();
    const bool go = hold_.fire(token, pointer, platform_->leftButtonDown(), request_.has_value(), enabled);
    cancelHold();
    if (!go)
        return;

    ZoomPanel *panel = nullptr;
    for (const auto &window : windows_) {
        if (panelContains(QRectF(window->frame()), pointer)) {
            panel = window.get();
            break;
        }
    }
    if (!panel)
        return; // no zoom panel there (screens changing): nothing to do

    const QString unavailable = platform_->unavailableReason();
    if (!unavailable.isEmpty()) {
        report(CaptureUnavailable{unavailable});
        return;
    }
    const QList<Permission> missing = platform_->missingPermissions();
    if (!missing.isEmpty()) {
        report(PermissionRequired{missing});
        return;
    }
    const Result<void> tap = platform_->installRightTap([this](RightEvent event) { return filterRightClick(event); });
    if (!tap) {
        // Without the right button the zoom could not be ended: it does not
        // start.
        qCDebug(lcZoom) << "No right-button tap:" << tap.error().message;
        report(CaptureUnavailable{tap.error().message});
        return;
    }

    const QUuid id = QUuid::createUuid();
    request_ = id;
    captureTaskPending_ = true;
    QTimer::singleShot(0, this, [this, id, panel, pointer] { runCaptureStart(id, panel, pointer); });
}

void ScreenZoom::runCaptureStart(QUuid id, ZoomPanel *panel, QPointF at)
{
    // Reset or replaced since the hold: stand down. The panel may be gone as
    // well, so nothing is touched before this check.
    if (!captureTaskPending_ || request_ != id)
        return;
    captureTaskPending_ = false;

    QSet<quint32> excluded = effectsWindowIDs_;
    for (quint32 own : overlayWindowIDs())
        excluded.insert(own);
    QPointer<ScreenZoom> self(this);
    auto stopped = [self, id] {
        if (!self)
            return;
        QTimer::singleShot(0, self.data(), [self, id] {
            if (self)
                self->captureFailed(id);
        });
    };
    Result<std::unique_ptr<ZoomCapture>> capture = platform_->startCapture(*panel, excluded, stopped);
    if (!capture) {
        // The user learns that the zoom could not start; the detail is for
        // the log.
        qCDebug(lcZoom) << "The zoom's capture did not start:" << capture.error().message;
        captureFailed(id);
        return;
    }
    if (request_ != id)
        return; // dropping the capture stops it

    session_ = std::make_unique<CaptureSession>();
    session_->window = panel;
    session_->capture = std::move(*capture);
    session_->frameDeadline = Clock::mediaTime() + ZoomTiming::frameDeadline;
    session_->focus = at - QPointF(panel->frame().topLeft());

    double rate = 60.0;
    for (const ZoomScreen &screen : platform_->screens())
        if (screen.frame == panel->frame() && screen.refreshRate > 1)
            rate = screen.refreshRate;
    frameTimer_.start(std::max(1, int(std::floor(1000.0 / rate))));
    tick(Clock::mediaTime()); // show the first frame without waiting a tick
}

void ScreenZoom::captureFailed(QUuid id)
{
    if (request_ != id)
        return;
    reset();
    const QList<Permission> missing = platform_->missingPermissions();
    if (!missing.isEmpty())
        report(PermissionRequired{missing});
    else
        report(CaptureUnavailable{});
}

void ScreenZoom::report(const Failure &failure)
{
    if (failed)
        failed(failure);
}

void ScreenZoom::reset()
{
    cancelHold();
    request_.reset();
    captureTaskPending_ = false;
    frameTimer_.stop();
    if (session_) {
        session_->capture->setVisible(false);
        session_.reset(); // stops the stream
    }
    if (!swallowingRightClick_)
        platform_->removeRightTap();
}

void ScreenZoom::tick(double t)
{
    if (!session_)
        return;
    CaptureSession &s = *session_;
    if (!s.presented) {
        if (!s.capture->readyForDisplay()) {
            if (Clock::mediaTime() > s.frameDeadline && request_)
                captureFailed(*request_);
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

    const QPointF pointer = platform_->pointerLocation();
    const QRect frame = s.window->frame();
    if (panelContains(QRectF(frame), pointer))
        s.focus = pointer - QPointF(frame.topLeft());

    double k = s.scale;
    if (s.motion) {
        const ScreenZoomMotion motion = *s.motion;
        const MotionSample sample = sampleMotion(motion, t);
        k = sample.scale;
        s.scale = k;
        if (sample.finished) {
            s.motion.reset();
            if (motion.to == ZoomTiming::zoomOutScale) {
                reset();
                return;
            }
        }
    }

    const QPointF position = zoomPosition(s.focus, k);
    if (s.shownPosition == position && s.shownScale == k)
        return; // nothing changed: the picture is not touched
    s.capture->setTransform(k, position);
    s.shownPosition = position;
    s.shownScale = k;
}

void ScreenZoom::zoomOut()
{
    if (!session_ || !session_->presented || !(session_->scale > 1.0)) {
        reset(); // still starting, or never grew: ends without motion
        return;
    }
    if (!session_->motion || session_->motion->to != ZoomTiming::zoomOutScale)
        session_->motion = ScreenZoomMotion{session_->scale, ZoomTiming::zoomOutScale, Clock::mediaTime(),
                                            ZoomTiming::zoomOutDuration};
}

bool ScreenZoom::filterRightClick(RightEvent event)
{
    const RightDecision decision = decideRightEvent(event, request_.has_value(), swallowingRightClick_);
    swallowingRightClick_ = decision.swallowing;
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
    return decision.swallow;
}

void ScreenZoom::removeTapIfIdle()
{
    if (!request_ && !swallowingRightClick_)
        platform_->removeRightTap();
}

bool ScreenZoom::swallowsRightButton() const
{
    return swallowingRightClick_ || (request_ && platform_->rightTapInstalled());
}

void ScreenZoom::rebuildWindows(const QSet<quint32> &excludingEffects)
{
    closeWindows();
    effectsWindowIDs_ = excludingEffects;
    if (!enabled)
        return;
    for (const ZoomScreen &screen : platform_->screens()) {
        if (auto panel = platform_->makePanel(screen))
            windows_.push_back(std::move(panel));
    }
}

void ScreenZoom::closeWindows()
{
    reset();
    windows_.clear();
}

QList<quint32> ScreenZoom::overlayWindowIDs() const
{
    QList<quint32> ids;
    for (const auto &window : windows_)
        ids << window->windowID();
    return ids;
}

QList<ScreenZoom::Permission> ScreenZoom::missingPermissions() const
{
    return platform_->missingPermissions();
}

QString ScreenZoom::unavailableReason() const
{
    return platform_->unavailableReason();
}

} // namespace veltrim

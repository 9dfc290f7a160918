/*
 * Pure rules of the screen zoom, apart from any window server or timer. HoldGesture is a small
 * state machine: press() records where a hold began and hands out a fresh token, drag() and
 * cancel() end it, and fire() is called later with that token to decide whether the zoom starts.
 * The eased scale (smoothstep, sampleMotion) and the geometry helpers map time and panel points to
 * scale and position. The remaining functions are fixed tables: the right-button decision, where a
 * failure is shown, its message, and the offered magnification levels.
 */
#include "zoom/ZoomLogic.h"

#include "common/AppLanguage.h"

#include <QLineF>
#include <QRectF>

#include <algorithm>
#include <cmath>

namespace veltrim {

namespace {
// Straight-line distance in logical pixels, compared against HoldGesture::radius.
double distance(QPointF a, QPointF b)
{
    return std::hypot(a.x() - b.x(), a.y() - b.y());
}
} // namespace

std::optional<std::uint64_t> HoldGesture::press(QPointF at, int clickCount, Qt::KeyboardModifiers modifiers,
                                                bool zoomExists)
{
    // Any earlier hold ends first, even when no new one starts, so an older pending timer can
    // never fire.
    cancel();
    if (zoomExists)
        return std::nullopt;
    // Double clicks and presses with Shift, Control, Alt or Meta held start nothing.
    if (clickCount != 1 || (modifiers & (Qt::ShiftModifier | Qt::ControlModifier | Qt::AltModifier | Qt::MetaModifier)))
        return std::nullopt;
    m_pressLocation = at;
    // Each started hold gets a new token. For example, press answers 1, a cancel follows, and the
    // next press answers 2; a timer still carrying 1 then finds fire(1) false.
    ++m_token;
    m_tokenLive = true;
    return m_token;
}

void HoldGesture::drag(QPointF at)
{
    // A pointer exactly 5 pixels away still counts as within the radius, since only a larger
    // distance cancels.
    if (m_pressLocation && distance(*m_pressLocation, at) > radius)
        cancel();
}

void HoldGesture::cancel()
{
    m_pressLocation.reset();
    m_tokenLive = false;
}

bool HoldGesture::fire(std::uint64_t token, QPointF pointer, bool leftButtonDown, bool zoomExists, bool enabled)
{
    if (!m_tokenLive || token != m_token)
        return false; // a hold that was cancelled or replaced meanwhile
    const bool ok =
        m_pressLocation && enabled && !zoomExists && leftButtonDown && distance(*m_pressLocation, pointer) <= radius;
    // The hold ends whatever the outcome, so a token fires at most once; a second fire with the
    // same token returns false.
    cancel();
    return ok;
}

double smoothstep(double p)
{
    p = std::clamp(p, 0.0, 1.0);
    // For example, p = 0.5 gives 0.25·2 = 0.5 and p = 0.25 gives 0.0625·2.5 = 0.15625, slow at
    // both ends.
    return p * p * (3.0 - 2.0 * p);
}

MotionSample sampleMotion(const ScreenZoomMotion &motion, double t)
{
    MotionSample sample;
    // A zero or negative duration takes p as 1, so the sample jumps to the target. For example,
    // from 1 to 2 with start 10 and duration 0.3 at t = 10.15 gives p = 0.5 and scale 1.5;
    // finished becomes true from t = 10.3.
    const double p = motion.duration > 0 ? (t - motion.start) / motion.duration : 1.0;
    sample.scale = motion.from + (motion.to - motion.from) * smoothstep(p);
    sample.finished = t >= motion.start + motion.duration;
    return sample;
}

QPointF zoomPosition(QPointF focus, double scale)
{
    // For example, focus (100, 50) at k = 2 gives P = (−100, −50), and panel point 100 shows
    // picture point (100 + 100) / 2 = 100, so the focus stays put.
    return QPointF(focus.x() * (1.0 - scale), focus.y() * (1.0 - scale));
}

// For example, a 1920×1080 panel with P = (−100, −50) and k = 2 shows the rectangle at (50, 25)
// sized 960×540.
QRectF zoomSourceRect(QSizeF panel, QPointF position, double scale)
{
    // Panel point q shows picture point (q − P) / k.
    return QRectF(-position.x() / scale, -position.y() / scale, panel.width() / scale, panel.height() / scale);
}

QSize captureSize(QSizeF points, double pointScale)
{
    const double larger = std::max(points.width(), points.height());
    // An empty or degenerate size answers an invalid QSize, and the division below is never
    // reached.
    if (larger <= 0)
        return QSize();
    // For example, 2560×1440 points at point scale 2 gives min(1.5, 2) = 1.5 and so 3840×2160;
    // 1280×720 at scale 1 stays 1280×720.
    const double s = std::min(3840.0 / larger, pointScale);
    // std::round rounds halves away from zero.
    return QSize(int(std::round(points.width() * s)), int(std::round(points.height() * s)));
}

RightDecision decideRightEvent(RightEvent event, bool requestExists, bool swallowing)
{
    // Only a press while a request exists starts swallowing; a release while swallowing is
    // swallowed and ends it; a drag follows the current flag.
    switch (event) {
    case RightEvent::Press:
        if (requestExists)
            return {true, true, RightFollowUp::ZoomOut};
        return {false, false, RightFollowUp::RemoveTapIfIdle};
    case RightEvent::Release:
        if (swallowing)
            return {true, false, RightFollowUp::RemoveTapIfIdle};
        return {false, false, RightFollowUp::None};
    case RightEvent::Drag:
        return {swallowing, swallowing, RightFollowUp::None};
    case RightEvent::DisabledByTimeout:
    case RightEvent::DisabledByUserInput:
        return {false, false, RightFollowUp::Reset};
    case RightEvent::Other:
        break;
    }
    // Other events keep the flag as it is and are not swallowed.
    return {false, swallowing, RightFollowUp::None};
}

ZoomAlertRoute routeZoomFailure(bool recorderIdle, bool sheetOpen)
{
    // A busy recorder takes the failure whether or not a sheet is open.
    if (!recorderIdle)
        return ZoomAlertRoute::EventLabel;
    return sheetOpen ? ZoomAlertRoute::Dropped : ZoomAlertRoute::Alert;
}

QString zoomFailureMessage(const ZoomFailure &failure)
{
    const auto *required = std::get_if<ZoomPermissionRequired>(&failure);
    // Any capture failure gets the generic text; its reason is not part of the message.
    if (!required)
        return AppLanguage::text("Could not start screen zoom.");
    // The lists must match exactly, so only a single missing permission gets its own text; both
    // permissions, or any other list, fall through to the combined message.
    if (required->permissions == QList<ZoomPermission>{ZoomPermission::screenRecording})
        return AppLanguage::text("Allow Screen Recording for Veltrim in your desktop's settings.");
    if (required->permissions == QList<ZoomPermission>{ZoomPermission::accessibility})
        return AppLanguage::text("Allow Accessibility for Veltrim in your desktop's settings.");
    return AppLanguage::text("Allow Screen Recording and Accessibility in your desktop's settings to use screen zoom.");
}

const QList<double> &zoomMagnifications()
{
    static const QList<double> levels{1.5, 2.0, 2.5, 3.0, 4.0};
    return levels;
}

int zoomMagnificationIndex(double level)
{
    // The level is compared exactly, so 2.0 answers 1 while 1.75 answers −1.
    return int(zoomMagnifications().indexOf(level));
}

} // namespace veltrim

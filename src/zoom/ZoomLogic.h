#pragma once

// The screen zoom's rules that need neither a window server nor a timer:
// click counting, the hold gesture, the eased motion, the capture size, the
// right-button decisions and where a failure is shown.

#include <QList>
#include <Qt>
#include <QPointF>
#include <QRectF>
#include <QSize>
#include <QSizeF>
#include <QString>

#include <cstdint>
#include <optional>
#include <variant>

namespace veltrim {

// The hold that starts a zoom: a left press with click count 1 and no
// modifier, kept within 5 logical pixels for 0.5 s with the button down.
class HoldGesture
{
public:
    static constexpr double delay = 0.5;
    static constexpr double radius = 5.0;

    // A left press with its click count and the modifiers held (Shift,
    // Control, Alt and Meta count; Caps Lock and Num Lock do not). Answers the token of the hold it starts (to be
    // passed to fire() when the 0.5 s timer runs out), or none when it starts none. zoomExists: a zoom request exists,
    // so no hold starts.
    std::optional<std::uint64_t> press(QPointF at, int clickCount, Qt::KeyboardModifiers modifiers, bool zoomExists);
    // A left drag: more than 5 pixels from the press cancels.
    void drag(QPointF at);
    // A left release or a right press.
    void cancel();

    // The timer of a hold ran out. Answers true when the zoom may start:
    // the token is the current hold's, the left button is still down and the
    // pointer is within 5 pixels of the press. The hold is over either way.
    bool fire(std::uint64_t token, QPointF pointer, bool leftButtonDown, bool zoomExists, bool enabled);

    bool holding() const { return m_pressLocation.has_value(); }
    std::optional<QPointF> pressLocation() const { return m_pressLocation; }

private:
    std::optional<QPointF> m_pressLocation;
    std::uint64_t m_token = 0;
    bool m_tokenLive = false;
};

// A running scale animation.
struct ScreenZoomMotion {
    double from = 1.0;
    double to = 1.0;
    double start = 0.0;
    double duration = 0.0;
};

namespace ZoomTiming {
constexpr double zoomInDuration = 0.3;
constexpr double zoomOutDuration = 0.24;
constexpr double zoomOutScale = 1.0;
constexpr double frameDeadline = 2.0;
} // namespace ZoomTiming

// e(p) = p²(3 − 2p), p clamped to 0…1.
double smoothstep(double p);

struct MotionSample {
    double scale = 1.0;
    bool finished = false; // the motion reached its end at this time
};
// The scale of a motion at time t.
MotionSample sampleMotion(const ScreenZoomMotion &motion, double t);

// Where the picture's top-left corner goes so that the focus (a point of
// the panel) stays put at scale k: P = f(1 − k).
QPointF zoomPosition(QPointF focus, double scale);

// The part of the unscaled picture that the panel shows at this scale and
// position, in panel coordinates.
QRectF zoomSourceRect(QSizeF panel, QPointF position, double scale);

// The pixel size of a screen's capture: scale s = min(3840 / larger side,
// point-to-pixel scale), each side rounded, halves away from zero.
QSize captureSize(QSizeF points, double pointScale);

// The right-button events the tap sees.
enum class RightEvent { Press, Release, Drag, DisabledByTimeout, DisabledByUserInput, Other };
enum class RightFollowUp { None, RemoveTapIfIdle, ZoomOut, Reset };
struct RightDecision {
    bool swallow = false;
    bool swallowing = false; // the new value of the "swallowing" flag
    RightFollowUp followUp = RightFollowUp::None;
};
RightDecision decideRightEvent(RightEvent event, bool requestExists, bool swallowing);

// What can fail.
enum class ZoomPermission { screenRecording = 0, accessibility = 1 };
struct ZoomPermissionRequired {
    QList<ZoomPermission> permissions; // never empty when reported
    bool operator==(const ZoomPermissionRequired &) const = default;
};
struct ZoomCaptureUnavailable {
    // Why the zoom cannot work on this system when that is known (a missing
    // X extension, the right button held by another program); empty when
    // the capture itself failed.
    QString reason;
    bool operator==(const ZoomCaptureUnavailable &) const = default;
};
using ZoomFailure = std::variant<ZoomPermissionRequired, ZoomCaptureUnavailable>;

// Where a failure is shown: the event read-out while a recording is being
// prepared, made or saved; otherwise an alert on the settings window,
// unless another sheet is open there, in which case it is dropped.
enum class ZoomAlertRoute { EventLabel, Alert, Dropped };
ZoomAlertRoute routeZoomFailure(bool recorderIdle, bool sheetOpen);

// The message of a failure, in the display language.
QString zoomFailureMessage(const ZoomFailure &failure);

// The offered levels, in menu order.
const QList<double> &zoomMagnifications();
// Index of a level in zoomMagnifications(), or -1.
int zoomMagnificationIndex(double level);

} // namespace veltrim

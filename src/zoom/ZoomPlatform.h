#pragma once

// What the screen zoom needs of the window system, behind an interface so
// that the controller runs in tests without one. The X11 implementation is
// X11ZoomPlatform.

#include "platform/core/Result.h"
#include "zoom/ZoomLogic.h"

#include <QList>
#include <QPointF>
#include <QRect>
#include <QSize>
#include <QSet>
#include <QString>

#include <functional>
#include <memory>

namespace veltrim {

struct ZoomScreen {
    QRect frame;             // logical pixels, global coordinates
    double pixelRatio = 1.0; // device pixels per logical pixel
    quint32 displayID = 0;   // the screen's number (0 when unknown)
    double refreshRate = 60.0;
};

// One zoom panel: a click-through window covering a screen, below the
// effect panels, shown only while it presents a picture.
class ZoomPanel
{
public:
    virtual ~ZoomPanel() = default;
    virtual quint32 windowID() const = 0;
    virtual QRect frame() const = 0;
    virtual quint32 displayID() const = 0;
};

// A running capture of a screen shown magnified in its zoom panel (the
// picture and its stream together).
class ZoomCapture
{
public:
    virtual ~ZoomCapture() = default;
    // A complete frame has been drawn and can be shown.
    virtual bool readyForDisplay() const = 0;
    // Shows the picture (maps the panel) or hides it.
    virtual void setVisible(bool visible) = 0;
    // Scale k and position P of the picture in panel coordinates: panel point
    // P + k·q shows picture point q. Takes effect at the next present().
    virtual void setTransform(double scale, QPointF position) = 0;
    // Draws, once, what changed since the last call: new frames of the
    // screen and the latest transform together. Called once per display
    // refresh.
    virtual void present() = 0;
    // The size in pixels of the picture the capture composes (at most 3840
    // on its larger side, never finer than the screen's pixels).
    virtual QSize pictureSize() const = 0;
};

class ZoomPlatform
{
public:
    virtual ~ZoomPlatform() = default;

    virtual QList<ZoomScreen> screens() = 0;
    virtual std::unique_ptr<ZoomPanel> makePanel(const ZoomScreen &screen) = 0;

    // Pointer state now, logical pixels, global coordinates.
    virtual QPointF pointerLocation() = 0;
    virtual bool leftButtonDown() = 0;

    // Missing permissions, in the order screen recording, accessibility.
    virtual QList<ZoomPermission> missingPermissions() = 0;
    // Why the zoom cannot work on this display at all (empty: it can).
    virtual QString unavailableReason() = 0;

    // The right-button tap. The filter is called for each right-button event
    // the tap sees and answers whether to swallow it. An error (its message
    // the user-facing reason) when the tap could not be installed.
    virtual Result<void> installRightTap(std::function<bool(RightEvent)> filter) = 0;
    virtual void removeRightTap() = 0;
    virtual bool rightTapInstalled() const = 0;

    // Starts capturing the panel's screen, leaving the given windows out.
    // stopped is called (possibly later) when the capture breaks. Answers the
    // running capture, or why it could not start.
    virtual Result<std::unique_ptr<ZoomCapture>> startCapture(ZoomPanel &panel, const QSet<quint32> &excluded,
                                                              std::function<void()> stopped) = 0;
};

} // namespace veltrim

#pragma once

// The screen capture's own Xlib connection. Window pixmaps, damage tracking
// and compositing live on it, so nothing it does disturbs Qt's connection.

#include "platform/x11/XConnection.h"

#include <QStringList>

namespace veltrim::capture {

class CaptureConnection : public x11::XConnection
{
    Q_OBJECT
public:
    // The shared connection, opened on first use; null without an X display.
    static CaptureConnection *shared();

    // Extension facts, read once when the connection opens.
    bool hasComposite() const { return composite_; } // 0.2 or later (window pixmaps)
    bool hasRender() const { return render_; }
    bool hasDamage() const { return damageEvent_ >= 0; }
    bool hasXFixes() const { return xfixes_; } // 2.0 or later (regions)
    bool hasXInput21() const { return xinput21_; }
    bool hasShm() const { return shm_; }
    int damageEventBase() const { return damageEvent_; }

    // Names of the extensions the screen zoom needs and this server lacks:
    // Composite, Render, Damage, XFixes, XInput 2.1.
    QStringList missingZoomExtensions() const;

    // X errors on this connection caused by requests on windows that vanished
    // meanwhile are expected and ignored; this counts them (for checks).
    static int ignoredErrors();

private:
    explicit CaptureConnection(_XDisplay *display);
    bool composite_ = false;
    bool render_ = false;
    bool xfixes_ = false;
    bool xinput21_ = false;
    bool shm_ = false;
    int damageEvent_ = -1;
};

} // namespace veltrim::capture

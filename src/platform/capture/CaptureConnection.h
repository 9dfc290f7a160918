#pragma once

// The screen capture's own Xlib connection. Window pixmaps, damage tracking
// and compositing live on it, so nothing it does disturbs Qt's connection.

#include "platform/x11/XConnection.h"

#include <QByteArray>
#include <QStringList>

#include <memory>

namespace veltrim::capture {

class CaptureConnection : public x11::XConnection
{
    Q_OBJECT
public:
    // The shared connection, opened on first use; null without an X display.
    static CaptureConnection *shared();

    // A connection of its own for a thread that captures by itself (a
    // recording's capture thread): opened, used and destroyed on that thread
    // only, read by that thread's event loop. Null when the display cannot be
    // opened. Destroying it closes it, which frees all it made on the server.
    // The display name comes from the main thread (x11::displayName()).
    static std::unique_ptr<CaptureConnection> open(const QByteArray &displayName);
    ~CaptureConnection() override;

    // Extension facts, read once when the connection opens.
    bool hasComposite() const { return m_composite; } // 0.2 or later (window pixmaps)
    bool hasRender() const { return m_render; }
    bool hasDamage() const { return m_damageEvent >= 0; }
    bool hasXFixes() const { return m_xfixes; } // 2.0 or later (regions)
    int xfixesEventBase() const { return m_xfixesEvent; }
    bool hasXInput21() const { return m_xinput21; }
    bool hasShm() const { return m_shm; }
    int damageEventBase() const { return m_damageEvent; }

    // Names of the extensions the screen zoom needs and this server lacks:
    // Composite, Render, Damage, XFixes, XInput 2.1.
    QStringList missingZoomExtensions() const;

    // X errors on this connection caused by requests on windows that vanished
    // meanwhile are expected and ignored; this counts them (for checks).
    static int ignoredErrors();

private:
    explicit CaptureConnection(_XDisplay *display);
    bool m_composite = false;
    bool m_render = false;
    bool m_xfixes = false;
    int m_xfixesEvent = -1;
    bool m_xinput21 = false;
    bool m_shm = false;
    int m_damageEvent = -1;
};

} // namespace veltrim::capture

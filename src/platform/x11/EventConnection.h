#pragma once

// The Xlib connection of the mouse monitor, the stacking manager and the
// compositor watch: they select their events on it, so Qt's own event masks
// stay untouched.

#include "platform/x11/XConnection.h"

namespace veltrim::x11 {

class EventConnection : public XConnection
{
    Q_OBJECT
public:
    // The shared connection, opened on first use; null without an X display.
    static EventConnection *shared();

    // Extension facts, read once.
    int xiOpcode() const { return m_xiOpcode; }
    int xiMajor() const { return m_xiMajor; }
    int xiMinor() const { return m_xiMinor; }
    bool hasXFixes() const { return m_xfixesEvent >= 0; }
    int xfixesEventBase() const { return m_xfixesEvent; }

private:
    explicit EventConnection(_XDisplay *display);
    int m_xiOpcode = -1;
    int m_xiMajor = 0;
    int m_xiMinor = 0;
    int m_xfixesEvent = -1;
};

} // namespace veltrim::x11

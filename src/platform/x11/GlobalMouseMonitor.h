#pragma once

#include "platform/core/Result.h"

#include <QObject>
#include <QPointF>
#include <QString>

#include <memory>

namespace veltrim {

enum class MouseEventKind { Press, Release, Drag };

// Where the pointer was at the press: over one of the program's own windows
// that take input (Local), or anywhere else (Global). A button's drags and
// release keep the source of its press, as they go to the window that took
// the press.
enum class MouseEventSource { Local, Global };

struct MouseEvent {
    MouseEventKind kind = MouseEventKind::Press;
    int button = 0; // 0 left, 1 right
    QPointF point;  // logical global coordinates, y down
    MouseEventSource source = MouseEventSource::Global;
    int clickCount = 1;              // presses: 1, 2 for a double click, ...; else 0
    Qt::KeyboardModifiers modifiers; // Shift, Control, Alt, Meta (Super) only
    double time = 0;                 // Clock::mediaTime() at delivery
};

// Watches presses, releases and drags of the left and right buttons in every
// program on the display (XInput 2.1 raw events on a connection of its own).
//
//   GlobalMouseMonitor monitor;
//   connect(&monitor, &GlobalMouseMonitor::mouseEvent, this, &X::handle);
//   if (auto installed = monitor.install(); !installed)
//       show("Could not start click monitoring...");   // installed.error() says why
//
// Buttons go through the device's and the core pointer's button map, so a
// left-handed mapping reports the logical button. Other buttons are ignored.
// Motion is delivered only while the left or right button is down, at most
// once per turn of the event loop. Every press is delivered exactly once.
// When install() fails (no display, no XInput 2.1), the monitor still reports
// presses, releases and drags in the program's own windows (source Local),
// taken from Qt's events. Everything happens on the main thread; a handler
// may open a modal dialog, events keep coming inside it.
class GlobalMouseMonitor : public QObject
{
    Q_OBJECT
public:
    explicit GlobalMouseMonitor(QObject *parent = nullptr);
    ~GlobalMouseMonitor() override;

    // Starts watching. An error (domain "X11", the reason as its message)
    // when global watching could not start; the local fallback is active then.
    Result<void> install();
    void remove();
    bool isInstalled() const;     // global watching runs
    bool isLocalFallback() const; // only the program's own windows are seen

    // Current pointer location, logical global coordinates.
    static QPointF currentPointerLocation();
    // Shift, Control, Alt and Meta (Super) currently held; Caps Lock and
    // Num Lock do not count.
    static Qt::KeyboardModifiers pressedModifiers();
    // Whether the (logical, after the button map) left button is held now.
    static bool leftButtonHeld();
    // The desktop's double-click interval (seconds) and distance (logical px).
    static double doubleClickInterval();
    static int doubleClickDistance();

    // Makes install() fail as on a display without XInput 2.1 (tests).
    static void setGlobalUnavailableForTesting(bool unavailable);

signals:
    void mouseEvent(const veltrim::MouseEvent &event);

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    struct Private;
    std::unique_ptr<Private> m_d;
};

} // namespace veltrim

Q_DECLARE_METATYPE(veltrim::MouseEvent)

#pragma once

// The pointer as the screen shows it, for drawing it into captured frames:
// an X screen image never holds the pointer.
//
//   PointerTracker pointer(connection);                  // on the connection's thread
//   const PointerTracker::State &now = pointer.update(); // one round trip
//   drawPointer(frame, now, areaTopLeft, scale);
//   // or asked for together with a frame, the answers in one round trip:
//   const PointerTracker::Asked asked = pointer.ask();
//   ... pool.ask(...) ... pool.take(...)
//   pointer.update(asked);
//
// The picture comes from XFixes (the cursor the server shows, whatever
// program set it) and is fetched again only after the server reported a new
// one; the place is asked for at every update, relative to the root or to a
// window.

#include <QImage>
#include <QPoint>
#include <QPointF>

namespace veltrim::capture {

class CaptureConnection;

class PointerTracker
{
public:
    explicit PointerTracker(CaptureConnection &connection);
    ~PointerTracker();
    PointerTracker(const PointerTracker &) = delete;
    PointerTracker &operator=(const PointerTracker &) = delete;

    struct State {
        QImage image;              // premultiplied ARGB, null when there is no picture
        QPoint hotSpot;            // the picture's pixel that sits on the pointer's place
        QPoint position;           // device pixels, relative to the window asked about
        bool onScreen = false;     // the pointer is on this connection's screen
        quint64 pictureSerial = 0; // changes whenever the picture changes
    };

    // The pointer now, its place relative to `window` (0: the root).
    const State &update(unsigned long window = 0) { return update(ask(window)); }
    // The same in two halves: ask() sends the question without waiting,
    // update(asked) takes its answer.
    struct Asked {
        unsigned int sequence = 0;
    };
    Asked ask(unsigned long window = 0);
    const State &update(const Asked &asked);
    const State &state() const { return m_state; }

private:
    void fetchPicture();

    CaptureConnection &m_connection;
    State m_state;
    int m_eventBase = -1;
    int m_listener = 0;
    bool m_pictureChanged = true;
};

// Draws the pointer into a frame that shows the source area whose top-left
// corner is `origin` (in the coordinates of the pointer's place), scaled by
// `scale` from source pixels to frame pixels. Nothing is drawn when the
// pointer is off screen or has no picture.
void drawPointer(QImage &frame, const PointerTracker::State &pointer, QPointF origin, QPointF scale);

} // namespace veltrim::capture

#pragma once

// The monitors of the X display as the recorder addresses them: by the
// stable display number the rest of the program stores (Screens.h), with
// their rectangles in device pixels of the root window.
//
//   for (const Monitor &m : monitors()) ...;
//   std::optional<Monitor> m = monitorForDisplayNumber(storedID);
//   QRect area = m->pixels;                                   // a whole display
//   QRect region = m->rootArea(m->pixelsOf(regionInPoints));  // a region of it
//
// They are the server's RandR 1.5 monitors (what Qt makes its screens of, so
// the numbers match displayNumber(QScreen *)); a server without them gives
// Qt's screens. Main thread.

#include <QList>
#include <QRect>
#include <QRectF>
#include <QSizeF>
#include <QString>

#include <optional>

namespace veltrim {

struct Monitor {
    quint32 displayNumber = 0; // displayNumber(name)
    QString name;              // RandR monitor name ("DP-1", "HDMI-0", …)
    QRect pixels;              // root coordinates, device pixels
    double scale = 1.0;        // device pixels per point (Qt's device pixel ratio there)
    bool primary = false;      // the server's primary monitor, else the first

    // The monitor's size in points (logical pixels).
    QSizeF sizeInPoints() const { return QSizeF(pixels.width() / scale, pixels.height() / scale); }
    // A rectangle in points, origin at the monitor's top-left corner, as the
    // monitor's device pixels it covers (edges rounded to the nearest pixel).
    QRect pixelsOf(const QRectF &points) const;
    // A rectangle in the monitor's own pixels (origin at its top-left) as
    // root coordinates, kept inside the monitor.
    QRect rootArea(const QRect &monitorPixels) const;
};

QList<Monitor> monitors();
std::optional<Monitor> monitorForDisplayNumber(quint32 displayNumber);

} // namespace veltrim

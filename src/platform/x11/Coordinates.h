#pragma once

#include <QList>
#include <QPointF>
#include <QRect>
#include <QRectF>

class QScreen;

namespace veltrim {

// Coordinates used throughout the program are Qt logical global coordinates:
// origin at the top-left of the virtual desktop, y growing downwards.
//
// X reports root coordinates in device pixels. Qt keeps every screen's
// top-left corner at its device-pixel position and scales the screen's size
// by its device pixel ratio, so a native point inside a screen maps to
//     logical = origin + (native - origin) / devicePixelRatio.
//
//   QPointF p = nativeToLogical(QPointF(rootX, rootY));

struct ScreenMapping {
    QRect logicalGeometry; // QScreen::geometry()
    qreal devicePixelRatio = 1.0;

    // The screen's area in device pixels.
    QRectF nativeGeometry() const;
};

// The mappings of the current Qt screens, in the system's order.
QList<ScreenMapping> currentScreenMappings();
ScreenMapping screenMapping(const QScreen *screen);

// Native (device-pixel) root coordinates to logical ones. The screen whose
// native area holds the point is used; a point outside every screen uses the
// nearest screen. With no screens the point is returned unchanged.
QPointF nativeToLogical(QPointF native, const QList<ScreenMapping> &screens);
QPointF nativeToLogical(QPointF native);

// The reverse, choosing the screen by its logical area.
QPointF logicalToNative(QPointF logical, const QList<ScreenMapping> &screens);
QPointF logicalToNative(QPointF logical);
QRect logicalToNative(const QRectF &logical, const QScreen *screen);

// Hit test of an overlay panel's frame. A pointer position names the pixel
// whose top-left corner it is, so the frame holds its left and top edges and
// not its right and bottom ones: on a shared edge of two screens, side by
// side or stacked, the point belongs to exactly one of them.
bool panelContains(QRectF frame, QPointF p);

} // namespace veltrim

#pragma once

#include "common/ClickEffect.h"

#include <QColor>
#include <QPointF>
#include <QRectF>
#include <QtGlobal>

class QScreen;

namespace veltrim {

// The screen an overlay panel covers.
struct PanelScreen {
    QRectF frame;              // global logical coordinates
    double scaleFactor = 1;    // device pixels per point; 0 when unknown
    QScreen *screen = nullptr; // null for a detached or made-up screen
};

// What the event road, the spotlight and the life cycle ask of an overlay
// panel. RipplePanel is the real one; tests put recorders in its place.
// Every point is in global logical coordinates.
class EffectPanel
{
public:
    virtual ~EffectPanel() = default;

    virtual QRectF frame() const = 0;
    // The X window number of the panel's window (0 when it has none).
    virtual quint32 windowNumber() = 0;

    virtual void showClick(QPointF at, QColor color, double diameter, double duration, bool rightButton,
                           ClickEffect effect) = 0;

    virtual void beginTrail(QPointF at, QColor color, double width, double lifetime, bool persistent, int button) = 0;
    virtual void extendTrail(QPointF to, int button) = 0;
    virtual void endTrail(int button) = 0;
    virtual void clearTrails() = 0;

    // Places the spotlight centred on the pointer when its square touches
    // this panel's frame, else hides it.
    virtual void placeSpotlight(QPointF pointer, QColor color, double diameter, double opacity) = 0;
    virtual void hideSpotlight() = 0;

    // Removes everything drawn.
    virtual void clear() = 0;
    // clear(), then the window goes away for good.
    virtual void close() = 0;
    // Hides the window without clearing it.
    virtual void orderOut() = 0;
};

} // namespace veltrim

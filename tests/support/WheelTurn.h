#pragma once

// A wheel turn over a widget, delivered as the window system delivers it:
// to the widget under the pointer, going on to its parents while nobody
// takes it.

#include <QApplication>
#include <QWheelEvent>
#include <QWidget>
#include <QtTest/qtestspontaneevent.h>

namespace veltrim::test {

// `steps` notches down (negative: up); answers whether someone took it.
inline bool wheelOver(QWidget *widget, int steps)
{
    const QPointF at = QRectF(widget->rect()).center();
    QWheelEvent event(at, widget->mapToGlobal(at), QPoint(), QPoint(0, -120 * steps), Qt::NoButton, Qt::NoModifier,
                      Qt::NoScrollPhase, false);
    // Only the window system's own wheel events go on to the parents (and
    // sendEvent() would mark it as the program's own).
    QSpontaneKeyEvent::setSpontaneous(&event);
    qApp->notify(widget, &event);
    return event.isAccepted();
}

} // namespace veltrim::test

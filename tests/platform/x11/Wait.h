#pragma once

// Waiting for the event loop in tests.

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QThread>

// waitFor(): the tests' one helper for waiting on a condition.
#include "WaitFor.h"

namespace veltrim::test {

inline void pump(int ms = 0)
{
    QElapsedTimer t;
    t.start();
    do {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
        if (ms > 0)
            QThread::msleep(2);
    } while (t.elapsed() < ms);
}

} // namespace veltrim::test

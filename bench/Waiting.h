#pragma once

// Waiting in a benchmark without taking CPU from what it measures: the
// event loop runs, sleeping between events.
//
//   waitFor([&] { return !editor.seekTarget; });   // true when it came about
//   runFor(500);

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QEventLoop>
#include <QTimer>

namespace veltrim::bench {

// Runs the event loop until `done` or `ms` have passed (a timer wakes it
// every 2 ms to look); whether `done` came about.
template <class Condition>
bool waitFor(Condition done, int ms = 30000)
{
    QDeadlineTimer deadline(ms);
    QTimer look;
    look.start(2);
    while (!done() && !deadline.hasExpired())
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
    return done();
}

// Runs the event loop for `ms`.
inline void runFor(int ms)
{
    QEventLoop loop;
    QTimer::singleShot(ms, &loop, &QEventLoop::quit);
    loop.exec();
}

} // namespace veltrim::bench

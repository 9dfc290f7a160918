#pragma once

#include <QObject>
#include <QString>

namespace veltrim {

// Every outside request to quit, brought to the main thread as one signal:
// SIGTERM, SIGINT and SIGHUP (through a self-pipe; the handler does nothing
// else) and the desktop session ending (Qt's session manager).
//
//   connect(&QuitWatcher::instance(), &QuitWatcher::quitRequested, app, &App::quit);
//
// The receiver decides whether and when the program quits. Once the watcher
// exists, these signals no longer end the process by themselves (Ctrl+C in a
// terminal included), so something must be connected.
class QuitWatcher : public QObject
{
    Q_OBJECT
public:
    static QuitWatcher &instance();

signals:
    // reason: "SIGTERM", "SIGINT", "SIGHUP" or "session".
    void quitRequested(const QString &reason);

private:
    QuitWatcher();
    void readPipe();
};

// Makes a lost X server end the process with a clear message instead of a
// hang. Installed by the pieces that open X connections of their own; safe to
// call more than once.
void installDisplayLossHandler();

} // namespace veltrim

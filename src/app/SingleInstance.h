#pragma once

#include <QObject>
#include <QString>

#include <functional>

class QLocalServer;

namespace veltrim {

// One running copy per user and display. The first copy listens on a local
// socket in the runtime folder; a later start finds it there, asks it to
// reopen (show its settings window) and ends.
class SingleInstance : public QObject
{
    Q_OBJECT
public:
    // The socket's path for the display named (e.g. ":0"), for this user, in
    // the runtime folder (Paths::runtimeDir); empty when there is none.
    // Every name of one X server gives the same path: ":0", ":0.1",
    // "unix:0" and "localhost:0" are one display.
    static QString socketPath(const QString &display);
    // The display as the X server it reaches: "local:<number>" for this
    // machine, "<host>:<number>" for another; the screen is left out. A
    // name that is no display name comes back unchanged.
    static QString displayKey(const QString &display);

    explicit SingleInstance(const QString &socketPath, QObject *parent = nullptr);
    ~SingleInstance() override;

    // True when another copy answered and was asked to reopen.
    bool notifyRunning(int timeoutMs = 1000);
    // Starts listening; `reopen` runs for every later start. False when the
    // socket cannot be made (the program then runs without reopen).
    bool listen(std::function<void()> reopen);

private:
    QString m_path;
    QLocalServer *m_server = nullptr;
    std::function<void()> m_reopen;
};

} // namespace veltrim

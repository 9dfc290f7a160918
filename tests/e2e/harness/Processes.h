#pragma once

#include "XScreen.h"

#include <QColor>
#include <QProcess>
#include <QTemporaryDir>
#include <QVariantMap>

#include <memory>

namespace veltrim::e2e {

// A button event as the test window reported it.
struct ButtonRecord {
    bool press = false;
    int button = 0;
    QPoint local;
    QPoint root;
    double receivedAt = 0; // monotonic seconds
};

// The plain test window (veltrim-e2e-window) in its own process.
class TestWindow
{
public:
    // A colour with alpha below 255 makes a translucent window (32-bit visual).
    TestWindow(QRect geometry, QColor color, const QString &name = QStringLiteral("veltrim-e2e-window"));
    ~TestWindow();

    // Starts the client and waits until its window is mapped and exposed.
    bool start(QString *error);
    QRect geometry() const { return m_geometry; }
    Rgb color() const { return {m_color.red(), m_color.green(), m_color.blue()}; }
    unsigned long windowId() const { return m_window; }
    QPoint center() const { return m_geometry.center(); }

    // Every button event received so far.
    QList<ButtonRecord> events();
    // Waits until `count` events have arrived.
    bool waitForEvents(int count, int timeoutMs);

private:
    void readOutput();

    QRect m_geometry;
    QColor m_color;
    QString m_name;
    QProcess m_process;
    QByteArray m_pending;
    QList<ButtonRecord> m_events;
    unsigned long m_window = 0;
};

// The program under test, started with its own XDG folders and settings.
class VeltrimApp
{
public:
    explicit VeltrimApp(QString binary);
    ~VeltrimApp();

    // Settings written to the program's store before it starts.
    void setSetting(const QString &key, const QVariant &value) { m_settings.insert(key, value); }
    void setEnvironment(const QString &name, const QString &value) { m_extraEnv.insert(name, value); }

    bool start(QString *error);
    // Waits until the program shows an overlay covering the whole screen
    // (with a compositing manager) or has made one (without), then for the
    // settings window it shows at the end of its start-up (its event
    // monitor is installed by then), and until it answers a ping of that
    // window (its start-up has ended: windows mapped from then on lie above
    // its settings window).
    bool waitUntilReady(XScreen &x, int timeoutMs, QString *error);
    qint64 pid() const { return m_process.processId(); }
    bool running() const { return m_process.state() != QProcess::NotRunning; }
    // Waits for the program to end by itself; false when it still runs.
    bool waitForExit(int timeoutMs) { return m_process.waitForFinished(timeoutMs); }
    // Sends SIGTERM and waits for the exit; false when it had to be killed.
    bool stop(int timeoutMs, QString *error);
    int exitCode() const { return m_process.exitCode(); }
    QString output();
    QString configDir() const;

private:
    QString m_binary;
    QVariantMap m_settings;
    QMap<QString, QString> m_extraEnv;
    std::unique_ptr<QTemporaryDir> m_home;
    QProcess m_process;
    QByteArray m_output;
};

// CPU time (user + system) of a process in seconds, from /proc/<pid>/stat;
// the second form reads /proc/<entry>/stat, e.g. "<pid>/task/<tid>" for one
// thread.
double cpuSeconds(qint64 pid);
double cpuSeconds(const QString &procEntry);
// Voluntary context switches summed over all threads of a process: every time
// a thread goes to sleep and is woken again counts one.
qint64 voluntarySwitches(qint64 pid);

// Paths of the built helpers, set by the build.
QString testWindowBinary();
QString veltrimBinary(); // empty when the build has no veltrim program
QString sourceDir();

} // namespace veltrim::e2e

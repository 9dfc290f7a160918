/*
 * Runs the helper processes of the end-to-end tests and reads what they report. The test window
 * client prints lines on stdout; these are parsed into its window id and its button events. The
 * program under test runs inside a fresh temporary home with its own XDG folders, settings written
 * in advance and any extra environment. VeltrimApp::start must come before waitUntilReady, which
 * polls the X server through XScreen until the program's windows appear and its start-up has
 * ended. CPU time and voluntary context switches are read from /proc.
 */
#include "Processes.h"

#include "platform/core/UserDefaults.h"

#include <QDir>
#include <QFile>
#include <QTextStream>

#include <algorithm>
#include <csignal>
#include <functional>
#include <unistd.h>

namespace veltrim::e2e {

QString testWindowBinary()
{
    // The macros are string literals that the build defines.
    return QStringLiteral(VELTRIM_E2E_WINDOW_BINARY);
}
QString veltrimBinary()
{
    return QStringLiteral(VELTRIM_E2E_VELTRIM_BINARY);
}
QString sourceDir()
{
    return QStringLiteral(VELTRIM_E2E_SOURCE_DIR);
}

TestWindow::TestWindow(QRect geometry, QColor color, const QString &name)
    : m_geometry(geometry)
    , m_color(color)
    , m_name(name)
{
    m_process.setProcessChannelMode(QProcess::SeparateChannels);
    // Only stdout is read and parsed; stderr goes to the null device.
    m_process.setStandardErrorFile(QProcess::nullDevice());
}

TestWindow::~TestWindow()
{
    // Asks politely first, and kills the process when it has not ended after 2 s.
    if (m_process.state() != QProcess::NotRunning) {
        m_process.terminate();
        if (!m_process.waitForFinished(2000))
            m_process.kill();
        m_process.waitForFinished(2000);
    }
}

bool TestWindow::start(QString *error)
{
    // X geometry form WIDTHxHEIGHT+X+Y: a 300×200 rect at (10,20) gives "300x200+10+20".
    const QString geometry = QStringLiteral("%1x%2+%3+%4")
                                 .arg(m_geometry.width())
                                 .arg(m_geometry.height())
                                 .arg(m_geometry.x())
                                 .arg(m_geometry.y());
    QStringList args{QStringLiteral("--geometry"), geometry, QStringLiteral("--color"), m_color.name(QColor::HexRgb),
                     QStringLiteral("--name"),     m_name};
    // Opaque colours pass no --alpha. Alpha 128 passes "0.5020".
    if (m_color.alpha() < 255)
        args << QStringLiteral("--alpha") << QString::number(m_color.alphaF(), 'f', 4);
    m_process.start(testWindowBinary(), args);
    if (!m_process.waitForStarted(5000)) {
        *error = QStringLiteral("the test window did not start: ") + m_process.errorString();
        return false;
    }
    // Also stops as soon as the client exits; the check below tells a reported window from an
    // early exit.
    const bool ready = waitUntil(
        [&] {
            readOutput();
            return m_window != 0 || m_process.state() == QProcess::NotRunning;
        },
        5000);
    if (!ready || m_window == 0) {
        *error = QStringLiteral("the test window did not come up");
        return false;
    }
    return true;
}

void TestWindow::readOutput()
{
    // Without an event loop, a zero wait is what makes QProcess pull in data already sent.
    m_process.waitForReadyRead(0);
    m_pending += m_process.readAllStandardOutput();
    for (;;) {
        // A line without its newline yet stays in m_pending until the rest arrives.
        const qsizetype end = m_pending.indexOf('\n');
        if (end < 0)
            break;
        const QList<QByteArray> f = m_pending.left(end).split(' ');
        m_pending.remove(0, end + 1);
        // "ready <hex id>" gives the window; press/release lines need exactly eight fields, and
        // field 6 is not read. Any other line is dropped.
        if (f.size() == 2 && f[0] == "ready") {
            m_window = f[1].toULong(nullptr, 16);
        } else if (f.size() == 8 && (f[0] == "press" || f[0] == "release")) {
            ButtonRecord r;
            r.press = f[0] == "press";
            r.button = f[1].toInt();
            r.local = QPoint(f[2].toInt(), f[3].toInt());
            r.root = QPoint(f[4].toInt(), f[5].toInt());
            r.receivedAt = f[7].toDouble();
            m_events.append(r);
        }
    }
}

QList<ButtonRecord> TestWindow::events()
{
    // Reads output first, so events reported since the last call are included.
    readOutput();
    return m_events;
}

bool TestWindow::waitForEvents(int count, int timeoutMs)
{
    return waitUntil([&] { return events().size() >= count; }, timeoutMs);
}

VeltrimApp::VeltrimApp(QString binary)
    : m_binary(std::move(binary))
{
    // Both streams are merged, so output() shows stderr together with stdout.
    m_process.setProcessChannelMode(QProcess::MergedChannels);
}

VeltrimApp::~VeltrimApp()
{
    if (m_process.state() != QProcess::NotRunning) {
        QString ignored;
        // Gives the program 5 s after SIGTERM; any error is discarded.
        stop(5000, &ignored);
    }
}

QString VeltrimApp::configDir() const
{
    // Empty until start() has made the temporary home.
    return m_home ? QDir(m_home->path()).filePath(QStringLiteral("config")) : QString();
}

bool VeltrimApp::start(QString *error)
{
    if (m_binary.isEmpty() || !QFile::exists(m_binary)) {
        *error = QStringLiteral("no veltrim program at \"%1\"").arg(m_binary);
        return false;
    }
    // Each start makes a new home, and replacing the previous one deletes its folder.
    m_home = std::make_unique<QTemporaryDir>();
    if (!m_home->isValid()) {
        *error = QStringLiteral("cannot make a temporary folder");
        return false;
    }
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    const QDir base(m_home->path());
    const std::pair<const char *, const char *> folders[] = {{"XDG_CONFIG_HOME", "config"},
                                                             {"XDG_DATA_HOME", "data"},
                                                             {"XDG_CACHE_HOME", "cache"},
                                                             {"XDG_RUNTIME_DIR", "runtime"},
                                                             {"HOME", "home"}};
    // Each folder is created owner-only (0700), the mode XDG_RUNTIME_DIR requires.
    for (const auto &[name, sub] : folders) {
        const QString path = base.filePath(QString::fromLatin1(sub));
        QDir().mkpath(path);
        QFile::setPermissions(path, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
        env.insert(QString::fromLatin1(name), path);
    }
    // A platform or session manager set for the test process does not carry over to the program.
    env.remove(QStringLiteral("QT_QPA_PLATFORM"));
    env.remove(QStringLiteral("SESSION_MANAGER"));
    // Added last, so extra variables override everything above, the XDG folders included.
    for (auto it = m_extraEnv.cbegin(); it != m_extraEnv.cend(); ++it)
        env.insert(it.key(), it.value());

    // Written to config/Veltrim/defaults under the new XDG_CONFIG_HOME and synced before the
    // program starts, so it reads them at launch.
    if (!m_settings.isEmpty()) {
        const QString dir = base.filePath(QStringLiteral("config/Veltrim"));
        QDir().mkpath(dir);
        UserDefaults store(dir + QStringLiteral("/defaults"));
        for (auto it = m_settings.cbegin(); it != m_settings.cend(); ++it)
            store.set(it.key(), it.value());
        store.sync();
    }

    // The sound server of the test display stays reachable through
    // PULSE_RUNTIME_PATH, which is left as it is.
    m_process.setProcessEnvironment(env);
    m_process.setWorkingDirectory(m_home->path());
    m_process.start(m_binary, {});
    if (!m_process.waitForStarted(5000)) {
        *error = QStringLiteral("veltrim did not start: ") + m_process.errorString();
        return false;
    }
    return true;
}

bool VeltrimApp::waitUntilReady(XScreen &x, int timeoutMs, QString *error)
{
    // Waits until `shows` holds for one of the program's windows (mapped
    // ones only, or all); false with the reason when it ended first or the
    // time ran out.
    const auto waitForWindow = [&](bool mappedOnly, const std::function<bool(const TopLevel &)> &shows,
                                   const QString &missing) {
        const bool seen = waitUntil(
            [&] {
                // Ending counts as done, so an early exit stops the wait at once instead of
                // running out the timeout.
                if (!running())
                    return true;
                const QList<TopLevel> windows = x.windowsOf(pid(), mappedOnly);
                return std::any_of(windows.begin(), windows.end(), shows);
            },
            timeoutMs, 20);
        if (!running()) {
            *error = QStringLiteral("veltrim ended early (exit code %1):\n%2").arg(exitCode()).arg(output());
            return false;
        }
        if (!seen)
            *error = QStringLiteral("veltrim %1 within %2 ms").arg(missing).arg(timeoutMs);
        return seen;
    };
    const QRect screen(QPoint(0, 0), x.size());
    // With a compositing manager the overlay must be mapped; without one, an unmapped window of
    // screen size is enough.
    if (!waitForWindow(
            x.compositorRunning(), [&](const TopLevel &t) { return t.geometry == screen; },
            QStringLiteral("made no screen-sized overlay")))
        return false;
    // The start-up pass makes the overlay, installs the event monitor and
    // ends by showing the settings window and bringing it forward. Not the
    // tray icon's window, a root window of the program too until the tray
    // host takes it in.
    unsigned long settingsWindow = 0;
    if (!waitForWindow(
            true,
            [&](const TopLevel &t) {
                // Override-redirect windows and any window under 200 px on either side are
                // skipped, which leaves out small windows such as the tray icon's.
                if (t.overrideRedirect || t.geometry.width() < 200 || t.geometry.height() < 200)
                    return false;
                settingsWindow = t.id;
                return true;
            },
            QStringLiteral("showed no settings window")))
        return false;
    // The window is mapped as soon as it is shown, while the rest of the
    // pass (raising it above the other windows) may still wait in the
    // program on a busy machine: once the program answers a ping, the pass
    // has ended and the server has all of it, so windows mapped from now on
    // lie above the settings window.
    if (!x.ping(settingsWindow, timeoutMs)) {
        *error = QStringLiteral("veltrim did not answer a ping of its settings window within %1 ms").arg(timeoutMs);
        return false;
    }
    return true;
}

bool VeltrimApp::stop(int timeoutMs, QString *error)
{
    if (m_process.state() == QProcess::NotRunning)
        return true;
    ::kill(pid_t(m_process.processId()), SIGTERM);
    if (m_process.waitForFinished(timeoutMs))
        return true;
    *error = QStringLiteral("veltrim did not end within %1 ms of SIGTERM").arg(timeoutMs);
    m_process.kill();
    m_process.waitForFinished(2000);
    return false;
}

QString VeltrimApp::output()
{
    // Output accumulates across calls, so each call returns everything printed since the start.
    m_output += m_process.readAll();
    return QString::fromLocal8Bit(m_output);
}

double cpuSeconds(qint64 pid)
{
    return cpuSeconds(QString::number(pid));
}

double cpuSeconds(const QString &procEntry)
{
    // Gives -1 when the entry cannot be read, for example after the process has ended.
    QFile f(QStringLiteral("/proc/%1/stat").arg(procEntry));
    if (!f.open(QIODevice::ReadOnly))
        return -1;
    const QByteArray line = f.readAll();
    // The command name in parentheses may hold spaces; fields count from
    // after its closing parenthesis: state is field 3, utime 14, stime 15.
    const qsizetype close = line.lastIndexOf(')');
    if (close < 0)
        return -1;
    // Skipping ")" and the space puts field 3 (state) at index 0, so utime and stime sit at
    // indexes 11 and 12.
    const QList<QByteArray> fields = line.mid(close + 2).split(' ');
    if (fields.size() < 13)
        return -1;
    const double ticks = double(sysconf(_SC_CLK_TCK));
    // Clock ticks per second convert ticks to seconds: 250 + 50 ticks at 100 Hz give 3.0 s.
    return (fields[11].toDouble() + fields[12].toDouble()) / ticks;
}

qint64 voluntarySwitches(qint64 pid)
{
    qint64 total = 0;
    const QDir tasks(QStringLiteral("/proc/%1/task").arg(pid));
    // A thread that ends between the listing and the read is skipped.
    for (const QString &tid : tasks.entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
        QFile f(tasks.filePath(tid + QStringLiteral("/status")));
        if (!f.open(QIODevice::ReadOnly))
            continue;
        for (const QByteArray &line : f.readAll().split('\n'))
            if (line.startsWith("voluntary_ctxt_switches:"))
                total += line.mid(24).trimmed().toLongLong();
    }
    return total;
}

} // namespace veltrim::e2e

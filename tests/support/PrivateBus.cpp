/*
 * Runs dbus-daemon as a child process with the tests' bus configuration, learns its address from
 * the line it prints on standard output, and stops it when the object goes. On any failure the
 * constructor returns with m_address empty and m_error set, so started() is false.
 * becomeSessionBus() only exports the address that was read.
 */
#include "PrivateBus.h"

#include "TestSupport.h"

#include <QDeadlineTimer>
#include <QStandardPaths>

namespace veltrim::test {

PrivateBus::PrivateBus()
{
    // findExecutable searches PATH, so an empty result means no daemon can be started at all.
    const QString daemon = QStandardPaths::findExecutable(QStringLiteral("dbus-daemon"));
    if (daemon.isEmpty()) {
        m_error = QStringLiteral("dbus-daemon is not installed");
        return;
    }
    // Standard output is kept apart so that it carries only the address, while standard error
    // stays readable for the failure message below.
    m_process.setProcessChannelMode(QProcess::SeparateChannels);
    m_process.start(daemon, {QStringLiteral("--config-file=") + sourcePath(QStringLiteral("tests/support/private-bus.conf")),
                             QStringLiteral("--nofork"), QStringLiteral("--nopidfile"),
                             QStringLiteral("--print-address=1")});
    if (!m_process.waitForStarted(30000)) {
        m_error = QStringLiteral("dbus-daemon did not start: ") + m_process.errorString();
        return;
    }
    // The daemon prints its address once it listens.
    QDeadlineTimer deadline(30000);
    // Waits in 100 ms slices so that the daemon exiting early or the 30 s deadline ends the loop
    // instead of one long blocking read.
    while (!m_process.canReadLine() && m_process.state() == QProcess::Running && !deadline.hasExpired())
        m_process.waitForReadyRead(100);
    if (!m_process.canReadLine()) {
        m_error = QStringLiteral("dbus-daemon printed no address: ") + QString::fromLocal8Bit(m_process.readAllStandardError());
        return;
    }
    // trimmed() drops the line break after the address.
    m_address = QString::fromUtf8(m_process.readLine().trimmed());
}

PrivateBus::~PrivateBus()
{
    // A daemon that never started, or has already exited, has nothing to stop.
    if (m_process.state() == QProcess::NotRunning)
        return;
    // Asks the daemon to end first; only if it is still running after 10 s is it killed.
    m_process.terminate();
    if (!m_process.waitForFinished(10000)) {
        m_process.kill();
        m_process.waitForFinished(10000);
    }
}

void PrivateBus::becomeSessionBus() const
{
    qputenv("DBUS_SESSION_BUS_ADDRESS", m_address.toUtf8());
}

} // namespace veltrim::test

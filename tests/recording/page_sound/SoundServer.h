#pragma once

// A PulseAudio server of the test's own: a null sink (whose monitor is a
// source that is no microphone) and, when asked, a 440 Hz sine source as
// the microphone. Tests can suspend its sources and stop it.

#include <QDir>
#include <QProcess>
#include <QTemporaryDir>
#include <QThread>

#include <gtest/gtest.h>

namespace veltrim::test {

class SoundServer
{
public:
    explicit SoundServer(bool withMicrophone = true)
    {
        m_process.setProcessEnvironment(environment());
        m_process.setProcessChannelMode(QProcess::MergedChannels);
        QStringList args{QStringLiteral("--daemonize=no"),
                         QStringLiteral("--exit-idle-time=-1"),
                         QStringLiteral("--disallow-exit"),
                         QStringLiteral("--use-pid-file=no"),
                         QStringLiteral("-n"),
                         QStringLiteral("-L"),
                         QStringLiteral("module-native-protocol-unix auth-anonymous=1 socket=") + socket(),
                         QStringLiteral("-L"),
                         QStringLiteral("module-null-sink sink_name=veltrim_null")};
        if (withMicrophone)
            args << QStringLiteral("-L") << QStringLiteral("module-sine-source source_name=veltrim_sine frequency=440");
        m_process.start(QStringLiteral("pulseaudio"), args);
        if (!m_process.waitForStarted(10000))
            return;
        for (int i = 0; i < 100 && !ctl({QStringLiteral("info")}); ++i)
            QThread::msleep(50);
        m_ready = ctl({QStringLiteral("info")});
        if (m_ready && withMicrophone)
            m_ready = ctl({QStringLiteral("set-default-source"), QStringLiteral("veltrim_sine")});
    }
    ~SoundServer() { stop(); }

    bool ready() const { return m_ready; }
    QString server() const { return QStringLiteral("unix:") + socket(); }

    bool ctl(const QStringList &args) const
    {
        QProcess pactl;
        pactl.setProcessEnvironment(environment());
        pactl.start(QStringLiteral("pactl"), QStringList{QStringLiteral("--server=") + server()} + args);
        return pactl.waitForFinished(10000) && pactl.exitStatus() == QProcess::NormalExit && pactl.exitCode() == 0;
    }

    void stop()
    {
        if (m_process.state() != QProcess::NotRunning) {
            m_process.kill();
            m_process.waitForFinished(10000);
        }
    }

private:
    QString socket() const { return m_dir.filePath(QStringLiteral("native")); }
    QProcessEnvironment environment() const
    {
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("HOME"), m_dir.path());
        env.insert(QStringLiteral("XDG_RUNTIME_DIR"), m_dir.path());
        env.insert(QStringLiteral("XDG_CONFIG_HOME"), m_dir.filePath(QStringLiteral("config")));
        env.insert(QStringLiteral("PULSE_RUNTIME_PATH"), m_dir.filePath(QStringLiteral("pulse")));
        env.insert(QStringLiteral("PULSE_STATE_PATH"), m_dir.filePath(QStringLiteral("state")));
        env.remove(QStringLiteral("PULSE_SERVER"));
        // Not the session's bus (nor one started for the X display): the
        // D-Bus names of a server already running there would block this one.
        env.remove(QStringLiteral("DISPLAY"));
        env.insert(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"),
                   QStringLiteral("unix:path=") + m_dir.filePath(QStringLiteral("no-bus")));
        return env;
    }

    QTemporaryDir m_dir;
    QProcess m_process;
    bool m_ready = false;
};

} // namespace veltrim::test

#pragma once

// A PulseAudio server of the test's own, with a null sink ("system sound")
// and a microphone: tests can kill it, and never hear each other's tones.
// The microphone is a 440 Hz sine source (which delivers its sound two
// seconds at a time, like some virtual devices), or a steady one that
// delivers every few hundredths of a second like a real microphone (the
// monitor of a second null sink, "veltrim_mic.monitor"), or none.

#include <QDir>
#include <QProcess>
#include <QTemporaryDir>
#include <QThread>

#include <gtest/gtest.h>

#include <cmath>
#include <csignal>
#include <memory>
#include <optional>
#include <vector>

namespace veltrim::test {

class OwnPulse
{
public:
    static constexpr double microphoneFrequency = 440;
    enum class Microphone { none, sine, steady };

    explicit OwnPulse(Microphone microphone = Microphone::sine)
    {
        QProcessEnvironment env = environment();
        m_process.setProcessEnvironment(env);
        m_process.setProcessChannelMode(QProcess::MergedChannels);
        QStringList args{QStringLiteral("--daemonize=no"),
                         QStringLiteral("--exit-idle-time=-1"),
                         QStringLiteral("--disallow-exit"),
                         QStringLiteral("--use-pid-file=no"),
                         QStringLiteral("-n"),
                         QStringLiteral("-L"),
                         QStringLiteral("module-native-protocol-unix auth-anonymous=1 socket=") + socket(),
                         QStringLiteral("-L"),
                         QStringLiteral("module-null-sink sink_name=veltrim_null rate=48000")};
        if (microphone == Microphone::sine) {
            args << QStringLiteral("-L")
                 << QStringLiteral("module-sine-source source_name=veltrim_sine rate=48000 frequency=%1")
                        .arg(microphoneFrequency);
        } else if (microphone == Microphone::steady) {
            args << QStringLiteral("-L") << QStringLiteral("module-null-sink sink_name=veltrim_mic rate=48000");
        }
        m_process.start(QStringLiteral("pulseaudio"), args);
        if (!m_process.waitForStarted(10000)) {
            ADD_FAILURE() << "pulseaudio did not start";
            return;
        }
        for (int i = 0; i < 100 && !ctl({QStringLiteral("info")}); ++i)
            QThread::msleep(50);
        m_ready = ctl({QStringLiteral("set-default-sink"), QStringLiteral("veltrim_null")});
        if (microphone == Microphone::sine)
            m_ready = m_ready && ctl({QStringLiteral("set-default-source"), QStringLiteral("veltrim_sine")});
        if (!m_ready)
            ADD_FAILURE() << "pulseaudio did not come up: " << m_process.readAll().toStdString();
    }

    ~OwnPulse()
    {
        for (auto &player : m_players) {
            player->kill();
            player->waitForFinished(5000);
        }
        kill();
    }

    bool ready() const { return m_ready; }
    QString server() const { return QStringLiteral("unix:") + socket(); }

    // Ends the server at once, as a crash would.
    void kill()
    {
        if (m_process.state() != QProcess::NotRunning) {
            m_process.kill();
            m_process.waitForFinished(10000);
        }
    }

    // Runs pactl against this server; true when it succeeded.
    bool ctl(const QStringList &args) const
    {
        QProcess pactl;
        pactl.setProcessEnvironment(environment());
        pactl.start(QStringLiteral("pactl"), QStringList{QStringLiteral("--server=") + server()} + args);
        return pactl.waitForFinished(10000) && pactl.exitStatus() == QProcess::NormalExit && pactl.exitCode() == 0;
    }

    // Unloads every instance of a module (a device going away).
    void unloadModule(const QString &module) { EXPECT_TRUE(ctl({QStringLiteral("unload-module"), module})); }

    // Stops the server's process for a while, as a machine too busy to run
    // it does (SIGSTOP), and lets it go on (SIGCONT).
    void freeze() { sendSignal(SIGSTOP); }
    void thaw() { sendSignal(SIGCONT); }

    // Plays `seconds` of a `frequency` Hz tone into the null sink (or the
    // steady microphone's), with the sound server's default buffer of about
    // two seconds, as most desktop players do, or with `latencyMs`.
    void playTone(double frequency, double seconds, const QString &sink = QStringLiteral("veltrim_null"),
                  std::optional<int> latencyMs = std::nullopt)
    {
        auto player = std::make_unique<QProcess>();
        player->setProcessEnvironment(environment());
        QStringList arguments{QStringLiteral("--server=") + server(),
                              QStringLiteral("--playback"),
                              QStringLiteral("--device=") + sink,
                              QStringLiteral("--format=float32le"),
                              QStringLiteral("--rate=48000"),
                              QStringLiteral("--channels=2"),
                              QStringLiteral("--raw")};
        if (latencyMs)
            arguments << QStringLiteral("--latency-msec=%1").arg(*latencyMs);
        player->start(QStringLiteral("pacat"), arguments);
        ASSERT_TRUE(player->waitForStarted(10000));
        const int frames = int(seconds * 48000);
        QByteArray data(frames * 8, Qt::Uninitialized);
        auto *samples = reinterpret_cast<float *>(data.data());
        for (int i = 0; i < frames; ++i)
            samples[2 * i] = samples[2 * i + 1] = float(0.5 * std::sin(2 * M_PI * frequency * i / 48000.0));
        player->write(data);
        player->closeWriteChannel();
        m_players.push_back(std::move(player));
    }

private:
    void sendSignal(int number)
    {
        if (m_process.state() != QProcess::NotRunning)
            EXPECT_EQ(::kill(pid_t(m_process.processId()), number), 0);
    }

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
        // No session bus: servers sharing one (as every program on one X
        // display does, through its autolaunched bus) would fight over
        // their bus name, and the second would not start.
        env.remove(QStringLiteral("DISPLAY"));
        env.insert(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"),
                   QStringLiteral("unix:path=") + m_dir.filePath(QStringLiteral("no-bus")));
        return env;
    }

    QTemporaryDir m_dir;
    QProcess m_process;
    bool m_ready = false;
    std::vector<std::unique_ptr<QProcess>> m_players;
};

} // namespace veltrim::test

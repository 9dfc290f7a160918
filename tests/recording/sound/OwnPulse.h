#pragma once

// A PulseAudio server of the test's own, with a null sink ("system sound")
// and a microphone: tests can kill it, and never hear each other's tones.
// The microphone is a 440 Hz sine source (which delivers its sound two
// seconds at a time, like some virtual devices), or a steady one that
// delivers every few hundredths of a second like a real microphone (the
// monitor of a second null sink, "veltrim_mic.monitor"), or one that
// records what is written into a pipe ("veltrim_pipe"), as a device that
// connects but sends nothing until it does, or none.

#include <QDir>
#include <QFile>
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
    enum class Microphone { none, sine, steady, pipe };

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
        } else if (microphone == Microphone::pipe) {
            args << QStringLiteral("-L")
                 << QStringLiteral("module-pipe-source source_name=veltrim_pipe file=%1 format=float32le rate=48000 "
                                   "channels=2")
                        .arg(pipe());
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
        if (m_ready) {
            keepSinkSteps(QStringLiteral("veltrim_null"));
            if (microphone == Microphone::steady)
                keepSinkSteps(QStringLiteral("veltrim_mic"));
        }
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

    // The pipe of the pipe microphone: what is written into it (float stereo
    // at 48 kHz) is what the microphone records.
    QString pipe() const { return m_dir.filePath(QStringLiteral("veltrim_pipe")); }

    // Unloads every instance of a module (a device going away).
    void unloadModule(const QString &module) { EXPECT_TRUE(ctl({QStringLiteral("unload-module"), module})); }

    // Stops the server's process for a while, as a machine too busy to run
    // it does (SIGSTOP), and lets it go on (SIGCONT).
    void freeze() { sendSignal(SIGSTOP); }
    void thaw() { sendSignal(SIGCONT); }

    // Ends the short-latency listener of `sink`: from then on the sink
    // renders as far ahead as its players ask, as a desktop's speakers do
    // for a player with a long buffer.
    void leaveStepsToPlayers(const QString &sink)
    {
        const QString name = sink + QStringLiteral("-listener");
        for (auto &player : m_players) {
            if (player->property("stream").toString() == name) {
                player->kill();
                player->waitForFinished(5000);
            }
        }
    }

    // Plays `seconds` of a `frequency` Hz tone into the null sink (or the
    // steady microphone's), with the sound server's default buffer of about
    // two seconds, as most desktop players do, or with `latencyMs`; returns
    // once the sound server plays it. The player reads the tone from a
    // file, so it never waits for this process's event loop to hand it more
    // (a busy test would leave gaps).
    void playTone(double frequency, double seconds, const QString &sink = QStringLiteral("veltrim_null"),
                  std::optional<int> latencyMs = std::nullopt)
    {
        const int frames = int(seconds * 48000);
        QByteArray data(frames * 8, Qt::Uninitialized);
        auto *samples = reinterpret_cast<float *>(data.data());
        for (int i = 0; i < frames; ++i)
            samples[2 * i] = samples[2 * i + 1] = float(0.5 * std::sin(2 * M_PI * frequency * i / 48000.0));
        const QString name = QStringLiteral("veltrim-tone-%1").arg(m_players.size());
        QFile tone(m_dir.filePath(name + QStringLiteral(".raw")));
        ASSERT_TRUE(tone.open(QIODevice::WriteOnly) && tone.write(data) == data.size());
        tone.close();
        QStringList arguments{QStringLiteral("--playback"), QStringLiteral("--device=") + sink};
        if (latencyMs)
            arguments << QStringLiteral("--latency-msec=%1").arg(*latencyMs);
        startStream(name, QStringLiteral("sink-inputs"), arguments << tone.fileName());
    }

private:
    void sendSignal(int number)
    {
        if (m_process.state() != QProcess::NotRunning)
            EXPECT_EQ(::kill(pid_t(m_process.processId()), number), 0);
    }

    // Starts pacat with `args` as the stream `name` and waits until the
    // server lists it among `kind` ("sink-inputs", "source-outputs").
    void startStream(const QString &name, const QString &kind, const QStringList &args)
    {
        auto stream = std::make_unique<QProcess>();
        stream->setProcessEnvironment(environment());
        stream->setStandardOutputFile(QProcess::nullDevice());
        stream->start(QStringLiteral("pacat"),
                      QStringList{QStringLiteral("--server=") + server(), QStringLiteral("--format=float32le"),
                                  QStringLiteral("--rate=48000"), QStringLiteral("--channels=2"),
                                  QStringLiteral("--raw"), QStringLiteral("--stream-name=") + name} +
                          args);
        ASSERT_TRUE(stream->waitForStarted(10000));
        stream->setProperty("stream", name);
        m_players.push_back(std::move(stream));
        bool listed = false;
        for (int i = 0; i < 600 && !listed; ++i) {
            QProcess list;
            list.setProcessEnvironment(environment());
            list.start(QStringLiteral("pactl"), {QStringLiteral("--server=") + server(), QStringLiteral("list"), kind});
            listed = list.waitForFinished(10000) && list.readAllStandardOutput().contains(name.toUtf8());
            if (!listed)
                QThread::msleep(50);
        }
        ASSERT_TRUE(listed) << name.toStdString() << " did not start";
    }

    // A null sink renders ahead by the shortest latency its streams and its
    // monitor's ask for, and looks again only when that has passed: with a
    // player's usual two seconds, a monitor connected later (the recorder's
    // system sound, the steady microphone) would get its first sound up to
    // two seconds after it began. A listener that asks for a short latency
    // from the start keeps the sink's steps short; a recording stream never
    // runs dry, whatever the load. The sink's first step, taken before the
    // listener came (and again after a module is loaded), lasts about two
    // seconds, and a stream of its monitor gets nothing before it has
    // passed: the server is ready once a new stream of the monitor hears
    // from it at once, as one that has been running does.
    void keepSinkSteps(const QString &sink)
    {
        const QString monitor = QStringLiteral("--device=") + sink + QStringLiteral(".monitor");
        startStream(sink + QStringLiteral("-listener"), QStringLiteral("source-outputs"),
                    {QStringLiteral("--record"), monitor, QStringLiteral("--latency-msec=20")});
        QProcess probe;
        probe.setProcessEnvironment(environment());
        probe.start(QStringLiteral("parecord"), {QStringLiteral("--server=") + server(), monitor,
                                                 QStringLiteral("--raw"), QStringLiteral("--latency-msec=20")});
        EXPECT_TRUE(probe.waitForStarted(10000) && probe.waitForReadyRead(10000))
            << sink.toStdString() << "'s monitor delivers nothing";
        probe.kill();
        probe.waitForFinished(5000);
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

#pragma once

// The Record page's microphone test: "Test microphone" opens the chosen
// microphone, a meter shows its level ten times a second and a status line
// says whether input arrives. What the page shows is held here; the page
// copies it into its button, level meter and status line on `changed`.
//
//   MicrophoneTest test;                                   // real monitors, the uptime clock
//   test.changed = [&] {
//       button->setText(test.buttonTitle());
//       meter->setValue(test.level());
//       status->setVisible(test.statusVisible());
//       status->setText(test.statusText());
//   };
//   test.toggle(targets.selectedMicrophoneID(), recorder.phase() == DemoRecorder::Phase::idle);
//   ...
//   test.stop();                                           // page change, start of a recording, …
//   request.microphoneCleanup = test.stopTask();           // the recorder opens the microphone after it
//
// The test and a recording never hold the microphone together: stopping
// the test leaves stopTask(), which finishes once the monitor has let the
// microphone go; the next test waits for it, and a recording is handed it.
// A reading older than 0.75 s counts as no input, so a microphone that
// stops delivering shows "Waiting for microphone input…" with the meter at
// −60 within 0.75 s; the test does not stop by itself.

#include "recording/MicrophoneLevelMonitor.h"

#include <QFuture>
#include <QString>

#include <functional>
#include <memory>
#include <optional>

namespace veltrim {

class MicrophoneTest
{
public:
    // A repeating timer; destroying it stops it.
    class Timer
    {
    public:
        virtual ~Timer() = default;
    };
    using MakeMonitor = std::function<std::shared_ptr<MicrophoneLevelSource>()>;
    using StartTimer = std::function<std::unique_ptr<Timer>(double seconds, std::function<void()> tick)>;

    static constexpr double meterInterval = 0.1;
    static constexpr double freshness = 0.75;
    static constexpr double silentLevel = -60;

    // Defaults: MicrophoneLevelMonitor on the user's sound server, the
    // system-uptime clock and a main-thread timer.
    explicit MicrophoneTest(MakeMonitor makeMonitor = {}, std::function<double()> now = {}, StartTimer startTimer = {});
    ~MicrophoneTest();
    MicrophoneTest(const MicrophoneTest &) = delete;
    MicrophoneTest &operator=(const MicrophoneTest &) = delete;

    // Something the page shows changed.
    std::function<void()> changed;

    // The test button: stops a running test; otherwise, while the recorder
    // is idle, starts one on the microphone (none: the default one).
    void toggle(const std::optional<QString> &microphoneID, bool recorderIdle);
    // Ends a running or starting test; safe when none runs.
    void stop();
    // One meter tick (the timer's; tests call it directly).
    void tick();

    bool running() const { return m_monitor != nullptr; }
    // The release of the last stopped monitor; finished when there is none.
    QFuture<void> stopTask() const { return m_stopTask; }

    QString buttonTitle() const;
    double level() const { return m_level; }
    bool statusVisible() const { return m_statusVisible; }
    QString statusText() const { return m_statusText; }

private:
    void begin(quint64 generation, const std::optional<QString> &microphoneID);
    void started(quint64 generation, const std::shared_ptr<MicrophoneLevelSource> &monitor, const Result<void> &result);
    void notify();

    MakeMonitor m_makeMonitor;
    std::function<double()> m_now;
    StartTimer m_startTimer;

    std::shared_ptr<MicrophoneLevelSource> m_monitor;
    std::unique_ptr<Timer> m_timer;
    QFuture<void> m_stopTask;
    quint64 m_generation = 0;
    // Alive as long as the test: late answers check it before touching it.
    std::shared_ptr<bool> m_alive = std::make_shared<bool>(true);

    double m_level = silentLevel;
    bool m_statusVisible = false;
    QString m_statusText;
};

} // namespace veltrim

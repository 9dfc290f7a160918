/*
 * Runs the test's steps. toggle() makes a monitor and calls begin() once the last stopped monitor
 * has let go. started() then either starts the meter timer or stops and shows the error. tick()
 * turns the latest reading into the meter level and status text. Each asynchronous answer carries
 * the generation it began under and is dropped once stop() or a newer toggle has moved the counter
 * on. m_alive drops answers that arrive after destruction. Each change to what the page shows ends
 * in notify().
 */
#include "recording/MicrophoneTest.h"

#include "common/AppLanguage.h"
#include "platform/core/Clock.h"

#include <QCoreApplication>
#include <QTimer>

#include <algorithm>

namespace veltrim {

namespace {

// Started at once with an interval of seconds·1000 ms, truncated: 0.1 gives 100 ms. Destroying it
// stops the QTimer, as the Timer contract requires.
class MainThreadTimer : public MicrophoneTest::Timer
{
public:
    MainThreadTimer(double seconds, std::function<void()> tick)
    {
        m_timer.setInterval(int(seconds * 1000));
        QObject::connect(&m_timer, &QTimer::timeout, std::move(tick));
        m_timer.start();
    }

private:
    QTimer m_timer;
};

} // namespace

// An empty argument means the default: real monitors, the uptime clock, a main-thread timer.
MicrophoneTest::MicrophoneTest(MakeMonitor makeMonitor, std::function<double()> now, StartTimer startTimer)
    : m_makeMonitor(std::move(makeMonitor))
    , m_now(std::move(now))
    , m_startTimer(std::move(startTimer))
{
    if (!m_makeMonitor)
        m_makeMonitor = [] { return MicrophoneLevelMonitor::create(); };
    if (!m_now)
        m_now = &Clock::systemUptime;
    if (!m_startTimer)
        m_startTimer = [](double seconds, std::function<void()> tick) -> std::unique_ptr<Timer> {
            return std::make_unique<MainThreadTimer>(seconds, std::move(tick));
        };
}

MicrophoneTest::~MicrophoneTest()
{
    *m_alive = false;
    // The monitor's release still runs on the level thread after the test is gone; nothing keeps
    // its future.
    if (m_monitor)
        m_monitor->stop();
}

QString MicrophoneTest::buttonTitle() const
{
    return running() ? AppLanguage::text("Stop microphone test") : AppLanguage::text("Test microphone");
}

void MicrophoneTest::toggle(const std::optional<QString> &microphoneID, bool recorderIdle)
{
    if (running()) {
        stop();
        return;
    }
    if (!recorderIdle)
        return;
    // Read before anything changes: only stop() sets m_stopTask, so this is the release of the
    // previous monitor.
    const QFuture<void> previous = m_stopTask;
    const quint64 generation = ++m_generation;
    m_monitor = m_makeMonitor();
    m_statusText = AppLanguage::text("Waiting for microphone input…");
    m_statusVisible = true;
    notify();

    // The previous test's monitor lets the microphone go first.
    if (!previous.isValid() || previous.isFinished()) {
        // An invalid future (nothing stopped yet) or a finished one means the microphone is
        // already free.
        begin(generation, microphoneID);
        return;
    }
    std::weak_ptr<bool> alive = m_alive;
    // Runs on the main thread's event loop after the release finishes. alive.lock() skips it if
    // the test was destroyed meanwhile.
    QFuture<void>(previous).then(QCoreApplication::instance(), [this, alive, generation, microphoneID] {
        if (alive.lock())
            begin(generation, microphoneID);
    });
}

void MicrophoneTest::begin(quint64 generation, const std::optional<QString> &microphoneID)
{
    // Example: toggle starts generation 1 and waits; stop moves it to 2; a new toggle makes 3. The
    // waiting generation-1 call finds 1 ≠ 3 and returns.
    if (generation != m_generation || !m_monitor)
        return; // stopped meanwhile
    std::shared_ptr<MicrophoneLevelSource> monitor = m_monitor;
    std::weak_ptr<bool> alive = m_alive;
    // The monitor is captured so that started() can check it is still the current one.
    monitor->start(microphoneID, [this, alive, generation, monitor](Result<void> result) {
        if (alive.lock())
            started(generation, monitor, result);
    });
}

void MicrophoneTest::started(quint64 generation, const std::shared_ptr<MicrophoneLevelSource> &monitor,
                             const Result<void> &result)
{
    // The generation check drops answers after a stop or restart. The monitor check drops answers
    // from a monitor that is no longer current.
    if (generation != m_generation || m_monitor != monitor)
        return;
    if (result) {
        m_timer = m_startTimer(meterInterval, [this] { tick(); });
        return;
    }
    // stop() hides the status and sets the button back to "Test microphone"; the error text is
    // then shown again after it, so the failure stays on screen.
    stop();
    m_statusText = result.error().message;
    m_statusVisible = true;
    notify();
}

void MicrophoneTest::tick()
{
    bool arriving = false;
    double level = silentLevel;
    if (m_monitor) {
        if (const std::optional<MicrophoneLevelSource::Reading> reading = m_monitor->reading()) {
            // Example: a reading stored at 10.0 and read at 10.8 is 0.8 s old, which is not under
            // 0.75, so the meter drops to −60 and the waiting text returns.
            if (m_now() - reading->time < freshness) {
                arriving = true;
                level = reading->decibels;
            }
        }
    }
    // −75 dBFS shows as −60, and anything above 0 shows as 0.
    m_level = std::clamp(level, silentLevel, 0.0);
    m_statusText = arriving ? AppLanguage::text("Speak to check the input level.")
                            : AppLanguage::text("Waiting for microphone input…");
    notify();
}

void MicrophoneTest::stop()
{
    // Moving the generation on drops any begin() or started() still in flight.
    ++m_generation;
    m_timer.reset();
    if (m_monitor) {
        m_stopTask = m_monitor->stop();
        m_monitor.reset();
    }
    m_level = silentLevel;
    m_statusVisible = false;
    notify();
}

void MicrophoneTest::notify()
{
    // Called through a copy, so the callback may reassign `changed` while it runs.
    if (std::function<void()> callback = changed)
        callback();
}

} // namespace veltrim

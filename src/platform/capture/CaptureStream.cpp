/*
 * Paces a compositor's frames: its changed signal arms a single-shot timer for whatever remains of
 * the minimum interval since the last compose, and the timeout composes and hands a non-empty
 * change to the consumer. start() delivers at once, and stop() halts the timer and turns any later
 * timeout into a no-op.
 */
#include "platform/capture/CaptureStream.h"

#include <cmath>

namespace veltrim::capture {

// The interval is kept in whole milliseconds, rounded and clamped at zero: 1/60 s becomes 17 ms.
CaptureStream::CaptureStream(std::unique_ptr<SceneCompositor> compositor, double minimumFrameInterval,
                             Consumer consumer, QObject *parent)
    : QObject(parent)
    , m_compositor(std::move(compositor))
    , m_intervalMs(std::max(0, int(std::lround(minimumFrameInterval * 1000.0))))
    , m_consumer(std::move(consumer))
{
    m_timer.setSingleShot(true);
    m_timer.setTimerType(Qt::PreciseTimer);
    connect(&m_timer, &QTimer::timeout, this, &CaptureStream::deliver);
    connect(m_compositor.get(), &SceneCompositor::changed, this, &CaptureStream::schedule);
}

CaptureStream::~CaptureStream() = default;

Result<void> CaptureStream::start()
{
    if (!m_compositor->isValid())
        return m_compositor->status();
    m_running = true;
    // A change already pending keeps the armed timer; the next compose picks it up with everything
    // else.
    deliver();
    return {};
}

void CaptureStream::stop()
{
    m_running = false;
    m_timer.stop();
}

void CaptureStream::schedule()
{
    if (!m_running || m_timer.isActive())
        return;
    // Before the first frame the elapsed time counts as a full interval, so the timer fires at
    // once.
    const qint64 elapsed = m_sinceFrame.isValid() ? m_sinceFrame.elapsed() : m_intervalMs;
    m_timer.start(int(std::max<qint64>(0, m_intervalMs - elapsed)));
}

void CaptureStream::deliver()
{
    if (!m_running)
        return;
    const QRegion changed = m_compositor->compose();
    // The clock restarts even when nothing changed, so an empty compose also holds back the next
    // one.
    m_sinceFrame.start();
    if (changed.isEmpty())
        return;
    ++m_frames;
    if (m_consumer)
        m_consumer(*m_compositor, changed);
}

} // namespace veltrim::capture

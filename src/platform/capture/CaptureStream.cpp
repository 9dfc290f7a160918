#include "platform/capture/CaptureStream.h"

#include <cmath>

namespace veltrim::capture {

CaptureStream::CaptureStream(std::unique_ptr<SceneCompositor> compositor, double minimumFrameInterval,
                             Consumer consumer, QObject *parent)
    : QObject(parent)
    , compositor_(std::move(compositor))
    , intervalMs_(std::max(0, int(std::lround(minimumFrameInterval * 1000.0))))
    , consumer_(std::move(consumer))
{
    timer_.setSingleShot(true);
    timer_.setTimerType(Qt::PreciseTimer);
    connect(&timer_, &QTimer::timeout, this, &CaptureStream::deliver);
    connect(compositor_.get(), &SceneCompositor::changed, this, &CaptureStream::schedule);
}

CaptureStream::~CaptureStream() = default;

Result<void> CaptureStream::start()
{
    if (!compositor_->isValid())
        return compositor_->status();
    running_ = true;
    deliver();
    return {};
}

void CaptureStream::stop()
{
    running_ = false;
    timer_.stop();
}

void CaptureStream::schedule()
{
    if (!running_ || timer_.isActive())
        return;
    const qint64 elapsed = sinceFrame_.isValid() ? sinceFrame_.elapsed() : intervalMs_;
    timer_.start(int(std::max<qint64>(0, intervalMs_ - elapsed)));
}

void CaptureStream::deliver()
{
    if (!running_)
        return;
    const QRegion changed = compositor_->compose();
    sinceFrame_.start();
    if (changed.isEmpty())
        return;
    ++frames_;
    if (consumer_)
        consumer_(*compositor_, changed);
}

} // namespace veltrim::capture

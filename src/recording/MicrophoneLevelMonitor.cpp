/*
 * Wraps a PulseSourceReader for the microphone test. start() hands the reader three callbacks: the
 * block callback turns each block into the loudest channel's level and stores it with the clock's
 * time, and the started and failed callbacks share one answer path that lets only the first answer
 * through and posts it to the main thread. reading() copies the stored value out under the same
 * mutex. stop() runs on a pool of one thread and keeps the monitor alive through its own shared
 * pointer until the reader has stopped and the reading is cleared.
 */
#include "recording/MicrophoneLevelMonitor.h"

#include "common/AppLanguage.h"
#include "recording/RecordingLog.h"

#include <QCoreApplication>
#include <QPromise>
#include <QThreadPool>

#include <atomic>
#include <cmath>
#include <vector>

namespace veltrim {

namespace {

// The one level thread: the stop steps of all monitors, one at a time.
QThreadPool &levelThread()
{
    // Built once and never deleted, so the pool outlives every monitor. With one thread, a second
    // monitor's stop waits until the first one's has run.
    static QThreadPool *pool = [] {
        auto *p = new QThreadPool;
        p->setMaxThreadCount(1);
        p->setObjectName(QStringLiteral("veltrim-microphone-level"));
        return p;
    }();
    return *pool;
}

// The microphone's errors: domain "VeltrimMicrophone", code 1, the text
// already looked up.
Error microphoneError(const QString &text)
{
    return Error{QStringLiteral("VeltrimMicrophone"), 1, text};
}

} // namespace

std::shared_ptr<MicrophoneLevelMonitor> MicrophoneLevelMonitor::create(const QString &server,
                                                                       std::function<double()> clock)
{
    // The constructor is private, so make_shared cannot reach it. A shared_ptr is required because
    // start() and stop() call weak_from_this() and shared_from_this().
    return std::shared_ptr<MicrophoneLevelMonitor>(new MicrophoneLevelMonitor(server, std::move(clock)));
}

MicrophoneLevelMonitor::MicrophoneLevelMonitor(const QString &server, std::function<double()> clock)
    : m_reader(server)
    , m_clock(std::move(clock))
{}

MicrophoneLevelMonitor::~MicrophoneLevelMonitor()
{
    // A monitor that was never stopped still lets its reader go here, on whichever thread drops
    // the last reference.
    m_reader.stop();
}

// Three reader codes get their own text; any other code gets the general text. Every result
// carries the microphone domain and code 1, so callers can tell them apart only by their text.
Error MicrophoneLevelMonitor::failure(const Error &readerError)
{
    // clang-format off
    switch (readerError.code) {
    case PulseSourceReader::serverNotRunning:
        return microphoneError(AppLanguage::text("Sound cannot be recorded because the sound server is not running."));
    case PulseSourceReader::sourceUnavailable:
        return microphoneError(AppLanguage::text("The selected microphone is unavailable. Check its connection and select it again."));
    case PulseSourceReader::accessDenied:
        return microphoneError(AppLanguage::text("Microphone access is not allowed. Allow Veltrim to use the microphone in your system's privacy settings."));
    default:
        break;
    }
    return microphoneError(AppLanguage::text("Could not start the microphone test."));
    // clang-format on
}

// Mean square per channel, then 10·log10. A channel whose samples are all 0.5 has a mean square of
// 0.25, which gives about −6.02 dBFS; a channel at ±1 gives 0 dB.
std::optional<double> MicrophoneLevelMonitor::loudestChannel(const float *samples, size_t frames, int channels)
{
    if (!samples || frames == 0 || channels <= 0)
        return std::nullopt;
    std::vector<double> power(size_t(channels), 0.0);
    for (size_t frame = 0; frame < frames; ++frame)
        for (int c = 0; c < channels; ++c) {
            // Interleaved: with 2 channels, frame 3's second sample is at index 3·2+1 = 7.
            const double v = samples[frame * size_t(channels) + size_t(c)];
            power[size_t(c)] += v * v;
        }
    // Stays empty when every channel is silent or NaN. The caller then stores nothing, so the
    // previous reading stands.
    std::optional<double> loudest;
    for (double sum : power) {
        const double decibels = 10.0 * std::log10(sum / double(frames));
        if (!std::isfinite(decibels))
            continue; // silence (−∞) or a broken sample (NaN)
        if (!loudest || decibels > *loudest)
            loudest = decibels;
    }
    return loudest;
}

void MicrophoneLevelMonitor::store(double decibels)
{
    // The clock is read before the lock is taken, so the mutex covers only the two-number copy.
    const double now = m_clock();
    std::lock_guard lock(m_mutex);
    m_reading = Reading{decibels, now};
}

std::optional<MicrophoneLevelSource::Reading> MicrophoneLevelMonitor::reading() const
{
    std::lock_guard lock(m_mutex);
    return m_reading;
}

void MicrophoneLevelMonitor::start(const std::optional<QString> &deviceID, std::function<void(Result<void>)> done)
{
    // The answer comes once, on the main thread, and only while the monitor
    // exists.
    auto answered = std::make_shared<std::atomic<bool>>(false);
    std::weak_ptr<MicrophoneLevelMonitor> weak = weak_from_this();
    // exchange() returns the old value, so only the first of started or failed gets past it,
    // whichever thread calls it.
    auto answer = [answered, weak, done](Result<void> result) {
        if (answered->exchange(true))
            return;
        // Queued to the application object's thread. weak.lock() runs at delivery time and drops
        // the answer if the monitor was destroyed while the answer was in the queue.
        QMetaObject::invokeMethod(
            QCoreApplication::instance(),
            [weak, done, result] {
                if (weak.lock() && done)
                    done(result);
            },
            Qt::QueuedConnection);
    };
    // The block callback holds a raw pointer, which is valid only while the reader runs; stop()
    // and the destructor both stop the reader.
    MicrophoneLevelMonitor *self = this;
    m_reader.start(deviceID,
                   {
                       .started = [answer] { answer(Result<void>()); },
                       .block =
                           [self](const float *samples, size_t frames, int channels) {
                               if (const std::optional<double> level = loudestChannel(samples, frames, channels))
                                   self->store(*level);
                           },
                       .failed =
                           [answer](const Error &error) {
                               qCDebug(lcRecording) << "microphone test:" << error.message;
                               answer(failure(error));
                           },
                   });
}

QFuture<void> MicrophoneLevelMonitor::stop()
{
    auto promise = std::make_shared<QPromise<void>>();
    QFuture<void> future = promise->future();
    promise->start();
    // The task holds a strong reference, so the monitor and its reader live until the stop has run
    // even if the caller drops its pointer. The destructor may then run on the level thread.
    std::shared_ptr<MicrophoneLevelMonitor> self = shared_from_this();
    levelThread().start([self, promise] {
        self->m_reader.stop();
        {
            std::lock_guard lock(self->m_mutex);
            // Cleared so that a later reading() reports no input instead of the last level.
            self->m_reading.reset();
        }
        // Finished only after the reader has stopped, so anyone waiting on the future opens the
        // microphone after it has been let go.
        promise->finish();
    });
    return future;
}

} // namespace veltrim

#pragma once

// The microphone's input level for the Record page's microphone test.
//
//   auto monitor = MicrophoneLevelMonitor::create();           // the user's sound server
//   monitor->start(sourceName, [](Result<void> r) { ... });    // on the main thread
//   std::optional<MicrophoneLevelSource::Reading> r = monitor->reading();  // any thread
//   QFuture<void> released = monitor->stop();                   // done once the source is let go
//
// The microphone is read through PulseAudio on its own thread; the level
// of each block is worked out here, channel by channel, as the RMS power in
// dB relative to full scale, and the loudest finite channel is kept with
// the system-uptime time it arrived, behind a mutex that is held only to
// copy two numbers. A silent (all zero) channel has no finite level and is
// left out; a block without any finite level changes nothing.
//
// Stopping runs on the one shared level thread, so stops of successive
// monitors happen one after another, and the future it returns lets the
// next test or a recording open the microphone only once this monitor has
// let it go.

#include "platform/core/Clock.h"
#include "platform/core/Result.h"
#include "platform/pulse/PulseSourceReader.h"

#include <QFuture>
#include <QString>

#include <functional>
#include <memory>
#include <mutex>
#include <optional>

namespace veltrim {

// What the microphone test needs of a level monitor (a fake in tests).
class MicrophoneLevelSource
{
public:
    struct Reading {
        double decibels = -160; // the loudest channel, dBFS
        double time = 0;        // system uptime when it was stored
    };
    virtual ~MicrophoneLevelSource() = default;
    // Opens the microphone (none: the default one); `done` on the main
    // thread with the failure's text (looked up) when it could not.
    virtual void start(const std::optional<QString> &deviceID, std::function<void(Result<void>)> done) = 0;
    // Lets the microphone go; the future finishes once it has.
    virtual QFuture<void> stop() = 0;
    virtual std::optional<Reading> reading() const = 0;
};

class MicrophoneLevelMonitor
    : public MicrophoneLevelSource
    , public std::enable_shared_from_this<MicrophoneLevelMonitor>
{
public:
    // `server`: a PulseAudio server address; empty: the user's own server.
    static std::shared_ptr<MicrophoneLevelMonitor> create(const QString &server = {},
                                                          std::function<double()> clock = &Clock::systemUptime);
    ~MicrophoneLevelMonitor() override;

    void start(const std::optional<QString> &deviceID, std::function<void(Result<void>)> done) override;
    QFuture<void> stop() override;
    std::optional<Reading> reading() const override;

    // The level of one block of interleaved samples: the loudest channel's
    // RMS power in dBFS, none when no channel has a finite level.
    static std::optional<double> loudestChannel(const float *samples, size_t frames, int channels);

    // The failure texts (looked up) for the reader's failures.
    static Error failure(const Error &readerError);

private:
    MicrophoneLevelMonitor(const QString &server, std::function<double()> clock);
    void store(double decibels);

    PulseSourceReader m_reader;
    std::function<double()> m_clock;
    mutable std::mutex m_mutex;
    std::optional<Reading> m_reading;
};

} // namespace veltrim

#pragma once

// Lays the sound of one or more capture streams (the microphone, the system
// sound) on one timeline by the monotonic clock and mixes them into one
// stereo track.
//
//   RecordingSoundMixer mixer(2, origin);            // origin: uptime of sample 0
//   mixer.add(0, samples, frames, capturedUntil);    // from each stream, as it arrives
//   std::vector<float> mixed = mixer.take(now);      // what is ready, interleaved L R L R …
//   mixed = mixer.takeAll(stopTime);                 // the rest, up to the end
//
// Why by the clock and not by counting samples: a stream that stops
// delivering for a while (a busy server, a device that stalls) must leave
// silence of that length, and a device whose clock runs a little fast or
// slow must not drift away from the picture over an hour; so every block is
// placed where the clock says it was captured whenever that is further than
// `resyncAfter` from where counting would put it. The mixed track is handed
// out only as far as every stream has delivered, except that a stream that
// is further behind the clock than it usually is counts as silent there: so
// the file always grows with the capture and lasts as long as it, whatever
// a stream does.
//
// How long to wait for a stream is learnt from the stream: a microphone
// delivers every few hundredths of a second, but some sources (virtual ones
// among them) deliver two seconds at a time, and their sound must not be
// dropped as late. Each stream is waited for as long as its blocks took to
// arrive over the last `delayMemory` seconds, plus `waitMargin`, within
// [`minimumWait`, `maximumWait`]; a stream that has not yet delivered for
// `maximumWait` seconds (its pattern unknown) is waited for `maximumWait`.
//
// Not thread-safe: the caller serialises add() and take().

#include <cstddef>
#include <deque>
#include <limits>
#include <utility>
#include <cstdint>
#include <vector>

namespace veltrim {

class RecordingSoundMixer
{
public:
    static constexpr int rate = 48000;
    static constexpr int channels = 2;
    // A block further than this from its counted place is moved to its
    // clock place (seconds).
    static constexpr double resyncAfter = 0.1;
    // Bounds of the wait for a stream, and what is added to its delays
    // (seconds).
    static constexpr double minimumWait = 0.3;
    static constexpr double maximumWait = 3.0;
    static constexpr double waitMargin = 0.1;
    static constexpr double delayMemory = 10.0;

    RecordingSoundMixer(int streams, double origin);

    double origin() const { return m_origin; }
    // Frames (one sample per channel) handed out so far.
    int64_t position() const { return m_position; }

    // `frames` interleaved stereo frames of `stream` (none: a hole, taken as
    // silence) whose last one was captured just before `capturedUntil` and
    // which arrived at `arrivedAt` (system-uptime seconds).
    void add(int stream, const float *samples, size_t frames, double capturedUntil, double arrivedAt);

    // The mixed frames from position() up to what every stream has
    // delivered, or up to its wait before `now` where a stream lags, and
    // never beyond `end`.
    std::vector<float> take(double now, double end = std::numeric_limits<double>::infinity());
    // Whether every stream has delivered up to `end`, or is no longer
    // waited for at `now`.
    bool caughtUp(double end, double now) const;
    // How long `stream` is waited for now (seconds).
    double wait(int stream) const;
    // The mixed frames from position() up to `end`, silence where nothing
    // arrived.
    std::vector<float> takeAll(double end);

private:
    struct Stream {
        bool started = false;
        // Timeline frame after the stream's last frame.
        int64_t placed = 0;
        // Frames from m_position on, interleaved; shorter than placed −
        // m_position where nothing arrived yet.
        std::vector<float> pending;
        // (arrival time, how long the block's first frame took to arrive)
        // over the last delayMemory seconds.
        std::deque<std::pair<double, double>> delays;
        double firstArrival = 0;
    };

    int64_t frameAt(double time) const;
    std::vector<float> mixUpTo(int64_t end);

    double m_origin;
    int64_t m_position = 0;
    std::vector<Stream> m_streams;
};

} // namespace veltrim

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
// Why by the clock and not by counting samples: a stream that skips a
// stretch (a device that overran while the machine was too busy to read it)
// must leave silence of that length, and a device whose clock runs a little
// fast or slow must not drift away from the picture over an hour; so every
// block is placed where the clock says it was captured whenever that is
// further than `resyncAfter` from where counting would put it.
//
// Sound that arrives late is placed at its time all the same: the mixed
// track is handed out only as far as every stream has delivered, so a stream
// that lags (a sound server that stalls, a machine too busy to read the
// sound in time, a source that delivers two seconds at a time) holds the mix
// back rather than losing its sound. Only sound that never arrives becomes
// silence: a stream that has delivered nothing for a stretch `lostAfter`
// seconds old counts as silent there, so the file still grows, and lasts as
// long as the capture, when a device stops without saying so. The sound
// server keeps about ten seconds of a stream's sound while it is not read
// (its default buffer of 4 MB), and a device its own buffer of about two
// seconds while the server stalls; five seconds keeps everything that can
// still come, well within the time a stop waits for its segment.
//
// Not thread-safe: the caller serialises add() and take().

#include <cstddef>
#include <cstdint>
#include <limits>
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
    // Sound this many seconds late is taken as lost.
    static constexpr double lostAfter = 5.0;

    RecordingSoundMixer(int streams, double origin);

    double origin() const { return m_origin; }
    // Frames (one sample per channel) handed out or skipped so far.
    int64_t position() const { return m_position; }
    // The uptime of position().
    double positionTime() const { return m_origin + double(m_position) / rate; }

    // `frames` interleaved stereo frames of `stream` (none: a hole, taken as
    // silence) whose last one was captured just before `capturedUntil`
    // (system-uptime seconds).
    void add(int stream, const float *samples, size_t frames, double capturedUntil);

    // The mixed frames from position() up to what every stream has
    // delivered, or, for a stream that delivered nothing for longer, up to
    // `lostAfter` before `now`; never beyond `end`.
    std::vector<float> take(double now, double end = std::numeric_limits<double>::infinity());
    // Whether every stream has delivered up to `end`, or what it still owes
    // is lost by `now`.
    bool caughtUp(double end, double now) const;
    // The mixed frames from position() up to `end`, silence where nothing
    // arrived.
    std::vector<float> takeAll(double end);
    // Drops what lies before `time`: the mix is handed out from there.
    void skipTo(double time);

private:
    struct Stream {
        bool started = false;
        // Timeline frame after the stream's last frame.
        int64_t placed = 0;
        // Frames from m_position on, interleaved; shorter than placed −
        // m_position where nothing arrived yet.
        std::vector<float> pending;
    };

    int64_t frameAt(double time) const;
    std::vector<float> mixUpTo(int64_t end);

    double m_origin;
    int64_t m_position = 0;
    std::vector<Stream> m_streams;
};

} // namespace veltrim

#pragma once

// The live sound of one recording: the microphone and, when asked, the
// system sound, captured from PulseAudio from start() until the source is
// destroyed, through every pause, for the sound files that read it in turn
// (one per segment, RecordingSoundWriter).
//
//   auto source = std::make_shared<RecordingSoundSource>(settings);
//   source->start();                                  // as the recording is set up
//   ...
//   source->complete();                               // once every stream has delivered
//   auto reader = source->read(Clock::systemUptime()); // a segment's sound begins now,
//                                                     // or once every stream delivers
//   auto reader = source->read(tick, Begin::at);      // a segment's sound begins at `tick`
//   reader->begins();                                 // once known: the uptime of its first sound
//   reader->take(now, stopTime);                      // the mixed sound that is ready
//   reader->takeAll(stopTime);                        // the rest, up to the end
//
// Why one capture for the whole recording: a program that plays with a long
// buffer (two seconds is the sound server's default, and many desktop
// players keep it) has its sound mixed for the speakers that far ahead, and
// the system sound (the monitor of the speakers) delivers it to a stream
// only from the moment that stream exists. A capture opened when a segment
// begins would lose that much of the system sound at the start and after
// every resume. Opened as the recording is set up (before its countdown),
// and kept open while it is paused, it holds the sound of every moment a
// segment records.
//
// A reader's sound begins at the moment it was asked for (the source keeps
// what arrived in the last half second, so sound of that moment that came
// before the reader is not missing). When the capture is younger than the
// longest buffer ahead of it, a reader that may begin later (Begin::
// whenComplete) begins at the first moment from which every stream has
// delivered, rather than with a stretch of the system sound missing; one
// that must begin at its moment (Begin::at: a segment whose picture begins
// there) has silence for a stream until its first sound.
//
// Thread-safe: the sound server's thread adds, the readers' threads take.
// A failure of the capture (the server or the device went away) is kept
// with its moment (failure()), where a sound file reading it ends.

#include "platform/core/Result.h"

#include <QString>

#include <memory>
#include <optional>
#include <utility>
#include <vector>

namespace veltrim {

class PulseSoundCapture;

class RecordingSoundSource
{
public:
    struct Settings {
        // A PulseAudio source name; none: the default source.
        std::optional<QString> microphone;
        bool systemSound = false;
        // A PulseAudio server address; empty: the user's own server.
        QString server;

        bool operator==(const Settings &) const = default;
    };

    class Reader;

    explicit RecordingSoundSource(Settings settings);
    // Ends the capture; readers keep what they took and get nothing more.
    ~RecordingSoundSource();
    RecordingSoundSource(const RecordingSoundSource &) = delete;
    RecordingSoundSource &operator=(const RecordingSoundSource &) = delete;

    const Settings &settings() const { return m_settings; }

    // Opens the capture; returns at once. A second call does nothing.
    void start();
    // The uptime from which every stream of the capture has delivered, once
    // they all have.
    std::optional<double> complete() const;
    // The failure of the capture and the uptime at which it came, if any.
    std::optional<std::pair<double, Error>> failure() const;

    enum class Begin { whenComplete, at };
    // A reader of the sound from the uptime `from` on.
    std::shared_ptr<Reader> read(double from, Begin begin = Begin::whenComplete);

private:
    struct Shared;
    struct ReaderState;
    Settings m_settings;
    std::shared_ptr<Shared> m_shared;
    std::unique_ptr<PulseSoundCapture> m_capture;
};

// One sound file's share of the source's sound, mixed into one stereo track
// (RecordingSoundMixer). Any thread.
class RecordingSoundSource::Reader
{
public:
    // The uptime of the reader's first sound: its moment (Begin::at), or,
    // once every stream of the capture has delivered, the later of its
    // moment and that one; none before.
    std::optional<double> begins();
    // The mixed sound (interleaved stereo at 48 kHz) from where the last
    // take ended up to what every stream has delivered; never beyond `end`.
    std::vector<float> take(double now, double end);
    // Whether every stream has delivered up to `end`, or what it owes is
    // lost by `now`.
    bool caughtUp(double end, double now) const;
    // The rest up to `end`, silence where nothing arrived.
    std::vector<float> takeAll(double end);

private:
    friend class RecordingSoundSource;
    Reader(std::shared_ptr<Shared> shared, std::shared_ptr<ReaderState> state);
    std::shared_ptr<Shared> m_shared;
    std::shared_ptr<ReaderState> m_state;
};

} // namespace veltrim

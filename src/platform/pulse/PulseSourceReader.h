#pragma once

// Reads one source of the sound server (a microphone) as blocks of float
// samples, on PulseAudio's own thread.
//
//   PulseSourceReader reader;                          // or PulseSourceReader(serverAddress)
//   reader.start(QStringLiteral("alsa_input.usb-…"), {   // none: the default source
//       .started = [] { ... },
//       .block = [](const float *samples, size_t frames, int channels) { ... },
//       .failed = [](const Error &e) { ... e.code: PulseSourceReader::sourceUnavailable … },
//   });
//   reader.stop();                                     // no callback runs after it returns
//
// start() returns at once; every callback runs on PulseAudio's thread and
// must not block. Samples are interleaved, in the source's own channel
// count, in blocks of about 20 ms (asked for; PulseAudio's default would be
// seconds). A source that is only the monitor of an output does not count
// as a microphone when the default source is asked for. `failed` comes at
// most once; a source that stops delivering (suspended, unplugged) simply
// sends no more blocks.

#include "platform/core/Result.h"

#include <QString>

#include <functional>
#include <memory>
#include <optional>

namespace veltrim {

class PulseSourceReader
{
public:
    // Error codes (domain "PulseAudio"); messages are the server's words.
    enum Code {
        serverNotRunning = 1,  // no server to connect to
        sourceUnavailable = 2, // no such source, or no microphone at all
        accessDenied = 3,      // the server (or a sandbox) refuses
        streamFailed = 4,      // anything else
    };

    struct Callbacks {
        std::function<void()> started;
        std::function<void(const float *samples, size_t frames, int channels)> block;
        std::function<void(const Error &)> failed;
    };

    explicit PulseSourceReader(const QString &server = {});
    ~PulseSourceReader();
    PulseSourceReader(const PulseSourceReader &) = delete;
    PulseSourceReader &operator=(const PulseSourceReader &) = delete;

    void start(const std::optional<QString> &source, Callbacks callbacks);
    // Ends the reading and PulseAudio's thread; waits for that thread.
    void stop();

private:
    struct State;
    std::unique_ptr<State> m_state;
};

} // namespace veltrim

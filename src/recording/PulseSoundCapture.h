#pragma once

// Records sound from PulseAudio (which also serves PipeWire desktops): the
// chosen microphone (a source name) or the default source, and, when asked,
// the system sound (the monitor of the default sink), each as blocks of
// 48 kHz stereo float frames stamped with the system-uptime time at which
// their last frame was captured.
//
//   PulseSoundCapture capture;            // or PulseSoundCapture(serverAddress)
//   capture.start(std::nullopt, true, {
//       .ready = [](double at) { ... every stream records from about `at` ... },
//       .block = [](int stream, const float *frames, size_t count, double until) { ... },
//       .failed = [](const Error &e) { ... },
//   });
//   ...
//   capture.stop();                        // no callback runs after it returns
//
// Everything happens on PulseAudio's own thread, and so do the callbacks:
// start() returns at once. Stream 0 is the microphone, stream 1 the system
// sound. A server that is not running, a microphone that is not there (the
// default source of a machine without one is only the monitor of a sink),
// a server that goes away or a device that is removed while recording each
// end in `failed`, once.
//
// Blocks come every 20 ms (the fragment size asked for): larger fragments,
// PulseAudio's default, would make the file lag the capture by seconds.

#include "platform/core/Result.h"

#include <QString>

#include <functional>
#include <memory>
#include <optional>

namespace veltrim {

class PulseSoundCapture
{
public:
    struct Callbacks {
        std::function<void(double readyAt)> ready;
        std::function<void(int stream, const float *frames, size_t count, double capturedUntil)> block;
        std::function<void(const Error &)> failed;
    };

    // `server`: a PulseAudio server address; empty: the user's own server.
    explicit PulseSoundCapture(QString server = {});
    ~PulseSoundCapture();

    void start(const std::optional<QString> &microphone, bool systemSound, Callbacks callbacks);
    void stop();

    // Checks by the same rules as start() that the microphone can be
    // recorded now, without recording anything: `done` runs once, on
    // PulseAudio's thread, with no error when it can, else with the error
    // start() would report. Call instead of start(); stop() ends the check.
    void check(const std::optional<QString> &microphone, std::function<void(const std::optional<Error> &)> done);

    // The texts of the failures, looked up.
    static Error microphoneUnavailable();
    static Error serverNotRunning();
    static Error serverStopped();
    static Error noSoundOutput();
    static Error deviceGone();

private:
    struct State;
    std::unique_ptr<State> m_state;
};

} // namespace veltrim

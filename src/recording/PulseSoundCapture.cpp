/*
 * Records the microphone, and when asked also the default output's monitor, as 48 kHz stereo float
 * through a PulseAudio threaded main loop. start() creates the loop and the context; from then on
 * everything runs on PulseAudio's thread as a chain of callbacks. Context ready leads to server
 * info, then to sink info when system sound is wanted, then to source info, and finally to the
 * streams. The first failure anywhere reaches `failed` once. readable() hands each block to
 * `block` with a capture time from that stream's SoundCaptureClock. stop() detaches every callback
 * under the loop lock before tearing down.
 */
#include "recording/PulseSoundCapture.h"

#include "common/AppLanguage.h"
#include "platform/core/Clock.h"
#include "recording/RecordingLog.h"
#include "recording/RecordingSoundMixer.h"
#include "recording/SoundCaptureClock.h"

#include <pulse/pulseaudio.h>

#include <QByteArray>

#include <algorithm>
#include <vector>

namespace veltrim {

namespace {

constexpr int rate = 48000;
constexpr int channels = 2;
// 8 bytes per frame. At 48000 frames a second that is 384000 bytes a second, the rate each
// stream's clock is given.
constexpr size_t frameBytes = sizeof(float) * channels;

// Lets go of an operation; a call that could not even be queued (the
// connection is going away) returns none, and the context's state callback
// reports that.
void release(pa_operation *operation)
{
    if (operation)
        pa_operation_unref(operation);
}

} // namespace

// Kept behind a unique_ptr, so its address, given to PulseAudio as callback data, stays fixed.
struct PulseSoundCapture::State {
    QByteArray server;
    pa_threaded_mainloop *loop = nullptr;
    pa_context *context = nullptr;
    std::vector<pa_stream *> streams;
    // Counts streams that reached READY; `ready` fires when the count equals the number of
    // streams.
    int streamsReady = 0;
    // Set once every stream is ready. It chooses between "stopped during the recording" and "not
    // running".
    bool recording = false;
    // Latches after the first failure or a finished check. After that, no more failures are
    // reported and readable() delivers no more blocks.
    bool failedOnce = false;
    // Only the devices are looked at: `ready` answers that the microphone
    // is there, and nothing is recorded.
    bool checkOnly = false;
    // None: the server's default source.
    std::optional<QByteArray> microphone;
    bool systemSound = false;
    QByteArray microphoneSource;
    QByteArray monitorSource;
    Callbacks callbacks;
    // Per stream: the bytes read so far (the stream's read index), its
    // clock, and the time stamp of the last timing given to the clock.
    std::vector<int64_t> readIndex;
    std::vector<SoundCaptureClock> clocks;
    std::vector<std::optional<timeval>> reported;

    // On PulseAudio's thread.
    void fail(const Error &error)
    {
        if (failedOnce)
            return;
        failedOnce = true;
        qCDebug(lcRecording) << "sound capture failed:" << error.message;
        if (callbacks.failed)
            callbacks.failed(error);
    }

    static void contextChanged(pa_context *context, void *data)
    {
        auto *self = static_cast<State *>(data);
        switch (pa_context_get_state(context)) {
        case PA_CONTEXT_READY:
            // First step of the device chain. A lost connection is reported by this same state
            // callback.
            release(pa_context_get_server_info(context, &State::serverInfo, self));
            break;
        case PA_CONTEXT_FAILED:
        case PA_CONTEXT_TERMINATED:
            qCDebug(lcRecording) << "sound server connection ended:" << pa_strerror(pa_context_errno(context));
            // Example: the server quits mid-recording, so recording is true and the text says it
            // stopped during the recording; before the streams were ready it says the server is
            // not running.
            self->fail(self->recording ? serverStopped() : serverNotRunning());
            break;
        default:
            break;
        }
    }

    static void serverInfo(pa_context *context, const pa_server_info *info, void *data)
    {
        auto *self = static_cast<State *>(data);
        if (!info) {
            self->fail(serverNotRunning());
            return;
        }
        // A null name becomes empty, which the checks below treat as missing.
        const QByteArray defaultSource = info->default_source_name ? info->default_source_name : "";
        const QByteArray defaultSink = info->default_sink_name ? info->default_sink_name : "";
        self->microphoneSource = self->microphone ? *self->microphone : defaultSource;
        if (self->microphoneSource.isEmpty()) {
            self->fail(microphoneUnavailable());
            return;
        }
        if (self->systemSound) {
            if (defaultSink.isEmpty()) {
                self->fail(noSoundOutput());
                return;
            }
            release(pa_context_get_sink_info_by_name(context, defaultSink.constData(), &State::sinkInfo, self));
            return;
        }
        self->checkMicrophone();
    }

    static void sinkInfo(pa_context *, const pa_sink_info *info, int eol, void *data)
    {
        auto *self = static_cast<State *>(data);
        // Called with eol 0 for the sink itself, then with eol > 0 at the end; eol < 0 means no
        // sink of that name. Reaching the end without a monitor name also counts as no sound
        // output.
        if (eol < 0 || (eol > 0 && self->monitorSource.isEmpty())) {
            self->fail(noSoundOutput());
            return;
        }
        if (eol > 0)
            return self->checkMicrophone();
        if (info && info->monitor_source_name)
            self->monitorSource = info->monitor_source_name;
    }

    void checkMicrophone()
    {
        // The microphone is checked last, whether or not system sound is recorded.
        release(pa_context_get_source_info_by_name(context, microphoneSource.constData(), &State::sourceInfo, this));
    }

    static void sourceInfo(pa_context *, const pa_source_info *info, int eol, void *data)
    {
        auto *self = static_cast<State *>(data);
        if (eol < 0) {
            // No source of that name.
            self->fail(microphoneUnavailable());
            return;
        }
        // The end-of-list call after a found source has nothing left to do.
        if (eol > 0)
            return;
        // Without any microphone the default source is only the monitor of
        // a sink: that records what is played, not the user.
        if (!self->microphone && info->monitor_of_sink != PA_INVALID_INDEX) {
            self->fail(microphoneUnavailable());
            return;
        }
        if (self->checkOnly) {
            // Answered: nothing of the check reports any more.
            self->failedOnce = true;
            if (self->callbacks.ready)
                self->callbacks.ready(Clock::systemUptime());
            return;
        }
        // Only a real input source reaches this point.
        self->connectStreams();
    }

    void connectStreams()
    {
        const pa_sample_spec spec{PA_SAMPLE_FLOAT32LE, rate, channels};
        pa_channel_map map;
        pa_channel_map_init_stereo(&map);
        pa_buffer_attr attributes;
        attributes.maxlength = uint32_t(-1);
        attributes.tlength = uint32_t(-1);
        attributes.prebuf = uint32_t(-1);
        attributes.minreq = uint32_t(-1);
        // 20 ms at this spec is 960 frames × 8 = 7680 bytes, which asks the server to deliver
        // about that much per read. The -1 fields leave the rest to the server.
        attributes.fragsize = uint32_t(pa_usec_to_bytes(20000, &spec));
        // Index 0 is the microphone and index 1 the system sound; the index passed to `block`
        // matches.
        std::vector<QByteArray> sources{microphoneSource};
        if (systemSound)
            sources.push_back(monitorSource);
        for (size_t i = 0; i < sources.size(); ++i) {
            pa_stream *stream =
                pa_stream_new(context, i == 0 ? "Veltrim microphone" : "Veltrim system sound", &spec, &map);
            if (!stream) {
                fail(deviceGone());
                return;
            }
            streams.push_back(stream);
            readIndex.push_back(0);
            clocks.emplace_back(double(rate * frameBytes), RecordingSoundMixer::resyncAfter);
            reported.push_back(std::nullopt);
            pa_stream_set_state_callback(stream, &State::streamChanged, this);
            pa_stream_set_read_callback(stream, &State::readable, this);
            // ADJUST_LATENCY makes the fragment size the latency target; AUTO_TIMING_UPDATE keeps
            // the timing info that capturedUntil() reads refreshed.
            auto flags = pa_stream_flags_t(PA_STREAM_ADJUST_LATENCY | PA_STREAM_AUTO_TIMING_UPDATE);
            // A chosen microphone stays the one recorded; its removal ends
            // the recording instead of switching to another device.
            if (i == 0 && microphone)
                flags = pa_stream_flags_t(flags | PA_STREAM_DONT_MOVE);
            // Streams made before a failure stay in `streams`, and stop() releases them.
            if (pa_stream_connect_record(stream, sources[i].constData(), &attributes, flags) < 0) {
                fail(i == 0 ? microphoneUnavailable() : noSoundOutput());
                return;
            }
        }
    }

    static void streamChanged(pa_stream *stream, void *data)
    {
        auto *self = static_cast<State *>(data);
        switch (pa_stream_get_state(stream)) {
        case PA_STREAM_READY:
            if (++self->streamsReady == int(self->streams.size())) {
                self->recording = true;
                if (self->callbacks.ready)
                    self->callbacks.ready(Clock::systemUptime());
            }
            break;
        case PA_STREAM_FAILED:
        case PA_STREAM_TERMINATED: {
            // A context that is no longer ready means the server went away. Before recording
            // began, a failing first stream means the microphone. Anything else means a device
            // went away.
            const bool serverGone = pa_context_get_state(self->context) != PA_CONTEXT_READY;
            if (serverGone)
                self->fail(self->recording ? serverStopped() : serverNotRunning());
            else if (!self->recording && stream == self->streams.front())
                self->fail(microphoneUnavailable());
            else
                self->fail(deviceGone());
            break;
        }
        default:
            break;
        }
    }

    // When the last frame of the block of `length` bytes at the stream's
    // read index was captured, by the stream's clock (SoundCaptureClock)
    // from the server's timing: it says when the frame at its write index
    // was captured (the device's latency before the moment of the timing),
    // and every other frame lies before or after it at the sample rate. Not
    // the stream's own interpolated latency: it runs from the moment the
    // stream was made, and a device that began delivering a tenth of a
    // second later (a sink's monitor, a resumed device) reads a tenth of a
    // second too old for the first half second.
    double capturedUntil(int index, pa_stream *stream, size_t length, double now)
    {
        SoundCaptureClock &clock = clocks[size_t(index)];
        const pa_timing_info *timing = pa_stream_get_timing_info(stream);
        // Only a timing with a new timestamp is reported, so the same server report is not fed to
        // the clock twice.
        if (timing && !timing->write_index_corrupt &&
            (!reported[size_t(index)] || pa_timeval_cmp(&timing->timestamp, &*reported[size_t(index)]) != 0)) {
            reported[size_t(index)] = timing->timestamp;
            timeval wallNow{};
            pa_gettimeofday(&wallNow);
            // The timing is stamped in wall time and converted through its age. Example: stamped
            // 30 ms ago at uptime 100.0, it is reported at 99.97.
            const double age = double(pa_timeval_diff(&wallNow, &timing->timestamp)) / 1e6;
            clock.report({now - age, double(timing->source_usec) / 1e6, timing->write_index});
        }
        // Worked from the bytes read before this block; the index moves on only after.
        const double until = clock.capturedUntil(readIndex[size_t(index)], int64_t(length), now);
        // The clock asks for a fresh timing; the request is queued without a completion callback.
        if (clock.takeReportWanted())
            release(pa_stream_update_timing_info(stream, nullptr, nullptr));
        return until;
    }

    static void readable(pa_stream *stream, size_t, void *data)
    {
        auto *self = static_cast<State *>(data);
        int index = 0;
        while (index < int(self->streams.size()) && self->streams[size_t(index)] != stream)
            ++index;
        // Drains every fragment already buffered, not just one per callback.
        for (;;) {
            const void *bytes = nullptr;
            size_t length = 0;
            if (pa_stream_peek(stream, &bytes, &length) < 0) {
                self->fail(deviceGone());
                return;
            }
            // Zero length means nothing is left buffered.
            if (length == 0)
                return;
            const double now = Clock::systemUptime();
            const size_t frames = length / frameBytes;
            const double capturedUntil = self->capturedUntil(index, stream, length, now);
            // Advanced before the failure check, so every byte peeked is counted.
            self->readIndex[size_t(index)] += int64_t(length);
            if (self->failedOnce) {
                pa_stream_drop(stream);
                return;
            }
            if (self->callbacks.block && frames > 0)
                self->callbacks.block(index, static_cast<const float *>(bytes), frames, capturedUntil);
            pa_stream_drop(stream);
        }
    }
};

PulseSoundCapture::PulseSoundCapture(QString server)
    : m_state(std::make_unique<State>())
{
    m_state->server = server.toUtf8();
}

PulseSoundCapture::~PulseSoundCapture()
{
    stop();
}

void PulseSoundCapture::start(const std::optional<QString> &microphone, bool systemSound, Callbacks callbacks)
{
    State &s = *m_state;
    // A second start while a loop exists is ignored.
    if (s.loop)
        return;
    s.callbacks = std::move(callbacks);
    if (microphone)
        s.microphone = microphone->toUtf8();
    s.systemSound = systemSound;
    s.loop = pa_threaded_mainloop_new();
    if (!s.loop) {
        s.fail(serverNotRunning());
        return;
    }
    // Held until setup is done, so callbacks from the started loop thread wait until the context
    // and callback data are complete.
    pa_threaded_mainloop_lock(s.loop);
    pa_proplist *properties = pa_proplist_new();
    pa_proplist_sets(properties, PA_PROP_APPLICATION_NAME, "Veltrim");
    pa_proplist_sets(properties, PA_PROP_APPLICATION_ICON_NAME, "veltrim");
    pa_proplist_sets(properties, PA_PROP_MEDIA_ROLE, "production");
    s.context = pa_context_new_with_proplist(pa_threaded_mainloop_get_api(s.loop), "Veltrim", properties);
    pa_proplist_free(properties);
    bool connected = false;
    if (s.context) {
        pa_context_set_state_callback(s.context, &State::contextChanged, &s);
        // An empty server means the default one; NOAUTOSPAWN never starts a server.
        connected = pa_context_connect(s.context, s.server.isEmpty() ? nullptr : s.server.constData(),
                                       PA_CONTEXT_NOAUTOSPAWN, nullptr) >= 0;
    }
    // Setup failures are reported on the calling thread.
    if (!connected || pa_threaded_mainloop_start(s.loop) < 0)
        s.fail(serverNotRunning());
    pa_threaded_mainloop_unlock(s.loop);
}

void PulseSoundCapture::check(const std::optional<QString> &microphone,
                              std::function<void(const std::optional<Error> &)> done)
{
    // Set before start() so that sourceInfo() answers instead of connecting streams.
    m_state->checkOnly = true;
    Callbacks callbacks;
    callbacks.ready = [done](double) { done(std::nullopt); };
    callbacks.failed = [done](const Error &error) { done(error); };
    start(microphone, false, std::move(callbacks));
}

void PulseSoundCapture::stop()
{
    State &s = *m_state;
    if (!s.loop)
        return;
    pa_threaded_mainloop_lock(s.loop);
    // Callbacks are removed before disconnecting, so the teardown's own state changes report no
    // failure.
    for (pa_stream *stream : s.streams) {
        pa_stream_set_state_callback(stream, nullptr, nullptr);
        pa_stream_set_read_callback(stream, nullptr, nullptr);
        if (pa_stream_get_state(stream) == PA_STREAM_READY)
            pa_stream_disconnect(stream);
        pa_stream_unref(stream);
    }
    s.streams.clear();
    if (s.context) {
        pa_context_set_state_callback(s.context, nullptr, nullptr);
        pa_context_disconnect(s.context);
        pa_context_unref(s.context);
        s.context = nullptr;
    }
    pa_threaded_mainloop_unlock(s.loop);
    // Stopped after unlocking, as PulseAudio requires for its threaded loop.
    pa_threaded_mainloop_stop(s.loop);
    pa_threaded_mainloop_free(s.loop);
    s.loop = nullptr;
}

// Same domain and code as the microphone monitor's failures; the other failures use the recording
// domain.
Error PulseSoundCapture::microphoneUnavailable()
{
    return Error{
        QStringLiteral("VeltrimMicrophone"), 1,
        AppLanguage::text("The selected microphone is unavailable. Check its connection and select it again.")};
}

Error PulseSoundCapture::serverNotRunning()
{
    return Error{QStringLiteral("VeltrimRecording"), 1,
                 AppLanguage::text("Sound cannot be recorded because the sound server is not running.")};
}

Error PulseSoundCapture::serverStopped()
{
    return Error{QStringLiteral("VeltrimRecording"), 1,
                 AppLanguage::text("The sound server stopped during the recording.")};
}

Error PulseSoundCapture::noSoundOutput()
{
    return Error{QStringLiteral("VeltrimRecording"), 1,
                 AppLanguage::text("System sound cannot be recorded because there is no sound output.")};
}

Error PulseSoundCapture::deviceGone()
{
    return Error{QStringLiteral("VeltrimRecording"), 1,
                 AppLanguage::text("Sound recording stopped because its device went away.")};
}

} // namespace veltrim

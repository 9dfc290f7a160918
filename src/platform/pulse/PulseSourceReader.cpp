/*
 * Records one PulseAudio source on a threaded main loop that start() creates and stop() tears
 * down. Each start makes a context. On connection it either looks up the named source, or asks the
 * server for its default source and refuses a monitor. It then opens a float record stream whose
 * read callback hands whole blocks to the caller. Every failure on the way goes through
 * State::fail, which reports at most once per start(). stop() unhooks all callbacks under the loop
 * lock before the loop is stopped and freed.
 */
#include "platform/pulse/PulseSourceReader.h"

#include <QByteArray>
#include <QLoggingCategory>

#include <pulse/pulseaudio.h>

namespace veltrim {

namespace {
Q_LOGGING_CATEGORY(lcPulseReader, "veltrim.pulse", QtInfoMsg)

Error pulseError(PulseSourceReader::Code code, int pulseCode)
{
    return Error{QStringLiteral("PulseAudio"), code, QString::fromUtf8(pa_strerror(pulseCode))};
}
} // namespace

// Shared between the thread that calls start and stop and PulseAudio's loop thread, which runs
// every static callback with this as its data.
struct PulseSourceReader::State {
    QByteArray server;
    pa_threaded_mainloop *loop = nullptr;
    pa_context *context = nullptr;
    pa_stream *stream = nullptr;
    // Unset means the server's default source is wanted.
    std::optional<QByteArray> wanted;
    Callbacks callbacks;
    // Cleared by each start(), so a new attempt can report its own failure.
    bool failedOnce = false;
    // Tells stop() whether there is a loop to tear down; it is set even when connecting failed.
    bool running = false;

    // PulseAudio's thread (or the starting thread, before the loop runs).
    void fail(Code code, int pulseCode)
    {
        if (failedOnce)
            return;
        failedOnce = true;
        qCDebug(lcPulseReader) << "source reading failed:" << code << pa_strerror(pulseCode);
        if (callbacks.failed)
            callbacks.failed(pulseError(code, pulseCode));
    }

    static void contextChanged(pa_context *context, void *data)
    {
        auto *self = static_cast<State *>(data);
        switch (pa_context_get_state(context)) {
        case PA_CONTEXT_READY:
            // A named source is looked up directly; otherwise the server's default source name is
            // fetched first and checked in defaultSource.
            if (self->wanted) {
                if (pa_operation *op = pa_context_get_source_info_by_name(context, self->wanted->constData(),
                                                                          &State::sourceInfo, self))
                    pa_operation_unref(op);
            } else if (pa_operation *op = pa_context_get_server_info(context, &State::serverInfo, self)) {
                pa_operation_unref(op);
            }
            break;
        case PA_CONTEXT_FAILED:
        case PA_CONTEXT_TERMINATED: {
            const int error = pa_context_errno(context);
            // Only a refusal counts as accessDenied. Any other loss of the context, including a
            // server that was never there, counts as serverNotRunning.
            self->fail(error == PA_ERR_ACCESS ? accessDenied : serverNotRunning, error);
            break;
        }
        default:
            break;
        }
    }

    static void serverInfo(pa_context *context, const pa_server_info *info, void *data)
    {
        auto *self = static_cast<State *>(data);
        if (!info || !info->default_source_name) {
            self->fail(sourceUnavailable, PA_ERR_NOENTITY);
            return;
        }
        if (pa_operation *op =
                pa_context_get_source_info_by_name(context, info->default_source_name, &State::defaultSource, self))
            pa_operation_unref(op);
    }

    // The default source must be a microphone: on a machine without one it
    // is the monitor of an output, which hears what plays, not the user.
    static void defaultSource(pa_context *context, const pa_source_info *info, int eol, void *data)
    {
        auto *self = static_cast<State *>(data);
        // Only the entry itself matters; the end-of-list call with a nonzero eol does nothing
        // here.
        if (eol != 0)
            return;
        if (!info || info->monitor_of_sink != PA_INVALID_INDEX) {
            self->fail(sourceUnavailable, PA_ERR_NOENTITY);
            return;
        }
        self->connectStream(context, info);
    }

    static void sourceInfo(pa_context *context, const pa_source_info *info, int eol, void *data)
    {
        auto *self = static_cast<State *>(data);
        // A negative eol means the lookup failed, for example because no source has that name.
        if (eol < 0) {
            self->fail(sourceUnavailable, pa_context_errno(context));
            return;
        }
        if (eol > 0 || !info)
            return;
        self->connectStream(context, info);
    }

    void connectStream(pa_context *context, const pa_source_info *info)
    {
        // A second info reply for the same start does not open a second stream.
        if (stream)
            return;
        pa_sample_spec spec;
        // The source's own rate, channel count and channel map are kept, and only the sample
        // format is forced to native float, so the server converts to what block receives.
        spec.format = PA_SAMPLE_FLOAT32NE;
        spec.rate = info->sample_spec.rate;
        spec.channels = info->sample_spec.channels;
        stream = pa_stream_new(context, "Veltrim microphone level", &spec, &info->channel_map);
        if (!stream) {
            fail(streamFailed, pa_context_errno(context));
            return;
        }
        pa_stream_set_state_callback(stream, &State::streamChanged, this);
        pa_stream_set_read_callback(stream, &State::readable, this);
        pa_buffer_attr attributes;
        // Minus one asks for the server's default for each of these. Only fragsize, the record
        // block size, is set.
        attributes.maxlength = uint32_t(-1);
        attributes.tlength = uint32_t(-1);
        attributes.prebuf = uint32_t(-1);
        attributes.minreq = uint32_t(-1);
        // For example, at 48000 Hz stereo float, 20 ms is 960 frames of 8 bytes, which gives 7680
        // bytes.
        attributes.fragsize = uint32_t(pa_usec_to_bytes(20 * PA_USEC_PER_MSEC, &spec));
        // PA_STREAM_ADJUST_LATENCY lets the server set the source's latency from fragsize.
        if (pa_stream_connect_record(stream, info->name, &attributes, PA_STREAM_ADJUST_LATENCY) < 0)
            fail(streamFailed, pa_context_errno(context));
    }

    static void streamChanged(pa_stream *stream, void *data)
    {
        auto *self = static_cast<State *>(data);
        switch (pa_stream_get_state(stream)) {
        case PA_STREAM_READY:
            if (self->callbacks.started)
                self->callbacks.started();
            break;
        case PA_STREAM_FAILED: {
            const int error = pa_context_errno(pa_stream_get_context(stream));
            // The stream's errors are read from its context.
            self->fail(error == PA_ERR_NOENTITY ? sourceUnavailable
                       : error == PA_ERR_ACCESS ? accessDenied
                                                : streamFailed,
                       error);
            break;
        }
        default:
            break;
        }
    }

    static void readable(pa_stream *stream, size_t, void *data)
    {
        auto *self = static_cast<State *>(data);
        const int channels = pa_stream_get_sample_spec(stream)->channels;
        const void *bytes = nullptr;
        size_t length = 0;
        // All readable data is drained in one callback. Peek and drop go in pairs, one fragment at
        // a time.
        while (pa_stream_readable_size(stream) > 0) {
            if (pa_stream_peek(stream, &bytes, &length) < 0 || length == 0)
                break;
            // A hole (bytes null) carries no samples: skip it.
            if (bytes && channels > 0 && self->callbacks.block)
                self->callbacks.block(static_cast<const float *>(bytes), length / (sizeof(float) * size_t(channels)),
                                      channels);
            // A hole is dropped too; without the drop, the loop would peek the same fragment
            // forever.
            pa_stream_drop(stream);
        }
    }
};

PulseSourceReader::PulseSourceReader(const QString &server)
    : m_state(std::make_unique<State>())
{
    m_state->server = server.toUtf8();
}

PulseSourceReader::~PulseSourceReader()
{
    stop();
}

void PulseSourceReader::start(const std::optional<QString> &source, Callbacks callbacks)
{
    // Stopping first lets start be called again on a running reader.
    stop();
    State &s = *m_state;
    s.callbacks = std::move(callbacks);
    s.failedOnce = false;
    s.wanted = source ? std::optional<QByteArray>(source->toUtf8()) : std::nullopt;
    s.loop = pa_threaded_mainloop_new();
    pa_threaded_mainloop_set_name(s.loop, "veltrim-microphone");
    // Context calls are made with the loop lock held, as the threaded main loop expects.
    pa_threaded_mainloop_lock(s.loop);
    s.context = pa_context_new(pa_threaded_mainloop_get_api(s.loop), "Veltrim");
    pa_context_set_state_callback(s.context, &State::contextChanged, &s);
    // An empty server means the default server. PA_CONTEXT_NOAUTOSPAWN keeps a missing server from
    // being started.
    const int connected = pa_context_connect(s.context, s.server.isEmpty() ? nullptr : s.server.constData(),
                                             PA_CONTEXT_NOAUTOSPAWN, nullptr);
    pa_threaded_mainloop_unlock(s.loop);
    // Set before any failure is reported, so stop() still frees the loop created above.
    s.running = true;
    if (connected < 0) {
        // Here fail runs on the calling thread, so `failed` is called before start returns.
        s.fail(serverNotRunning, pa_context_errno(s.context));
        return;
    }
    if (pa_threaded_mainloop_start(s.loop) < 0)
        s.fail(streamFailed, PA_ERR_INTERNAL);
}

void PulseSourceReader::stop()
{
    State &s = *m_state;
    if (!s.running)
        return;
    s.running = false;
    // Under the lock, so no callback runs while the stream and context are unhooked and released.
    pa_threaded_mainloop_lock(s.loop);
    if (s.stream) {
        pa_stream_set_state_callback(s.stream, nullptr, nullptr);
        pa_stream_set_read_callback(s.stream, nullptr, nullptr);
        pa_stream_disconnect(s.stream);
        pa_stream_unref(s.stream);
        s.stream = nullptr;
    }
    if (s.context) {
        pa_context_set_state_callback(s.context, nullptr, nullptr);
        pa_context_disconnect(s.context);
        pa_context_unref(s.context);
        s.context = nullptr;
    }
    pa_threaded_mainloop_unlock(s.loop);
    // The lock is released first, because stopping waits for the loop thread, which needs the lock
    // to finish.
    pa_threaded_mainloop_stop(s.loop);
    pa_threaded_mainloop_free(s.loop);
    s.loop = nullptr;
    // Dropping the callbacks releases whatever they captured.
    s.callbacks = {};
}

} // namespace veltrim

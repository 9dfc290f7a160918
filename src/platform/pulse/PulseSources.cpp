/*
 * Keeps a live copy of the sound server's sources. A threaded main loop owns a context that
 * subscribes to source and server events. Each event starts a listing into `pending`, and each
 * finished listing is published into `snapshot` under a mutex. Callers on any thread read that
 * copy. Losing or failing the connection publishes an empty, disconnected list and schedules a
 * single reconnect two seconds later. `changed` is queued to the owner's thread only when the list
 * or the connection flag actually differs.
 */
#include "platform/pulse/PulseSources.h"

#include <QByteArray>
#include <QLoggingCategory>

#include <pulse/pulseaudio.h>

#include <mutex>

namespace veltrim {

namespace {
Q_LOGGING_CATEGORY(lcPulse, "veltrim.pulse", QtInfoMsg)

// How long to wait before connecting again after the server went away.
constexpr pa_usec_t retryDelay = 2 * PA_USEC_PER_SEC;
} // namespace

struct PulseSourceList::State {
    // Set by the constructor; publish queues `changed` to it.
    PulseSourceList *owner = nullptr;
    QByteArray server;
    pa_threaded_mainloop *loop = nullptr;
    pa_context *context = nullptr;
    // Non-null while a reconnect timer is pending, so at most one exists.
    pa_time_event *retry = nullptr;

    // Read on any thread.
    mutable std::mutex mutex;
    QList<PulseSource> snapshot;
    bool isConnected = false;

    // PulseAudio's thread only.
    QList<PulseSource> pending;
    bool listing = false;
    bool listAgain = false;

    // Runs with the loop lock held, either from the constructor before the loop starts or from
    // retryNow on the loop thread.
    void connect()
    {
        pa_mainloop_api *api = pa_threaded_mainloop_get_api(loop);
        context = pa_context_new(api, "Veltrim");
        pa_context_set_state_callback(context, &State::contextChanged, this);
        pa_context_set_subscribe_callback(context, &State::subscription, this);
        // Never start a server of our own for a list.
        if (pa_context_connect(context, server.isEmpty() ? nullptr : server.constData(), PA_CONTEXT_NOAUTOSPAWN,
                               nullptr) < 0)
            scheduleRetry();
    }

    void dropContext()
    {
        if (!context)
            return;
        pa_context_set_state_callback(context, nullptr, nullptr);
        pa_context_set_subscribe_callback(context, nullptr, nullptr);
        pa_context_disconnect(context);
        pa_context_unref(context);
        context = nullptr;
    }

    void scheduleRetry()
    {
        dropContext();
        // Readers see an empty list and `connected` false until a listing succeeds again.
        publish({}, false);
        if (retry)
            return;
        pa_mainloop_api *api = pa_threaded_mainloop_get_api(loop);
        struct timeval when;
        pa_gettimeofday(&when);
        pa_timeval_add(&when, retryDelay);
        retry = api->time_new(api, &when, &State::retryNow, this);
    }

    static void retryNow(pa_mainloop_api *api, pa_time_event *event, const struct timeval *, void *data)
    {
        auto *self = static_cast<State *>(data);
        // Each timer fires once; it is freed here and cleared, so the next failure can schedule a
        // new one.
        api->time_free(event);
        self->retry = nullptr;
        self->connect();
    }

    static void contextChanged(pa_context *context, void *data)
    {
        auto *self = static_cast<State *>(data);
        switch (pa_context_get_state(context)) {
        case PA_CONTEXT_READY: {
            const auto mask = pa_subscription_mask_t(PA_SUBSCRIPTION_MASK_SOURCE | PA_SUBSCRIPTION_MASK_SERVER);
            // Subscribing happens before the first listing, so a change that arrives meanwhile
            // triggers another list.
            if (pa_operation *op = pa_context_subscribe(context, mask, nullptr, nullptr))
                pa_operation_unref(op);
            self->list();
            break;
        }
        case PA_CONTEXT_FAILED:
        case PA_CONTEXT_TERMINATED:
            qCDebug(lcPulse) << "source list: no connection to the sound server:"
                             << pa_strerror(pa_context_errno(context));
            self->scheduleRetry();
            break;
        default:
            break;
        }
    }

    static void subscription(pa_context *, pa_subscription_event_type_t, uint32_t, void *data)
    {
        static_cast<State *>(data)->list();
    }

    void list()
    {
        // Events that arrive during a listing collapse into one more listing. For example, three
        // plug events during a listing cause exactly one further listing when it ends.
        if (listing) {
            listAgain = true;
            return;
        }
        pending.clear();
        pa_operation *op = pa_context_get_source_info_list(context, &State::sourceInfo, this);
        // Without an operation, `listing` stays false, so the next event tries again.
        if (!op)
            return;
        listing = true;
        pa_operation_unref(op);
    }

    static void sourceInfo(pa_context *, const pa_source_info *info, int eol, void *data)
    {
        auto *self = static_cast<State *>(data);
        // Every call with eol zero and an entry adds one source; any other call ends the listing,
        // including an error.
        if (eol == 0 && info) {
            PulseSource source;
            source.name = QString::fromUtf8(info->name);
            // A source without a description shows its name.
            source.description = QString::fromUtf8(info->description ? info->description : info->name);
            source.monitor = info->monitor_of_sink != PA_INVALID_INDEX;
            self->pending << source;
            return;
        }
        self->listing = false;
        // The list is published as connected even if the listing ended on an error.
        self->publish(self->pending, true);
        if (self->listAgain) {
            self->listAgain = false;
            self->list();
        }
    }

    void publish(const QList<PulseSource> &sources, bool connectedNow)
    {
        {
            std::lock_guard lock(mutex);
            // The comparison suppresses repeats. Repeated failed reconnects each publish an empty,
            // disconnected list, but only the first one emits `changed`.
            if (snapshot == sources && isConnected == connectedNow)
                return;
            snapshot = sources;
            isConnected = connectedNow;
        }
        PulseSourceList *target = owner;
        // Queued, so `changed` runs on the owner's thread and never on PulseAudio's.
        QMetaObject::invokeMethod(
            target, [target] { emit target->changed(); }, Qt::QueuedConnection);
    }
};

PulseSourceList::PulseSourceList(const QString &server, QObject *parent)
    : QObject(parent)
    , m_state(std::make_unique<State>())
{
    m_state->owner = this;
    m_state->server = server.toUtf8();
    m_state->loop = pa_threaded_mainloop_new();
    pa_threaded_mainloop_set_name(m_state->loop, "veltrim-sources");
    // connect() runs under the lock before the loop starts. A failing connect here only schedules
    // a retry on that loop.
    pa_threaded_mainloop_lock(m_state->loop);
    m_state->connect();
    pa_threaded_mainloop_unlock(m_state->loop);
    if (pa_threaded_mainloop_start(m_state->loop) < 0)
        qCWarning(lcPulse) << "could not start the sound server thread";
}

PulseSourceList::~PulseSourceList()
{
    pa_threaded_mainloop_lock(m_state->loop);
    // The pending timer is freed under the lock so retryNow cannot run after destruction begins.
    if (m_state->retry) {
        pa_threaded_mainloop_get_api(m_state->loop)->time_free(m_state->retry);
        m_state->retry = nullptr;
    }
    m_state->dropContext();
    pa_threaded_mainloop_unlock(m_state->loop);
    // The loop is stopped after unlocking, because stopping waits for the loop thread.
    pa_threaded_mainloop_stop(m_state->loop);
    pa_threaded_mainloop_free(m_state->loop);
}

QList<PulseSource> PulseSourceList::sources() const
{
    std::lock_guard lock(m_state->mutex);
    // Returns a copy, so the caller never holds the mutex while using it.
    return m_state->snapshot;
}

QList<PulseSource> PulseSourceList::microphones() const
{
    QList<PulseSource> list;
    // This filters the same snapshot that sources() returns.
    for (const PulseSource &source : sources())
        if (!source.monitor)
            list << source;
    return list;
}

bool PulseSourceList::connected() const
{
    std::lock_guard lock(m_state->mutex);
    return m_state->isConnected;
}

} // namespace veltrim

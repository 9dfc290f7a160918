/*
 * Shows, replaces and withdraws desktop notifications through the D-Bus notification service on a
 * given bus. `m_shown` maps the caller's identifiers to the ids the service returned. That lets
 * `deliver()` replace an earlier notification with the same identifier, and lets `withdraw()`
 * close it. The service's `NotificationClosed` signal removes ids the user or server closed. Every
 * call is asynchronous; callers get their answer through a callback, even when there is no bus.
 */
#include "updates/DesktopNotifier.h"

#include "updates/UpdatesLog.h"

#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QPointer>
#include <QTimer>
#include <QVariantMap>

namespace veltrim {

namespace {

// The well-known name, object path and interface of the desktop notification service.
const QString service = QStringLiteral("org.freedesktop.Notifications");
const QString path = QStringLiteral("/org/freedesktop/Notifications");
const QString interface = QStringLiteral("org.freedesktop.Notifications");

} // namespace

DesktopNotifier::DesktopNotifier(QObject *parent)
    : DesktopNotifier(QDBusConnection::sessionBus(), parent)
{}

DesktopNotifier::DesktopNotifier(const QDBusConnection &bus, QObject *parent)
    : QObject(parent)
    , m_bus(bus)
{
    // The signal is subscribed by name and slot, so `notificationClosed` must stay a slot with
    // this signature; the destructor removes the same subscription.
    if (m_bus.isConnected())
        m_bus.connect(service, path, interface, QStringLiteral("NotificationClosed"), this,
                      SLOT(notificationClosed(uint, uint)));
}

DesktopNotifier::~DesktopNotifier()
{
    if (m_bus.isConnected())
        m_bus.disconnect(service, path, interface, QStringLiteral("NotificationClosed"), this,
                         SLOT(notificationClosed(uint, uint)));
}

// Uses `GetServerInformation` as a probe: any reply that is not an error counts as allowed.
void DesktopNotifier::checkAllowed(std::function<void(bool allowed)> answer)
{
    if (!m_bus.isConnected()) {
        // Answered on the next event loop turn rather than at once, so the callback never runs
        // before this call returns.
        QTimer::singleShot(0, this, [answer = std::move(answer)] { answer(false); });
        return;
    }
    const QDBusMessage call =
        QDBusMessage::createMethodCall(service, path, interface, QStringLiteral("GetServerInformation"));
    // The watcher is a child of this notifier and deletes itself once the reply arrives.
    auto *watcher = new QDBusPendingCallWatcher(m_bus.asyncCall(call, int(callTimeout.count())), this);
    connect(watcher, &QDBusPendingCallWatcher::finished, this,
            [answer = std::move(answer)](QDBusPendingCallWatcher *w) {
                w->deleteLater();
                if (w->isError())
                    qCDebug(lcUpdates) << "no notification service:" << w->error().message();
                answer(!w->isError());
            });
}

void DesktopNotifier::deliver(const QString &identifier, const QString &title, const QString &body,
                              std::function<void(bool delivered)> done)
{
    if (!m_bus.isConnected()) {
        QTimer::singleShot(0, this, [done = std::move(done)] { done(false); });
        return;
    }
    QDBusMessage call = QDBusMessage::createMethodCall(service, path, interface, QStringLiteral("Notify"));
    QVariantMap hints;
    hints.insert(QStringLiteral("desktop-entry"), QStringLiteral("veltrim"));
    hints.insert(QStringLiteral("suppress-sound"), true);
    hints.insert(QStringLiteral("urgency"), QVariant::fromValue(uchar(1)));
    // Arguments follow the Notify call: program name, id to replace (0 asks for a new one), icon,
    // title, body, no actions, hints, and -1 for the server's default timeout.
    call << QStringLiteral("Veltrim") << m_shown.value(identifier, 0u) << QStringLiteral("veltrim") << title << body
         << QStringList() << hints << qint32(-1);
    auto *watcher = new QDBusPendingCallWatcher(m_bus.asyncCall(call, int(callTimeout.count())), this);
    // Lets the reply handler skip recording the id once this notifier is gone, while `done` is
    // still called.
    QPointer<DesktopNotifier> self(this);
    connect(watcher, &QDBusPendingCallWatcher::finished, this,
            [self, identifier, done = std::move(done)](QDBusPendingCallWatcher *w) {
                w->deleteLater();
                const QDBusPendingReply<uint> reply = *w;
                if (reply.isError()) {
                    qCDebug(lcUpdates) << "notification not shown:" << reply.error().message();
                    return done(false);
                }
                if (self)
                    self->m_shown.insert(identifier, reply.value());
                done(true);
            });
}

// An identifier that was never shown, or already closed, does nothing.
void DesktopNotifier::withdraw(const QString &identifier)
{
    const auto shown = m_shown.constFind(identifier);
    if (shown == m_shown.constEnd() || !m_bus.isConnected())
        return;
    QDBusMessage call = QDBusMessage::createMethodCall(service, path, interface, QStringLiteral("CloseNotification"));
    call << *shown;
    // Removed before the reply arrives, and the reply is not awaited, so a failed close still
    // forgets the id.
    m_shown.remove(identifier);
    m_bus.asyncCall(call, int(callTimeout.count()));
}

// Removes every identifier mapped to that id; the second argument, the close reason, is not used.
void DesktopNotifier::notificationClosed(uint id, uint)
{
    for (auto it = m_shown.begin(); it != m_shown.end();) {
        if (it.value() == id)
            it = m_shown.erase(it);
        else
            ++it;
    }
}

} // namespace veltrim

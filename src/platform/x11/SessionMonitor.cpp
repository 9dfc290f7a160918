/*
 * Finds this process's logind session over D-Bus on construction and tracks its Active property.
 * start() resolves the session object path, subscribes to PropertiesChanged on it, then reads
 * Active once. After that, propertiesChanged takes new values from the signal and rereads only
 * when the value was invalidated. activeChanged fires only when the value differs from the stored
 * one, which starts as true, so a session that is active at startup emits nothing. Each call
 * blocks for up to two seconds.
 */
#include "platform/x11/SessionMonitor.h"

#include <QDBusInterface>
#include <QDBusMessage>
#include <QDBusObjectPath>
#include <QDBusReply>
#include <QDBusVariant>

#include <unistd.h>

namespace veltrim {

namespace {
const QString Service = QStringLiteral("org.freedesktop.login1");
const QString ManagerPath = QStringLiteral("/org/freedesktop/login1");
const QString ManagerInterface = QStringLiteral("org.freedesktop.login1.Manager");
const QString SessionInterface = QStringLiteral("org.freedesktop.login1.Session");
const QString PropertiesInterface = QStringLiteral("org.freedesktop.DBus.Properties");
} // namespace

SessionMonitor::SessionMonitor(QObject *parent)
    : SessionMonitor(QDBusConnection::systemBus(), parent)
{}

SessionMonitor::SessionMonitor(const QDBusConnection &bus, QObject *parent)
    : QObject(parent)
    , m_bus(bus)
{
    start();
}

void SessionMonitor::start()
{
    // With no bus the path stays empty and the session counts as active.
    if (!m_bus.isConnected())
        return;
    auto call = [this](const QString &method, const QVariant &argument) -> QString {
        QDBusMessage message = QDBusMessage::createMethodCall(Service, ManagerPath, ManagerInterface, method);
        message << argument;
        // A blocking call with a 2000 ms timeout; any error or timeout gives an empty path, which
        // moves on to the next lookup.
        const QDBusReply<QDBusObjectPath> reply = m_bus.call(message, QDBus::Block, 2000);
        return reply.isValid() ? reply.value().path() : QString();
    };
    // logind expects the PID as an unsigned 32-bit value.
    m_path = call(QStringLiteral("GetSessionByPID"), QVariant::fromValue(quint32(::getpid())));
    if (m_path.isEmpty()) {
        const QString id = qEnvironmentVariable("XDG_SESSION_ID");
        if (!id.isEmpty())
            m_path = call(QStringLiteral("GetSession"), id);
    }
    if (m_path.isEmpty()) // started outside a session: the user's display session
        m_path = call(QStringLiteral("GetSession"), QStringLiteral("auto"));
    if (m_path.isEmpty())
        return;
    // The subscription comes before the first read, so a change just after that read still arrives
    // as a signal.
    m_bus.connect(Service, m_path, PropertiesInterface, QStringLiteral("PropertiesChanged"), this,
                  SLOT(propertiesChanged(QString, QVariantMap, QStringList)));
    readActive();
}

void SessionMonitor::readActive()
{
    QDBusMessage message = QDBusMessage::createMethodCall(Service, m_path, PropertiesInterface, QStringLiteral("Get"));
    message << SessionInterface << QStringLiteral("Active");
    const QDBusReply<QDBusVariant> reply = m_bus.call(message, QDBus::Block, 2000);
    if (!reply.isValid())
        return; // keep the last known state
    const bool active = reply.value().variant().toBool();
    // Only a real change emits, so repeated values cause no signals.
    if (active != m_active) {
        m_active = active;
        emit activeChanged(active);
    }
}

void SessionMonitor::propertiesChanged(const QString &interface, const QVariantMap &changed,
                                       const QStringList &invalidated)
{
    // PropertiesChanged on the object reports every interface; only the Session interface's
    // properties matter here.
    if (interface != SessionInterface)
        return;
    if (changed.contains(QStringLiteral("Active"))) {
        const bool active = changed.value(QStringLiteral("Active")).toBool();
        if (active != m_active) {
            m_active = active;
            emit activeChanged(active);
        }
    } else if (invalidated.contains(QStringLiteral("Active"))) {
        readActive();
    }
}

bool SessionMonitor::isActive() const
{
    return m_active;
}

QString SessionMonitor::sessionPath() const
{
    return m_path;
}

} // namespace veltrim

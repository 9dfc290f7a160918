#pragma once

// Just enough of logind on a private bus for the session monitor's tests.

#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusObjectPath>
#include <QObject>
#include <QThread>

#include "PrivateBus.h"
#include "Wait.h"

namespace veltrim::test {

class FakeSession : public QObject
{
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.freedesktop.login1.Session")
    Q_PROPERTY(bool Active READ active)
public:
    bool activeValue = true;
    bool active() const { return activeValue; }
};

class FakeManager : public QObject
{
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.freedesktop.login1.Manager")
public slots:
    QDBusObjectPath GetSessionByPID(quint32)
    {
        return QDBusObjectPath(QStringLiteral("/org/freedesktop/login1/session/_31"));
    }
};

struct FakeLogind {
    PrivateBus bus;
    QString address;
    QThread thread;
    FakeSession session;
    FakeManager manager;
    QString connectionName = QStringLiteral("fake-logind");

    FakeLogind()
    {
        if (!bus.started())
            return;
        address = bus.address();
        // The service answers from a thread of its own: the monitor's calls
        // block the main thread.
        session.moveToThread(&thread);
        manager.moveToThread(&thread);
        thread.start();
        QDBusConnection c = QDBusConnection::connectToBus(address, connectionName);
        c.registerService(QStringLiteral("org.freedesktop.login1"));
        c.registerObject(QStringLiteral("/org/freedesktop/login1"), &manager, QDBusConnection::ExportAllSlots);
        c.registerObject(QStringLiteral("/org/freedesktop/login1/session/_31"), &session,
                         QDBusConnection::ExportAllProperties);
    }
    ~FakeLogind()
    {
        QDBusConnection::disconnectFromBus(connectionName);
        thread.quit();
        thread.wait();
        QDBusConnection::disconnectFromBus(QStringLiteral("monitor"));
    }
    void setActive(bool active)
    {
        session.activeValue = active;
        QDBusMessage changed = QDBusMessage::createSignal(QStringLiteral("/org/freedesktop/login1/session/_31"),
                                                          QStringLiteral("org.freedesktop.DBus.Properties"),
                                                          QStringLiteral("PropertiesChanged"));
        changed << QStringLiteral("org.freedesktop.login1.Session") << QVariantMap{{QStringLiteral("Active"), active}}
                << QStringList();
        QDBusConnection(connectionName).send(changed);
    }
};

} // namespace veltrim::test

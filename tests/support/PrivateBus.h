#pragma once

// A message bus of the test's own, for every test that puts a service on a
// bus (a file manager, a notification service, logind): it runs with the
// tests' configuration (private-bus.conf), which lists no service folders,
// so calling a name nobody holds never starts a program of the machine.
//
//   PrivateBus bus;
//   ASSERT_TRUE(bus.started()) << bus.error();
//   QDBusConnection c = QDBusConnection::connectToBus(bus.address(), QStringLiteral("name"));
//
// The bus ends with the object.

#include <QProcess>
#include <QString>

namespace veltrim::test {

class PrivateBus
{
public:
    PrivateBus();
    ~PrivateBus();
    PrivateBus(const PrivateBus &) = delete;
    PrivateBus &operator=(const PrivateBus &) = delete;

    bool started() const { return !m_address.isEmpty(); }
    // Why the bus did not start (empty when it did).
    const QString &error() const { return m_error; }
    QString address() const { return m_address; }

    // Makes this bus the process's session bus, for code that asks
    // QDBusConnection::sessionBus(): only before anything has used it.
    void becomeSessionBus() const;

private:
    QProcess m_process;
    QString m_address;
    QString m_error;
};

} // namespace veltrim::test

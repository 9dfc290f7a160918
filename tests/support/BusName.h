#pragma once

// Taking a name on a test's bus, with the bus's reason when it refuses.

#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusReply>
#include <QString>

#include <gtest/gtest.h>

namespace veltrim::test {

inline ::testing::AssertionResult ownsName(QDBusConnection &connection, const QString &name)
{
    const QDBusReply<QDBusConnectionInterface::RegisterServiceReply> claimed =
        connection.interface()->registerService(name);
    if (claimed.isValid() && claimed.value() == QDBusConnectionInterface::ServiceRegistered)
        return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << name.toStdString()
                                         << " refused; the bus says: " << claimed.error().message().toStdString();
}

} // namespace veltrim::test

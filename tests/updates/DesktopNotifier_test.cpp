// Notifications through the freedesktop service, against a fake service on a
// private session bus of the test's own.
#include "FakeNotificationServer.h"
#include "LocalHttpServer.h"
#include "BusName.h"
#include "PrivateBus.h"
#include "updates/DesktopNotifier.h"

#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QVariantMap>
#include <gtest/gtest.h>

using namespace veltrim;
using namespace veltrim::test;

TEST(DesktopNotifier, DeliversReplacesAndWithdrawsUnderOurIdentifier)
{
    // The test runs its own bus, so the fake service below is the only notification service the
    // notifier can reach.
    PrivateBus bus;
    ASSERT_TRUE(bus.started()) << bus.error().toStdString();
    QDBusConnection client = QDBusConnection::connectToBus(bus.address(), QStringLiteral("notifier-client"));
    ASSERT_TRUE(client.isConnected());
    DesktopNotifier notifier(client);

    // Nobody serves notifications yet.
    std::optional<bool> allowed;
    // With nobody owning the service name, both the permission check and a delivery answer false
    // through their callbacks.
    notifier.checkAllowed([&](bool a) { allowed = a; });
    ASSERT_TRUE(waitUntil([&] { return allowed.has_value(); }));
    EXPECT_FALSE(*allowed);
    std::optional<bool> delivered;
    notifier.deliver(QStringLiteral("mac-release"), QStringLiteral("T"), QStringLiteral("B"),
                     [&](bool d) { delivered = d; });
    ASSERT_TRUE(waitUntil([&] { return delivered.has_value(); }));
    EXPECT_FALSE(*delivered);

    // The fake server sits on a second connection, so every call from the notifier really crosses
    // the bus.
    QDBusConnection serverBus = QDBusConnection::connectToBus(bus.address(), QStringLiteral("notifier-server"));
    FakeNotificationServer server;
    ASSERT_TRUE(serverBus.registerObject(QStringLiteral("/org/freedesktop/Notifications"), &server,
                                         QDBusConnection::ExportAllSlots | QDBusConnection::ExportAllSignals));
    // The test goes on only once the second connection holds the service name.
    ASSERT_TRUE(ownsName(serverBus, QStringLiteral("org.freedesktop.Notifications")));

    allowed.reset();
    notifier.checkAllowed([&](bool a) { allowed = a; });
    ASSERT_TRUE(waitUntil([&] { return allowed.has_value(); }));
    EXPECT_TRUE(*allowed);

    // The server numbers new notifications from 41 up: the first delivery passes 0 as replaces and
    // gets 41, the second passes 41 back, so the server keeps that number.
    for (const char *body : {"first", "second"}) {
        delivered.reset();
        notifier.deliver(QStringLiteral("mac-release"), QStringLiteral("A Veltrim update is available"),
                         QString::fromLatin1(body), [&](bool d) { delivered = d; });
        ASSERT_TRUE(waitUntil([&] { return delivered.has_value(); }));
        EXPECT_TRUE(*delivered);
    }
    ASSERT_EQ(server.shown.size(), 2);
    EXPECT_EQ(server.shown[0].replaces, 0u);
    EXPECT_EQ(server.shown[1].replaces, 41u) << "the same identifier replaces its notification";
    EXPECT_EQ(server.shown[1].summary, QStringLiteral("A Veltrim update is available"));
    EXPECT_EQ(server.shown[1].body, QStringLiteral("second"));
    EXPECT_EQ(server.shown[1].hints.value(QStringLiteral("suppress-sound")), QVariant(true));

    // Messages between two connections keep their order, so once a later
    // call is answered, everything sent before it has been handled.
    auto roundTrip = [&] {
        std::optional<bool> answered;
        notifier.checkAllowed([&](bool a) { answered = a; });
        return waitUntil([&] { return answered.has_value(); });
    };

    // Withdrawing closes it once; an identifier never shown closes nothing.
    notifier.withdraw(QStringLiteral("mac-release"));
    // The first withdraw closed 41 and forgot it, so this second one finds nothing to close.
    notifier.withdraw(QStringLiteral("mac-release"));
    notifier.withdraw(QStringLiteral("something-else"));
    ASSERT_TRUE(roundTrip());
    EXPECT_EQ(server.closed, QList<uint>{41});

    // Closed by the user: our number is forgotten, and the next one is new.
    delivered.reset();
    // Since 41 was forgotten, this delivery passes 0 and the server hands out 42.
    notifier.deliver(QStringLiteral("mac-release"), QStringLiteral("T"), QStringLiteral("third"),
                     [&](bool d) { delivered = d; });
    ASSERT_TRUE(waitUntil([&] { return delivered.has_value(); }));
    EXPECT_EQ(server.shown.last().replaces, 0u);
    // Emitting the server's NotificationClosed signal for 42 tells the notifier it is gone, so the
    // withdraw after it sends no close and closed stays at 41 alone.
    emit server.NotificationClosed(42, 2);
    ASSERT_TRUE(roundTrip());
    notifier.withdraw(QStringLiteral("mac-release"));
    ASSERT_TRUE(roundTrip());
    EXPECT_EQ(server.closed, QList<uint>{41});

    // The named connections are released at the end, so their names are free for fresh connections
    // later.
    serverBus.unregisterService(QStringLiteral("org.freedesktop.Notifications"));
    QDBusConnection::disconnectFromBus(QStringLiteral("notifier-server"));
    QDBusConnection::disconnectFromBus(QStringLiteral("notifier-client"));
}

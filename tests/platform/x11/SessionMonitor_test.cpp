/*
 * Checks SessionMonitor against a fake logind served on a private D-Bus. The monitor reads the
 * session's Active property when constructed and reports each real change once through
 * activeChanged. A bus with no logind on it, and a connection that was never made, both leave it
 * reporting an active session with an empty path.
 */
#include "platform/x11/SessionMonitor.h"

#include <gtest/gtest.h>

#include "FakeLogind.h"

using namespace veltrim;
using namespace veltrim::test;

TEST(SessionMonitor, FollowsTheActivePropertyOfTheSession)
{
    FakeLogind logind;
    ASSERT_FALSE(logind.address.isEmpty()) << logind.bus.error().toStdString();
    // Set before the monitor is built, so the first check tests the value read at construction
    // rather than a change notice.
    logind.session.activeValue = false;
    SessionMonitor monitor(QDBusConnection::connectToBus(logind.address, QStringLiteral("monitor")));
    EXPECT_EQ(monitor.sessionPath(), QStringLiteral("/org/freedesktop/login1/session/_31"));
    EXPECT_FALSE(monitor.isActive()) << "read at start";

    QList<bool> changes;
    QObject::connect(&monitor, &SessionMonitor::activeChanged, [&](bool a) { changes << a; });
    logind.setActive(true);
    ASSERT_TRUE(waitFor([&] { return !changes.isEmpty(); }));
    // Setting the same value again must send no signal. After the change to false, pump(50) gives
    // a stray duplicate time to show before the list must be exactly {true, false}.
    logind.setActive(true); // no change, no report
    logind.setActive(false);
    ASSERT_TRUE(waitFor([&] { return changes.size() >= 2; }));
    pump(50);
    EXPECT_EQ(changes, (QList<bool>{true, false}));
    EXPECT_FALSE(monitor.isActive());
}

TEST(SessionMonitor, WithoutLogindTheSessionIsActive)
{
    PrivateBus bus;
    ASSERT_TRUE(bus.started()) << bus.error().toStdString();
    const QString address = bus.address();
    {
        // A bus that exists but has no logind on it.
        SessionMonitor monitor(QDBusConnection::connectToBus(address, QStringLiteral("empty")));
        EXPECT_TRUE(monitor.isActive());
        EXPECT_TRUE(monitor.sessionPath().isEmpty());
    }
    // Called after the monitor's scope ends, so the named connection is not dropped while the
    // monitor still holds it.
    QDBusConnection::disconnectFromBus(QStringLiteral("empty"));
    // A connection looked up by a name that was never connected.
    SessionMonitor noBus(QDBusConnection(QStringLiteral("not connected")));
    EXPECT_TRUE(noBus.isActive());
}

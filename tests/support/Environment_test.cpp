// Tests are the same on every machine: nothing of the desktop they are
// started from reaches them. The private bus starts no service, the test
// programs make their own home, language, fonts and buses, and scripts/with-x.sh
// gives what it runs an environment, buses, sound server and opener of its
// own.
#include "PrivateBus.h"
#include "TestSupport.h"

#include <QCoreApplication>
#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDir>
#include <QFontDatabase>
#include <QFontInfo>
#include <QLocale>
#include <QProcess>
#include <QStandardPaths>
#include <gtest/gtest.h>

using namespace veltrim::test;

namespace {

// What a desktop session with a file manager, a notification daemon, a
// sound server and an input method typically has in its environment.
QProcessEnvironment desktopEnvironment()
{
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    const std::pair<const char *, QByteArray> desktop[] = {
        {"XDG_CURRENT_DESKTOP", "XFCE"},
        {"DESKTOP_SESSION", "xfce"},
        {"QT_QPA_PLATFORMTHEME", "gtk3"},
        {"QT_SCALE_FACTOR", "2"},
        {"QT_IM_MODULE", "ibus"},
        {"XMODIFIERS", "@im=ibus"},
        {"XCURSOR_SIZE", "48"},
        {"LANG", "de_DE.UTF-8"},
        {"LC_ALL", "de_DE.UTF-8"},
        {"LANGUAGE", "de:en"},
        {"PULSE_SERVER", "unix:/nonexistent/pulse/native"},
        {"DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent/desktop-bus"},
        {"DBUS_SYSTEM_BUS_ADDRESS", "unix:path=/nonexistent/system-bus"},
        {"HOME", "/nonexistent/home"},
        {"XDG_CONFIG_HOME", "/nonexistent/home/.config"},
        {"XDG_DATA_DIRS", "/nonexistent/share:/usr/share"},
        {"FONTCONFIG_FILE", "/nonexistent/fonts.conf"},
        {"PATH", "/nonexistent/bin:" + qgetenv("PATH")},
    };
    for (const auto &[name, value] : desktop)
        env.insert(QString::fromLatin1(name), QString::fromLocal8Bit(value));
    env.remove(QStringLiteral("VELTRIM_TEST_ENVIRONMENT"));
    return env;
}

// The names a bus can start services for.
QStringList activatableNames(const QDBusConnection &bus)
{
    const QDBusMessage reply = bus.call(QDBusMessage::createMethodCall(
        QStringLiteral("org.freedesktop.DBus"), QStringLiteral("/org/freedesktop/DBus"),
        QStringLiteral("org.freedesktop.DBus"), QStringLiteral("ListActivatableNames")));
    return reply.type() == QDBusMessage::ReplyMessage ? reply.arguments().value(0).toStringList()
                                                      : QStringList{reply.errorMessage()};
}

} // namespace

TEST(PrivateBus, StartsNoServiceOfTheMachine)
{
    PrivateBus bus;
    ASSERT_TRUE(bus.started()) << bus.error().toStdString();
    QDBusConnection connection = QDBusConnection::connectToBus(bus.address(), QStringLiteral("private-bus-test"));
    ASSERT_TRUE(connection.isConnected());
    EXPECT_EQ(activatableNames(connection), QStringList{QStringLiteral("org.freedesktop.DBus")});

    // Calling a desktop service that nobody on the bus offers fails at
    // once; the bus starts nothing for it.
    for (const char *name : {"org.freedesktop.FileManager1", "org.freedesktop.Notifications", "org.a11y.Bus",
                             "org.kde.StatusNotifierWatcher"}) {
        QDBusMessage call = QDBusMessage::createMethodCall(QString::fromLatin1(name), QStringLiteral("/"),
                                                           QStringLiteral("org.freedesktop.DBus.Peer"),
                                                           QStringLiteral("Ping"));
        const QDBusMessage reply = connection.call(call, QDBus::Block, 10000);
        EXPECT_EQ(reply.errorName(), QStringLiteral("org.freedesktop.DBus.Error.ServiceUnknown")) << name;
    }
    QDBusConnection::disconnectFromBus(QStringLiteral("private-bus-test"));
}

// Checked in every test run, and again below in a run started from a
// desktop's environment.
TEST(TestEnvironment, HomeLanguageAndBusesAreTheTestsOwn)
{
    const QString scratch = QDir(scratchDir()).canonicalPath();
    EXPECT_TRUE(QDir(QDir::homePath()).canonicalPath().startsWith(scratch)) << QDir::homePath().toStdString();
    for (auto location : {QStandardPaths::ConfigLocation, QStandardPaths::AppDataLocation,
                          QStandardPaths::CacheLocation, QStandardPaths::MoviesLocation}) {
        const QString path = QStandardPaths::writableLocation(location);
        EXPECT_TRUE(path.startsWith(scratchDir())) << path.toStdString();
    }
    EXPECT_FALSE(QStandardPaths::standardLocations(QStandardPaths::GenericDataLocation)
                     .join(u':')
                     .contains(QStringLiteral("nonexistent")));
    for (const char *name : {"XDG_CURRENT_DESKTOP", "DESKTOP_SESSION", "QT_QPA_PLATFORMTHEME", "QT_SCALE_FACTOR",
                             "QT_IM_MODULE", "XMODIFIERS", "XCURSOR_SIZE", "LC_ALL", "LANGUAGE", "PULSE_SERVER"})
        EXPECT_FALSE(qEnvironmentVariableIsSet(name)) << name << "=" << qgetenv(name).constData();
    EXPECT_EQ(QLocale::system().name(), QStringLiteral("C"));
    // Only the fonts of the project's packages: a desktop's Noto Sans would
    // take the place of DejaVu Sans.
    EXPECT_EQ(QFontInfo(QFont(QStringLiteral("Sans Serif"))).family(), QStringLiteral("DejaVu Sans"));
    EXPECT_FALSE(QFontDatabase::families().contains(QStringLiteral("Noto Sans")));

    // The session bus is a private one that starts nothing, or there is none.
    const QString address = qEnvironmentVariable("DBUS_SESSION_BUS_ADDRESS");
    EXPECT_FALSE(address.contains(QStringLiteral("nonexistent")));
    EXPECT_FALSE(qEnvironmentVariable("DBUS_SYSTEM_BUS_ADDRESS").contains(QStringLiteral("nonexistent")));
    QDBusConnection session = QDBusConnection::sessionBus();
    if (session.isConnected())
        EXPECT_EQ(activatableNames(session), QStringList{QStringLiteral("org.freedesktop.DBus")});
}

TEST(TestEnvironment, IsTheTestsOwnAlsoWhenStartedFromADesktop)
{
    QProcess child;
    child.setProcessChannelMode(QProcess::MergedChannels);
    child.setProcessEnvironment(desktopEnvironment());
    child.start(QCoreApplication::applicationFilePath(),
                {QStringLiteral("--gtest_filter=TestEnvironment.HomeLanguageAndBusesAreTheTestsOwn")});
    ASSERT_TRUE(child.waitForFinished(120000));
    const QByteArray out = child.readAll();
    EXPECT_EQ(child.exitCode(), 0) << out.constData();
    EXPECT_TRUE(out.contains("[  PASSED  ] 1 test.")) << out.constData();
}

// What scripts/with-x.sh runs sees none of the desktop it was started from,
// reaches only its own buses and sound server, and opens nothing.
TEST(TestEnvironment, WithXGivesItsCommandsTheirOwn)
{
    const QString script = QStringLiteral(R"sh(
        env
        for bus in session system; do
            echo "$bus activatable: $(dbus-send --$bus --print-reply --dest=org.freedesktop.DBus \
                /org/freedesktop/DBus org.freedesktop.DBus.ListActivatableNames |
                sed -n 's/^ *string "\(.*\)"/\1/p' | paste -sd,)"
        done
        echo "sound server: $(pactl info | sed -n 's/^Server String: //p')"
        xdg-open /videos/take.mp4
        echo "opened: $(cat "$VELTRIM_TEST_OPENED")"
    )sh");
    QProcess run;
    run.setProcessChannelMode(QProcess::MergedChannels);
    run.setProcessEnvironment(desktopEnvironment());
    run.start(sourcePath(QStringLiteral("scripts/with-x.sh")),
              {QStringLiteral("--no-compositor"), QStringLiteral("--no-tray"), QStringLiteral("--"),
               QStringLiteral("sh"), QStringLiteral("-c"), script});
    ASSERT_TRUE(run.waitForFinished(120000));
    const QString out = QString::fromUtf8(run.readAll());
    ASSERT_EQ(run.exitCode(), 0) << out.toStdString();
    QMap<QString, QString> seen;
    for (const QString &line : out.split(u'\n')) {
        const qsizetype equals = line.indexOf(u'='), colon = line.indexOf(QStringLiteral(": "));
        if (colon > 0 && (equals < 0 || colon < equals))
            seen.insert(line.left(colon), line.mid(colon + 2).trimmed());
        else if (equals > 0)
            seen.insert(line.left(equals), line.mid(equals + 1));
    }
    for (const char *name : {"XDG_CURRENT_DESKTOP", "DESKTOP_SESSION", "QT_QPA_PLATFORMTHEME", "QT_SCALE_FACTOR",
                             "QT_IM_MODULE", "XMODIFIERS", "XCURSOR_SIZE", "LC_ALL", "LANGUAGE", "PULSE_SERVER"})
        EXPECT_FALSE(seen.contains(QString::fromLatin1(name))) << name;
    EXPECT_EQ(seen.value(QStringLiteral("LANG")), QStringLiteral("C.UTF-8"));
    EXPECT_FALSE(seen.value(QStringLiteral("PATH")).contains(QStringLiteral("nonexistent")));
    for (const char *name : {"HOME", "XDG_CONFIG_HOME", "XDG_RUNTIME_DIR", "DBUS_SESSION_BUS_ADDRESS",
                             "DBUS_SYSTEM_BUS_ADDRESS", "PULSE_RUNTIME_PATH"})
        EXPECT_TRUE(seen.value(QString::fromLatin1(name)).contains(QStringLiteral("/veltrim-x."))) << name;
    EXPECT_EQ(seen.value(QStringLiteral("XDG_DATA_DIRS")), QStringLiteral("/usr/local/share:/usr/share"));
    EXPECT_EQ(seen.value(QStringLiteral("FONTCONFIG_FILE")), sourcePath(QStringLiteral("tests/support/fonts.conf")));
    EXPECT_EQ(seen.value(QStringLiteral("session activatable")), QStringLiteral("org.freedesktop.DBus"));
    EXPECT_EQ(seen.value(QStringLiteral("system activatable")), QStringLiteral("org.freedesktop.DBus"));
    EXPECT_TRUE(seen.value(QStringLiteral("sound server")).contains(QStringLiteral("/veltrim-x.")))
        << seen.value(QStringLiteral("sound server")).toStdString();
    EXPECT_EQ(seen.value(QStringLiteral("opened")), QStringLiteral("/videos/take.mp4"));
}

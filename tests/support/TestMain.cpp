// Shared main of every test executable: a private home and set of XDG
// folders (tests never touch the user's settings), nothing of the desktop the
// tests were started from (its look, input method, language, fonts, message
// buses), no update service, a Qt application on the platform the test
// executable asks for, then GoogleTest.
#include "TestSupport.h"

#include <QApplication>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>

extern char **environ;

namespace {
QTemporaryDir *scratch = nullptr;
}

namespace veltrim::test {
QString scratchDir()
{
    return scratch->path();
}
} // namespace veltrim::test

int main(int argc, char **argv)
{
    ::testing::InitGoogleTest(&argc, argv);
    QTemporaryDir dir;
    scratch = &dir;
    for (const char *name : {"HOME", "XDG_CONFIG_HOME", "XDG_DATA_HOME", "XDG_STATE_HOME", "XDG_CACHE_HOME",
                             "XDG_RUNTIME_DIR"}) {
        const QString path = dir.filePath(QString::fromLatin1(name));
        QDir().mkpath(path);
        QFile::setPermissions(path, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
        qputenv(name, path.toLocal8Bit());
    }
    // Temporary files of the test and of every program it starts go into
    // the scratch folder too: a child the test kills on purpose leaves its
    // own folders there, and they go with the test's.
    const QString temporary = dir.filePath(QStringLiteral("tmp"));
    QDir().mkpath(temporary);
    qputenv("TMPDIR", temporary.toLocal8Bit());
    // What a desktop session sets to change how Qt programs look and take
    // input (platform theme, style, scaling, input method, cursor), which
    // desktop this is, its language, fonts and message buses: none of it
    // reaches the tests. Done once: scripts/with-x.sh has done it already,
    // and a test that starts a test program with a variable of its own
    // (QT_SCALE_FACTOR, a bus of its own) means it.
    if (qEnvironmentVariableIsEmpty("VELTRIM_TEST_ENVIRONMENT")) {
        QList<QByteArray> unset;
        for (char **entry = environ; *entry; ++entry) {
            const QByteArray entryText(*entry);
            const QByteArray name = entryText.left(entryText.indexOf('='));
            for (const char *prefix :
                 {"QT_", "GTK_", "GDK_", "XCURSOR_", "LC_", "KDE_", "GNOME_", "PULSE_", "PIPEWIRE_", "ALSA_"}) {
                if (name.startsWith(prefix) && name != "QT_LOGGING_RULES" && name != "QT_QPA_PLATFORM")
                    unset << name;
            }
        }
        for (const char *name : {"XDG_CURRENT_DESKTOP", "XDG_SESSION_DESKTOP", "XDG_SESSION_TYPE", "DESKTOP_SESSION",
                                 "SESSION_MANAGER", "WAYLAND_DISPLAY", "XMODIFIERS", "LANGUAGE", "FONTCONFIG_PATH",
                                 "FONTCONFIG_SYSROOT"})
            unset << name;
        for (const QByteArray &name : unset)
            qunsetenv(name.constData());
        qputenv("XDG_CONFIG_DIRS", "/etc/xdg");
        qputenv("XDG_DATA_DIRS", "/usr/local/share:/usr/share");
        qputenv("LANG", "C.UTF-8");
        // The fonts of the project's packages only: text is laid out alike
        // whatever other fonts the machine has.
        qputenv("FONTCONFIG_FILE", VELTRIM_SOURCE_DIR "/tests/support/fonts.conf");
        // No message bus: a call to a desktop service never reaches (or
        // starts) one of the machine's. Tests that need a service start a
        // bus of their own (PrivateBus).
        const QByteArray nowhere = "unix:path=" + QFile::encodeName(dir.filePath(QStringLiteral("no-bus")));
        qputenv("DBUS_SESSION_BUS_ADDRESS", nowhere);
        qputenv("DBUS_SYSTEM_BUS_ADDRESS", nowhere);
        // Nor does a sound client start the machine's sound server.
        QFile pulseClient(dir.filePath(QStringLiteral("pulse-client.conf")));
        if (pulseClient.open(QIODevice::WriteOnly))
            pulseClient.write("autospawn = no\n");
        qputenv("PULSE_CLIENTCONFIG", QFile::encodeName(pulseClient.fileName()));
        qputenv("VELTRIM_TEST_ENVIRONMENT", "1");
    }
    // Tests never reach the real update service: release checks and usage
    // reports of these processes and of the programs they start go to a
    // closed loopback port unless a test names its own local server.
    qputenv("VELTRIM_TEST_UPDATE_SERVICE", "http://127.0.0.1:9/");
    if (qEnvironmentVariableIsEmpty("VELTRIM_TEST_KEEP_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", VELTRIM_TEST_PLATFORM);
    QApplication app(argc, argv);
    QApplication::setOrganizationName(QStringLiteral("Veltrim"));
    QApplication::setApplicationName(QStringLiteral("Veltrim"));
    return RUN_ALL_TESTS();
}

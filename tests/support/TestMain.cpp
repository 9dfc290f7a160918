// Shared main of every test executable: a private set of XDG folders (tests
// never touch the user's settings), no update service, a Qt application on
// the platform the test executable asks for, then GoogleTest.
#include "TestSupport.h"

#include <QApplication>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <cstdlib>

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
    for (const char *name : {"XDG_CONFIG_HOME", "XDG_DATA_HOME", "XDG_CACHE_HOME", "XDG_RUNTIME_DIR"}) {
        const QString path = dir.filePath(QString::fromLatin1(name));
        QDir().mkpath(path);
        QFile::setPermissions(path, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
        qputenv(name, path.toLocal8Bit());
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

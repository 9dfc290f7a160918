// A second start of the program while one runs: it finds the first copy
// through the socket in the runtime folder, which shows its settings window
// again, and ends. Also without XDG_RUNTIME_DIR, where the runtime folder
// lies in the temporary folder that other users share and where the name it
// would take may be taken.
#include "OwnDisplay.h"
#include "Processes.h"
#include "XScreen.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <cstdio>
#include <functional>

#include <sys/stat.h>
#include <unistd.h>

using namespace veltrim::e2e;

namespace {

// The settings window of the program with that process id; 0 when none is
// shown.
unsigned long settingsWindowOf(XScreen &x, qint64 pid)
{
    for (const TopLevel &t : x.windowsOf(pid, true))
        if (t.name.startsWith(QStringLiteral("Veltrim Settings")))
            return t.id;
    return 0;
}

TEST(SingleInstance, ASecondStartShowsTheFirstCopysSettingsWindow)
{
    VELTRIM_E2E_NEEDS_PROGRAM();
    VELTRIM_E2E_ON_OWN_DISPLAY(QStringLiteral("--no-tray"));
    XScreen x;
    ASSERT_TRUE(x.error().isEmpty()) << x.error().toStdString();
    const QString uid = QString::number(::geteuid());
    const auto makeFolder = [](const QString &path, mode_t mode, uid_t owner) {
        ASSERT_EQ(::mkdir(QFile::encodeName(path).constData(), mode), 0) << path.toStdString();
        ASSERT_EQ(::chmod(QFile::encodeName(path).constData(), mode), 0);
        ASSERT_EQ(::chown(QFile::encodeName(path).constData(), owner, owner), 0);
    };
    struct Case {
        const char *name;
        bool runtimeVariable;
        std::function<void(const QString &tmp)> prepare;
        bool needsRoot = false;
    };
    const Case cases[] = {
        {"with XDG_RUNTIME_DIR", true, [](const QString &) {}},
        {"without XDG_RUNTIME_DIR", false, [](const QString &) {}},
        {"its folder made by another user", false,
         [&](const QString &tmp) { makeFolder(tmp + QStringLiteral("/Veltrim-") + uid, 0777, 4242); }, true},
        {"its folder open to others", false,
         [&](const QString &tmp) { makeFolder(tmp + QStringLiteral("/Veltrim-") + uid, 0777, ::geteuid()); }},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        if (c.needsRoot && ::geteuid() != 0) {
            std::printf("skipped \"%s\": making a folder of another user needs root\n", c.name);
            continue;
        }
        QTemporaryDir tmp;
        ASSERT_TRUE(tmp.isValid());
        c.prepare(tmp.path());
        // Both starts share the temporary folder and, when there is one,
        // the runtime folder, as two starts of one user in one session do.
        const QString runtime = tmp.filePath(QStringLiteral("session"));
        ASSERT_TRUE(QDir().mkpath(runtime));
        QFile::setPermissions(runtime, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
        const auto prepareStart = [&](VeltrimApp &app) {
            app.setSetting(QStringLiteral("appLanguage"), QStringLiteral("en"));
            app.setEnvironment(QStringLiteral("TMPDIR"), tmp.path());
            app.setEnvironment(QStringLiteral("XDG_RUNTIME_DIR"), c.runtimeVariable ? runtime : QString());
        };

        VeltrimApp first(veltrimBinary());
        prepareStart(first);
        QString error;
        ASSERT_TRUE(first.start(&error)) << error.toStdString();
        ASSERT_TRUE(first.waitUntilReady(x, 60000, &error)) << error.toStdString() << first.output().toStdString();
        unsigned long window = 0;
        ASSERT_TRUE(waitUntil([&] { return (window = settingsWindowOf(x, first.pid())) != 0; }, 10000, 20));
        // Closing the window only hides it.
        x.closeWindow(window);
        ASSERT_TRUE(waitUntil([&] { return settingsWindowOf(x, first.pid()) == 0; }, 10000, 20))
            << "the settings window did not close";

        VeltrimApp second(veltrimBinary());
        prepareStart(second);
        ASSERT_TRUE(second.start(&error)) << error.toStdString();
        ASSERT_TRUE(second.waitForExit(60000)) << "the second start did not end: " << second.output().toStdString();
        EXPECT_EQ(second.exitCode(), 0) << second.output().toStdString();
        EXPECT_TRUE(second.output().contains(QStringLiteral("already running"))) << second.output().toStdString();
        EXPECT_TRUE(waitUntil([&] { return settingsWindowOf(x, first.pid()) != 0; }, 10000, 20))
            << "the first copy's settings window did not come back";
        EXPECT_TRUE(first.running());

        // The other user's folder and the open one are left alone.
        const QFileInfo taken(tmp.filePath(QStringLiteral("Veltrim-") + uid));
        if (taken.exists()) {
            EXPECT_TRUE(QDir(taken.filePath()).isEmpty()) << "nothing was put into a folder that is not private";
        }
        ASSERT_TRUE(first.stop(20000, &error)) << error.toStdString();
    }
}

} // namespace

#pragma once

// Every end-to-end test runs on an X display of its own: the test process
// starts itself again under scripts/with-x.sh for just that one test, so
// tests never see each other's windows, pointer or screen, also when ctest
// runs them in parallel beside other X tests.

#include "Processes.h"

#include <QCoreApplication>
#include <QProcess>
#include <QStringList>
#include <gtest/gtest.h>

namespace veltrim::e2e {

inline bool isOwnDisplayRun()
{
    return qEnvironmentVariableIsSet("VELTRIM_E2E_OWN_DISPLAY");
}

// Runs the current test again on a new display made by with-x.sh with the
// given options and reports the outcome of that run as this test's.
inline void runOnOwnDisplay(const QStringList &withXOptions)
{
    const ::testing::TestInfo *info = ::testing::UnitTest::GetInstance()->current_test_info();
    const QString filter =
        QStringLiteral("%1.%2").arg(QString::fromUtf8(info->test_suite_name()), QString::fromUtf8(info->name()));
    QProcess child;
    child.setProcessChannelMode(QProcess::MergedChannels);
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("VELTRIM_E2E_OWN_DISPLAY"), QStringLiteral("1"));
    child.setProcessEnvironment(env);
    QStringList args = withXOptions;
    // No sound server unless the test asks for one with "--sound".
    if (!args.removeAll(QStringLiteral("--sound")))
        args << QStringLiteral("--no-sound");
    args << QStringLiteral("--") << QCoreApplication::applicationFilePath()
         << (QStringLiteral("--gtest_filter=") + filter);
    child.start(sourceDir() + QStringLiteral("/scripts/with-x.sh"), args);
    ASSERT_TRUE(child.waitForStarted(10000)) << child.errorString().toStdString();
    const bool finished = child.waitForFinished(240000);
    const QByteArray out = child.readAll();
    std::fputs(out.constData(), stdout);
    std::fflush(stdout);
    ASSERT_TRUE(finished) << "the run on a display of its own did not finish";
    EXPECT_EQ(child.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(child.exitCode(), 0) << "the run on a display of its own failed (its output is above)";
    // The filter must have selected exactly this test, and it must have run.
    EXPECT_TRUE(out.contains("[  PASSED  ] 1 test.")) << "the test did not run on its own display";
}

} // namespace veltrim::e2e

// First statement of every end-to-end test: the arguments are with-x.sh's
// options for the display.
#define VELTRIM_E2E_ON_OWN_DISPLAY(...)                                                                                \
    do {                                                                                                               \
        if (!::veltrim::e2e::isOwnDisplayRun()) {                                                                      \
            ::veltrim::e2e::runOnOwnDisplay(QStringList{__VA_ARGS__});                                                 \
            return;                                                                                                    \
        }                                                                                                              \
    } while (false)

// Tests of the program skip only when the build has no program at all.
#define VELTRIM_E2E_NEEDS_PROGRAM()                                                                                    \
    do {                                                                                                               \
        if (::veltrim::e2e::veltrimBinary().isEmpty())                                                                 \
            GTEST_SKIP() << "this build has no veltrim program (src/app/main.cpp is missing)";                         \
    } while (false)

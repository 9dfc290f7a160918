/*
 * Checks three lifecycle behaviours of the X11 layer. Termination signals become quitRequested
 * emissions on the main thread. Losing the X server ends the program within seconds instead of
 * leaving it hung. An X error on a window that is gone is not logged unless the veltrim.x11 debug
 * category is switched on. The display-loss check starts a private X server, reruns this same test
 * binary as a child that shows windows on it, kills the server, and then reads how the child
 * ended.
 */
#include "platform/x11/GlobalMouseMonitor.h"
#include "platform/x11/OverlayWindow.h"
#include "platform/x11/QuitWatcher.h"

#include <QElapsedTimer>
#include <QLoggingCategory>
#include <QEventLoop>
#include <QProcess>
#include <QThread>
#include <gtest/gtest.h>

#include <csignal>
#include <cstdio>
#include <thread>

#include "XHelpers.h"

using namespace veltrim;
using namespace veltrim::test;

// Each of the three signals is raised on a separate thread and then waited for. The test expects
// exactly one reason per signal, delivered on the test's own thread, which is the thread whose
// event loop pump() and waitFor() drive.
TEST(QuitWatcher, SignalsArriveOnTheMainThreadAsQuitRequests)
{
    QStringList reasons;
    Qt::HANDLE thread = nullptr;
    // instance() returns one shared watcher, so the connection is removed at the end. Without
    // that, a later emission would write into this test's destroyed locals, which the lambda
    // captures by reference.
    auto &watcher = QuitWatcher::instance();
    auto connection = QObject::connect(&watcher, &QuitWatcher::quitRequested, [&](const QString &reason) {
        reasons << reason;
        thread = QThread::currentThreadId();
    });
    struct Case {
        int number;
        const char *reason;
    };
    // Each case carries both the signal number and the text that is expected as the reason; the
    // same text labels a failed assertion.
    for (const Case c : {Case{SIGTERM, "SIGTERM"}, Case{SIGINT, "SIGINT"}, Case{SIGHUP, "SIGHUP"}}) {
        // Cleared per case, so the single-entry comparison below only sees what this signal
        // caused.
        reasons.clear();
        // From another thread, as a signal may come in anywhere.
        std::thread([n = c.number] { ::raise(n); }).join();
        // Lets the event loop run until the reason arrives. pump(20) afterwards gives a duplicate
        // delivery time to show up before the list is compared with exactly one entry.
        ASSERT_TRUE(waitFor([&] { return !reasons.isEmpty(); })) << c.reason;
        pump(20);
        EXPECT_EQ(reasons, QStringList{QString::fromLatin1(c.reason)});
        // The thread id recorded inside the slot must equal the test's own, which proves the raise
        // on the worker thread was handed over to the main thread.
        EXPECT_EQ(thread, QThread::currentThreadId());
    }
    QObject::disconnect(connection);
}

// The child half of the next test: watches the display, then waits forever.
TEST(DisplayLoss, Child)
{
    // Skips unless the parent test set the variable. Without this guard, an ordinary run of the
    // whole suite would block forever in loop.exec() below.
    if (qEnvironmentVariable("VELTRIM_DISPLAY_LOSS_CHILD") != QLatin1String("1"))
        GTEST_SKIP() << "runs only as the child of EndsTheProgramWithoutHanging";
    GlobalMouseMonitor monitor;
    // The mouse monitor and a shown overlay give the child live X resources, so losing the server
    // hits the paths that hold a connection.
    ASSERT_TRUE(monitor.install().ok());
    OverlayWindow overlay;
    overlay.setGeometry(0, 0, 100, 100);
    overlay.show();
    // pump(100) lets the overlay actually map before the parent is told to go ahead.
    pump(100);
    std::printf("ready\n");
    // stdout is a pipe to the parent here and may be block-buffered. Without the flush, the parent
    // could wait its full 15 s for a "ready" line that is sitting in the buffer.
    std::fflush(stdout);
    QEventLoop loop;
    // Never returns by itself; only the loss of the display is expected to end this process.
    loop.exec();
}

TEST(DisplayLoss, EndsTheProgramWithoutHanging)
{
    QProcess server;
    // With -displayfd 1, the server chooses a free display number and writes it to its stdout.
    // -nolisten tcp keeps it off the network.
    server.start(QStringLiteral("Xvfb"),
                 {QStringLiteral("-displayfd"), QStringLiteral("1"), QStringLiteral("-screen"), QStringLiteral("0"),
                  QStringLiteral("640x480x24"), QStringLiteral("-nolisten"), QStringLiteral("tcp")});
    ASSERT_TRUE(server.waitForStarted());
    // Waits up to 10 s for the server to print its display number.
    ASSERT_TRUE(waitFor([&] { return server.canReadLine(); }, 10000));
    // A line such as "99\n" becomes the DISPLAY value ":99".
    const QString display = QLatin1Char(':') + QString::fromLatin1(server.readLine()).trimmed();

    QProcess child;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    // The variable lets the child test run instead of skipping. DISPLAY points the child only at
    // the private server, not at the display the tests normally use.
    env.insert(QStringLiteral("VELTRIM_DISPLAY_LOSS_CHILD"), QStringLiteral("1"));
    env.insert(QStringLiteral("DISPLAY"), display);
    child.setProcessEnvironment(env);
    // Reruns this binary filtered to the child test alone.
    child.start(QCoreApplication::applicationFilePath(), {QStringLiteral("--gtest_filter=DisplayLoss.Child")});
    QByteArray out;
    // Output can arrive in pieces, so it is accumulated. The wait also ends early if the child
    // exits, so that the assertion below prints its stdout and stderr at once.
    waitFor(
        [&] {
            out += child.readAllStandardOutput();
            return child.state() == QProcess::NotRunning || out.contains("ready\n");
        },
        15000);
    ASSERT_TRUE(out.contains("ready\n")) << out.constData() << child.readAllStandardError().constData();

    // The server is killed only after "ready", so the child is surely connected and showing its
    // windows when the display goes away.
    server.kill();
    server.waitForFinished();
    QElapsedTimer t;
    // Timing starts once the server is gone. The test expects the child to end within 5 s of that
    // and allows 10 s before it gives up.
    t.start();
    const bool ended = child.waitForFinished(10000);
    // A child still running after 10 s is killed, so no process outlives the test, before the
    // assertion reports the hang.
    if (!ended)
        child.kill();
    child.waitForFinished();
    ASSERT_TRUE(ended) << "still running 10 s after the X server went away";
    EXPECT_LT(t.elapsed(), 5000);
    // Losing the display counts as a failure exit, never a clean exit with code 0.
    EXPECT_NE(child.exitCode(), 0);
    const QByteArray errors = child.readAllStandardError();
    // Either text is accepted as a report of the lost connection on stderr.
    EXPECT_TRUE(errors.contains("connection to the X display was lost") || errors.contains("X11 connection broke"))
        << errors.constData();
}

namespace {
// A QtMessageHandler is a plain function pointer and cannot capture, so the recorded messages live
// in this file-level list.
QStringList loggedMessages;
void recordMessage(QtMsgType, const QMessageLogContext &context, const QString &message)
{
    // Each entry is the category name, a space, and the message. A null category gives an entry
    // that starts with a lone space.
    loggedMessages << QString::fromLatin1(context.category ? context.category : "") + u' ' + message;
}
} // namespace

TEST(DisplayLoss, ExpectedXErrorsStayOffTheTerminal)
{
    // The checks below rely on what installDisplayLossHandler sets up for X errors on this
    // process's Xlib connections.
    installDisplayLossHandler();
    Display *display = XOpenDisplay(nullptr);
    ASSERT_NE(display, nullptr);
    // A window is created and destroyed, and the XSync makes the server forget its id, so a later
    // request on that id is sure to fail with BadWindow.
    const Window gone = XCreateSimpleWindow(display, DefaultRootWindow(display), 0, 0, 10, 10, 0, 0, 0);
    XDestroyWindow(display, gone);
    XSync(display, False);

    // Recording starts only after the setup requests are synced, so the list holds nothing but
    // what the failing map causes.
    loggedMessages.clear();
    const QtMessageHandler previous = qInstallMessageHandler(recordMessage);
    XMapWindow(display, gone); // BadWindow: the window went away
    // XSync makes the error arrive and get handled now, while the recording handler is installed.
    XSync(display, False);
    EXPECT_TRUE(loggedMessages.isEmpty()) << loggedMessages.join(u'\n').toStdString();

    // Turned on, the X11 layer's debug messages name it.
    QLoggingCategory::setFilterRules(QStringLiteral("veltrim.x11.debug=true"));
    // The same failing request again, this time with the debug category on; this second map should
    // produce the one recorded message.
    XMapWindow(display, gone);
    XSync(display, False);
    // Filter rules and the message handler are restored before any assertion. An ASSERT that fails
    // returns at once and would otherwise leave them changed for later tests.
    QLoggingCategory::setFilterRules(QString());
    qInstallMessageHandler(previous);
    // Exactly one message: nothing from the first map, one from the second.
    ASSERT_EQ(loggedMessages.size(), 1);
    EXPECT_TRUE(loggedMessages[0].startsWith(QStringLiteral("veltrim.x11 X error ignored: BadWindow")))
        << loggedMessages[0].toStdString();
    XCloseDisplay(display);
}

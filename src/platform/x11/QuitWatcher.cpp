#include "platform/x11/QuitWatcher.h"

#include "platform/core/ExitCleanup.h"
#include "platform/x11/X11Log.h"

#include <QCoreApplication>
#include <QGuiApplication>
#include <QSessionManager>
#include <QSocketNotifier>

#include <X11/Xlib.h>

#include <csignal>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <unistd.h>

namespace veltrim {

namespace {

int quitPipe[2] = {-1, -1};

void onSignal(int number)
{
    // Only async-signal-safe work here: hand the number to the main thread.
    const int saved = errno;
    const unsigned char byte = static_cast<unsigned char>(number);
    if (quitPipe[1] >= 0) [[maybe_unused]]
        ssize_t n = ::write(quitPipe[1], &byte, 1);
    errno = saved;
}

int onDisplayLost(Display *)
{
    static const char message[] = "Veltrim: the connection to the X display was lost; quitting.\n";
    [[maybe_unused]] ssize_t n = ::write(STDERR_FILENO, message, sizeof message - 1);
    // Nothing may touch X any more, and exit handlers would: leave at once,
    // removing only the files that mark this run as still going (losing the
    // display ends the program; it did not crash).
    ExitCleanup::quickExit(1);
    return 0;
}

int onXError(Display *display, XErrorEvent *error)
{
    // Requests on windows that vanished meanwhile (another program closing a
    // window we were looking at, or one of our own windows replaced) are
    // expected; nothing to do about them, and nothing for the terminal.
    if (!lcX11().isDebugEnabled())
        return 0;
    char text[128] = {};
    XGetErrorText(display, error->error_code, text, sizeof text);
    qCDebug(lcX11, "X error ignored: %s (request %d.%d, resource 0x%lx)", text, error->request_code, error->minor_code,
            error->resourceid);
    return 0;
}

} // namespace

void installDisplayLossHandler()
{
    static bool installed = false;
    if (installed)
        return;
    installed = true;
    XSetIOErrorHandler(onDisplayLost);
    XSetErrorHandler(onXError);
}

QuitWatcher &QuitWatcher::instance()
{
    static QuitWatcher *watcher = new QuitWatcher;
    return *watcher;
}

QuitWatcher::QuitWatcher()
{
    if (::pipe2(quitPipe, O_CLOEXEC | O_NONBLOCK) == 0) {
        auto *notifier = new QSocketNotifier(quitPipe[0], QSocketNotifier::Read, this);
        connect(notifier, &QSocketNotifier::activated, this, &QuitWatcher::readPipe);
        struct sigaction action;
        std::memset(&action, 0, sizeof action);
        action.sa_handler = onSignal;
        sigemptyset(&action.sa_mask);
        action.sa_flags = SA_RESTART;
        for (int number : {SIGTERM, SIGINT, SIGHUP})
            sigaction(number, &action, nullptr);
    } else {
        qWarning("Could not watch for quit signals: %s", std::strerror(errno));
    }
    if (auto *app = qobject_cast<QGuiApplication *>(QCoreApplication::instance())) {
        // The desktop session is ending: ask the program to quit through the
        // same path as a signal.
        connect(
            app, &QGuiApplication::commitDataRequest, this,
            [this](QSessionManager &) { emit quitRequested(QStringLiteral("session")); }, Qt::DirectConnection);
    }
}

void QuitWatcher::readPipe()
{
    unsigned char bytes[16];
    ssize_t n;
    while ((n = ::read(quitPipe[0], bytes, sizeof bytes)) > 0) {
        for (ssize_t i = 0; i < n; ++i) {
            switch (bytes[i]) {
            case SIGTERM:
                emit quitRequested(QStringLiteral("SIGTERM"));
                break;
            case SIGINT:
                emit quitRequested(QStringLiteral("SIGINT"));
                break;
            case SIGHUP:
                emit quitRequested(QStringLiteral("SIGHUP"));
                break;
            default:
                break;
            }
        }
    }
}

} // namespace veltrim

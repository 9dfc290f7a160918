/*
 * Shows a file through the file manager's D-Bus interface. When that call fails or no bus is
 * connected, it hands the folder to an injected opener, whose default runs a program and judges
 * its exit. Each path ends in one call of the caller's done with an Outcome.
 */
#include "platform/x11/FileReveal.h"

#include <QCoreApplication>
#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QFileInfo>
#include <QLoggingCategory>
#include <QProcess>
#include <QTimer>

#include <memory>

namespace veltrim {

namespace {
Q_LOGGING_CATEGORY(lcReveal, "veltrim.x11", QtInfoMsg)
constexpr int answerTimeoutMs = 5000;
} // namespace

FileReveal::OpenFolder FileReveal::opener(const QString &program, int answerMs)
{
    return [program, answerMs](const QUrl &folder, std::function<void(bool)> done) {
        // The process belongs to the application: it may still run when
        // whoever asked has gone. Killing it at the end would end only the
        // opener, not a file manager it started.
        auto *process = new QProcess(QCoreApplication::instance());
        // Shared by the finished, error and timer handlers, so done is called exactly once, by
        // whichever comes first.
        auto answered = std::make_shared<bool>(false);
        const auto answer = [answered, done](bool opened) {
            if (*answered)
                return;
            *answered = true;
            if (done)
                done(opened);
        };
        QObject::connect(process, &QProcess::finished, process,
                         [process, answer, program](int code, QProcess::ExitStatus status) {
                             if (status != QProcess::NormalExit || code != 0)
                                 qCDebug(lcReveal).noquote()
                                     << program << "did not open the folder (exit status" << code
                                     << "):" << QString::fromLocal8Bit(process->readAllStandardError()).trimmed();
                             // An exit after the timer has already answered true changes nothing.
                             answer(status == QProcess::NormalExit && code == 0);
                             process->deleteLater();
                         });
        QObject::connect(
            process, &QProcess::errorOccurred, process, [process, answer, program](QProcess::ProcessError error) {
                // Other errors, such as a crash, also end in finished, which answers them; only a
                // failed start gets no finished.
                if (error != QProcess::FailedToStart)
                    return;
                qCDebug(lcReveal).noquote() << program << "could not be started:" << process->errorString();
                answer(false);
                process->deleteLater();
            });
        // Tied to the process, so the timer is dropped once the process is deleted.
        QTimer::singleShot(answerMs, process, [answer] { answer(true); });
        process->setProcessChannelMode(QProcess::SeparateChannels);
        // Standard error stays readable for the log line; standard output is discarded unread.
        process->setStandardOutputFile(QProcess::nullDevice());
        process->start(program, {folder.toLocalFile()});
    };
}

FileReveal::FileReveal(QObject *parent)
    : FileReveal(QDBusConnection::sessionBus(), opener(), parent)
{}

FileReveal::FileReveal(const QDBusConnection &bus, OpenFolder openFolder, QObject *parent)
    : QObject(parent)
    , m_bus(bus)
    , m_openFolder(std::move(openFolder))
{}

void FileReveal::reveal(const QString &path, std::function<void(Outcome)> done)
{
    const QUrl file = QUrl::fromLocalFile(QFileInfo(path).absoluteFilePath());
    const QUrl folder = QUrl::fromLocalFile(QFileInfo(path).absolutePath());
    // Used both without a bus and on a D-Bus error; without an opener the result is failed.
    auto fallback = [this, folder, done](const QString &why) {
        qCDebug(lcReveal) << "no file manager to show the file (" << why << "); opening its folder";
        if (!m_openFolder) {
            if (done)
                done(Outcome::failed);
            return;
        }
        m_openFolder(folder, [done](bool opened) {
            if (done)
                done(opened ? Outcome::folderOpened : Outcome::failed);
        });
    };
    if (!m_bus.isConnected()) {
        fallback(QStringLiteral("no session bus"));
        return;
    }
    QDBusMessage call = QDBusMessage::createMethodCall(
        QStringLiteral("org.freedesktop.FileManager1"), QStringLiteral("/org/freedesktop/FileManager1"),
        QStringLiteral("org.freedesktop.FileManager1"), QStringLiteral("ShowItems"));
    // ShowItems takes the list of file URIs and a startup id, left empty here.
    call << QStringList{file.toString(QUrl::FullyEncoded)} << QString();
    // A call unanswered after answerTimeoutMs arrives as an error reply and so falls back to
    // opening the folder.
    auto *watcher = new QDBusPendingCallWatcher(m_bus.asyncCall(call, answerTimeoutMs), this);
    connect(watcher, &QDBusPendingCallWatcher::finished, this, [watcher, fallback, done] {
        // Deleted later, not now, because it is still emitting this signal.
        watcher->deleteLater();
        const QDBusPendingReply<> reply = *watcher;
        if (reply.isError()) {
            fallback(reply.error().message());
            return;
        }
        if (done)
            done(Outcome::fileManager);
    });
}

} // namespace veltrim

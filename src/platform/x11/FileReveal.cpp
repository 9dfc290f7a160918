#include "platform/x11/FileReveal.h"

#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QDesktopServices>
#include <QFileInfo>
#include <QLoggingCategory>

namespace veltrim {

namespace {
Q_LOGGING_CATEGORY(lcReveal, "veltrim.x11", QtInfoMsg)
constexpr int answerTimeoutMs = 5000;
} // namespace

FileReveal::FileReveal(QObject *parent)
    : FileReveal(QDBusConnection::sessionBus(), &QDesktopServices::openUrl, parent)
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
    auto fallback = [this, folder, done](const QString &why) {
        qCDebug(lcReveal) << "no file manager to show the file (" << why << "); opening its folder";
        const bool opened = m_openFolder && m_openFolder(folder);
        if (done)
            done(opened ? Outcome::folderOpened : Outcome::failed);
    };
    if (!m_bus.isConnected()) {
        fallback(QStringLiteral("no session bus"));
        return;
    }
    QDBusMessage call = QDBusMessage::createMethodCall(
        QStringLiteral("org.freedesktop.FileManager1"), QStringLiteral("/org/freedesktop/FileManager1"),
        QStringLiteral("org.freedesktop.FileManager1"), QStringLiteral("ShowItems"));
    call << QStringList{file.toString(QUrl::FullyEncoded)} << QString();
    auto *watcher = new QDBusPendingCallWatcher(m_bus.asyncCall(call, answerTimeoutMs), this);
    connect(watcher, &QDBusPendingCallWatcher::finished, this, [watcher, fallback, done] {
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

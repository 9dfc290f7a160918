/*
 * Keeps one running copy per user and display by way of a local socket. A starting copy calls
 * notifyRunning, which connects to the path from socketPath and sends a single reopen line; it
 * reports whether that line was delivered. The copy that stays running calls listen on the same
 * path, and each reopen line it receives calls the stored callback.
 */
#include "app/SingleInstance.h"

#include "platform/core/Paths.h"

#include <QLocalServer>
#include <QLocalSocket>
#include <QStringList>
#include <QSysInfo>

#include <unistd.h>

namespace veltrim {

namespace {
// The request is a whole line with its newline, so the listener compares it exactly as readLine
// returns it.
const QByteArray reopenRequest = QByteArrayLiteral("reopen\n");
}

// Example: " localhost:0.1 " is trimmed, split at the last colon into host "localhost" and number
// "0", and gives "local:0". A display that does not parse this way comes back unchanged.
QString SingleInstance::displayKey(const QString &display)
{
    // [host]:number[.screen]; an IPv6 host may stand in brackets, so the
    // number follows the last colon.
    const QString trimmed = display.trimmed();
    const qsizetype colon = trimmed.lastIndexOf(u':');
    if (colon < 0)
        return display;
    QString host = trimmed.left(colon).toLower();
    const QString rest = trimmed.mid(colon + 1);
    const QString number = rest.section(u'.', 0, 0);
    bool isNumber = false;
    const uint value = number.toUInt(&isNumber);
    if (!isNumber || number.isEmpty())
        return display;
    if (host.startsWith(u'[') && host.endsWith(u']'))
        host = host.mid(1, host.size() - 2);
    if (host.endsWith(u':') && !host.endsWith(QStringLiteral("::"))) // DECnet "host::0"
        return display;
    static const QStringList localNames{QString(), QStringLiteral("unix"), QStringLiteral("localhost"),
                                        QStringLiteral("127.0.0.1"), QStringLiteral("::1")};
    // Local spellings share one key, so ":0", "unix:0" and "localhost:0" all give "local:0" and
    // reach the same socket.
    if (localNames.contains(host) || host == QSysInfo::machineHostName().toLower())
        host = QStringLiteral("local");
    return host + u':' + QString::number(value);
}

QString SingleInstance::socketPath(const QString &display)
{
    // Keyed on the user as well: the runtime folder may be a shared one.
    QString name = QString::number(::getuid()) + u'_' + displayKey(display);
    // Characters other than letters, digits, dots and hyphens become underscores, so
    // "1000_local:0" turns into "1000_local_0".
    for (QChar &c : name) {
        if (!c.isLetterOrNumber() && c != u'.' && c != u'-')
            c = u'_';
    }
    const QString folder = Paths::runtimeDir();
    if (folder.isEmpty())
        return {};
    return folder + QStringLiteral("/instance-") + name + QStringLiteral(".sock");
}

SingleInstance::SingleInstance(const QString &socketPath, QObject *parent)
    : QObject(parent)
    , m_path(socketPath)
{}

SingleInstance::~SingleInstance()
{
    if (m_server)
        m_server->close();
}

bool SingleInstance::notifyRunning(int timeoutMs)
{
    QLocalSocket socket;
    socket.connectToServer(m_path);
    if (!socket.waitForConnected(timeoutMs))
        return false;
    socket.write(reopenRequest);
    if (!socket.waitForBytesWritten(timeoutMs))
        return false;
    socket.disconnectFromServer();
    return true;
}

bool SingleInstance::listen(std::function<void()> reopen)
{
    m_reopen = std::move(reopen);
    m_server = new QLocalServer(this);
    // Only the same user may connect to the socket.
    m_server->setSocketOptions(QLocalServer::UserAccessOption);
    // A socket left behind by a copy that ended abnormally answers nobody.
    QLocalServer::removeServer(m_path);
    if (!m_server->listen(m_path))
        return false;
    connect(m_server, &QLocalServer::newConnection, this, [this] {
        while (QLocalSocket *socket = m_server->nextPendingConnection()) {
            connect(socket, &QLocalSocket::disconnected, socket, &QObject::deleteLater);
            connect(socket, &QLocalSocket::readyRead, this, [this, socket] {
                // Until a whole line has arrived, the data stays buffered for a later readyRead.
                if (!socket->canReadLine())
                    return;
                const QByteArray line = socket->readLine();
                if (line == reopenRequest && m_reopen)
                    m_reopen();
                // One line per connection; disconnecting then deletes the socket through the
                // connection made above.
                socket->disconnectFromServer();
            });
        }
    });
    return true;
}

} // namespace veltrim

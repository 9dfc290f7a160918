#include "app/SingleInstance.h"

#include "platform/core/Paths.h"

#include <QLocalServer>
#include <QLocalSocket>

namespace veltrim {

namespace {
const QByteArray reopenRequest = QByteArrayLiteral("reopen\n");
}

QString SingleInstance::socketPath(const QString &display)
{
    QString name = display;
    for (QChar &c : name) {
        if (!c.isLetterOrNumber() && c != u'.' && c != u'-')
            c = u'_';
    }
    return Paths::runtimeDir() + QStringLiteral("/instance") + name + QStringLiteral(".sock");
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
    m_server->setSocketOptions(QLocalServer::UserAccessOption);
    // A socket left behind by a copy that ended abnormally answers nobody.
    QLocalServer::removeServer(m_path);
    if (!m_server->listen(m_path))
        return false;
    connect(m_server, &QLocalServer::newConnection, this, [this] {
        while (QLocalSocket *socket = m_server->nextPendingConnection()) {
            connect(socket, &QLocalSocket::disconnected, socket, &QObject::deleteLater);
            connect(socket, &QLocalSocket::readyRead, this, [this, socket] {
                if (!socket->canReadLine())
                    return;
                const QByteArray line = socket->readLine();
                if (line == reopenRequest && m_reopen)
                    m_reopen();
                socket->disconnectFromServer();
            });
        }
    });
    return true;
}

} // namespace veltrim

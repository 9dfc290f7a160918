/*
 * Serves HTTP on the loopback address for tests. Each connection is buffered until a full request,
 * headers plus a Content-Length body, has arrived; then the request is recorded, handed to the
 * handler, and the response is written at once or kept until release(). Every answer closes its
 * connection, so each request uses a connection of its own. waitUntil runs the event loop so the
 * sockets make progress while a test waits.
 */
#pragma once

// A tiny HTTP/1.1 server on the loopback address for the update tests: it
// answers each request with what the test's handler says, records what it
// received, and can hold an answer back (a slow or hanging service).

#include <QByteArray>
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QHash>
#include <QHostAddress>
#include <QList>
#include <QPointer>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTimer>
#include <QUrl>

#include <functional>
#include <utility>

namespace veltrim::test {

struct HttpRequest {
    QByteArray method;
    QByteArray path;
    QList<std::pair<QByteArray, QByteArray>> headers; // names in lower case
    QByteArray body;

    // The name is lower-cased before comparing, because stored names are lower case; the first
    // match wins and a missing header gives an empty array.
    QByteArray header(const QByteArray &name) const
    {
        for (const auto &[key, value] : headers)
            if (key == name.toLower())
                return value;
        return {};
    }
};

struct HttpResponse {
    int status = 200;
    QByteArray body;
    QList<std::pair<QByteArray, QByteArray>> headers;
    bool gzip = false; // body sent gzip-compressed, with Content-Encoding
    bool hold = false; // answered only by release()
};

// A gzip stream of the data (from Qt's zlib stream, re-wrapped).
inline QByteArray gzipped(const QByteArray &data)
{
    // qCompress: 4-byte length, 2-byte zlib header, raw deflate, 4-byte Adler-32.
    const QByteArray zlib = qCompress(data, 9);
    // Dropping the first 6 and the last 4 bytes leaves the bare deflate stream: for a 30-byte
    // result, bytes 6 to 25.
    const QByteArray deflate = zlib.mid(6, zlib.size() - 10);
    quint32 crc = 0xffffffffu;
    // Bitwise CRC-32 of the uncompressed data, as the gzip trailer needs; 0u - (crc & 1u) is all
    // ones when the low bit was set and zero otherwise, so the polynomial is mixed in only then.
    for (char c : data) {
        crc ^= quint8(c);
        for (int k = 0; k < 8; ++k)
            crc = (crc >> 1) ^ (0xedb88320u & (0u - (crc & 1u)));
    }
    crc ^= 0xffffffffu;
    QByteArray out("\x1f\x8b\x08\x00\x00\x00\x00\x00\x00\x03", 10);
    out += deflate;
    // The trailer holds the CRC and then the size modulo 2^32, each least significant byte first.
    const quint32 size = quint32(data.size());
    for (int i = 0; i < 4; ++i)
        out += char((crc >> (8 * i)) & 0xff);
    for (int i = 0; i < 4; ++i)
        out += char((size >> (8 * i)) & 0xff);
    return out;
}

class LocalHttpServer : public QObject
{
public:
    using Handler = std::function<HttpResponse(const HttpRequest &)>;

    explicit LocalHttpServer(Handler handler = {})
        : m_handler(std::move(handler))
    {
        // Several connections may be waiting at one signal, so all of them are taken.
        QObject::connect(&m_server, &QTcpServer::newConnection, this, [this] {
            while (QTcpSocket *socket = m_server.nextPendingConnection())
                accept(socket);
        });
        // Port 0 lets the system pick a free port; base() reads back the one chosen.
        m_server.listen(QHostAddress::LocalHost, 0);
    }

    bool listening() const { return m_server.isListening(); }
    QUrl base() const { return QUrl(QStringLiteral("http://127.0.0.1:%1/").arg(m_server.serverPort())); }
    void setHandler(Handler handler) { m_handler = std::move(handler); }

    const QList<HttpRequest> &requests() const { return m_requests; }
    // Compares the whole request target, so a path with a query string counts separately.
    int count(const QByteArray &path) const
    {
        int n = 0;
        for (const HttpRequest &r : m_requests)
            n += r.path == path;
        return n;
    }

    // Sends every held answer now (to connections still open).
    void release()
    {
        // The held list is emptied before answering; sockets closed and deleted meanwhile read as
        // null through QPointer and are skipped.
        const auto held = std::exchange(m_held, {});
        for (const auto &[socket, response] : held)
            if (socket)
                answer(socket, response);
    }

private:
    void accept(QTcpSocket *socket)
    {
        // Parented to the server, so sockets still open are deleted with it.
        socket->setParent(this);
        QObject::connect(socket, &QTcpSocket::readyRead, this, [this, socket] { read(socket); });
        QObject::connect(socket, &QTcpSocket::disconnected, socket, &QObject::deleteLater);
    }

    void read(QTcpSocket *socket)
    {
        // Data may arrive in pieces; it collects per socket until a request is complete.
        QByteArray &pending = m_buffers[socket];
        pending += socket->readAll();
        const qsizetype end = pending.indexOf("\r\n\r\n");
        if (end < 0)
            return;
        HttpRequest request;
        const QList<QByteArray> lines = pending.left(end).split('\n');
        const QList<QByteArray> first = lines.value(0).trimmed().split(' ');
        request.method = first.value(0);
        request.path = first.value(1);
        // Without a Content-Length header the request is taken to have no body.
        qsizetype length = 0;
        for (qsizetype i = 1; i < lines.size(); ++i) {
            const qsizetype colon = lines[i].indexOf(':');
            // Lines without a colon, or starting with one, are skipped.
            if (colon <= 0)
                continue;
            const QByteArray name = lines[i].left(colon).trimmed().toLower();
            const QByteArray value = lines[i].mid(colon + 1).trimmed();
            request.headers.append({name, value});
            if (name == "content-length")
                length = value.toLongLong();
        }
        // Waits for the whole body: with the blank line at 100 and Content-Length 20, 124 bytes
        // must have arrived.
        if (pending.size() < end + 4 + length)
            return;
        request.body = pending.mid(end + 4, length);
        pending.remove(0, end + 4 + length);
        m_requests.append(request);
        // With no handler set, every request gets an empty 404.
        const HttpResponse response = m_handler ? m_handler(request) : HttpResponse{404, {}, {}, false, false};
        if (response.hold)
            m_held.append({QPointer<QTcpSocket>(socket), response});
        else
            answer(socket, response);
    }

    static void answer(QTcpSocket *socket, const HttpResponse &response)
    {
        const QByteArray body = response.gzip ? gzipped(response.body) : response.body;
        QByteArray head = "HTTP/1.1 " + QByteArray::number(response.status) + " Answer\r\n";
        head += "Content-Length: " + QByteArray::number(body.size()) + "\r\n";
        head += "Connection: close\r\n";
        if (response.gzip)
            head += "Content-Encoding: gzip\r\n";
        for (const auto &[name, value] : response.headers)
            head += name + ": " + value + "\r\n";
        socket->write(head + "\r\n" + body);
        socket->disconnectFromHost();
    }

    QTcpServer m_server;
    Handler m_handler;
    QList<HttpRequest> m_requests;
    QHash<QTcpSocket *, QByteArray> m_buffers;
    QList<std::pair<QPointer<QTcpSocket>, HttpResponse>> m_held;
};

// Runs the event loop until `done` holds or `timeoutMs` passed; the time-out
// only ends a test that already failed.
inline bool waitUntil(const std::function<bool()> &done, int timeoutMs = 10000)
{
    // Returns at once when the condition already holds, without entering the loop.
    if (done())
        return true;
    QElapsedTimer timer;
    timer.start();
    QEventLoop loop;
    QTimer tick;
    tick.setInterval(5);
    // Every 5 ms the condition and the elapsed time are checked; the final done() gives the
    // answer, so a condition met just at the time-out still counts.
    QObject::connect(&tick, &QTimer::timeout, &loop, [&] {
        if (done() || timer.elapsed() > timeoutMs)
            loop.quit();
    });
    tick.start();
    loop.exec();
    return done();
}

} // namespace veltrim::test

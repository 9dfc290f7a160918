// The release check against a local server: what counts as an answer, what
// is refused, and that every failure still answers exactly once.
#include "LocalHttpServer.h"
#include "updates/UpdateService.h"

#include <QFile>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QProcess>
#include <QSslKey>
#include <QSslServer>
#include <QTemporaryDir>
#include <gtest/gtest.h>

using namespace veltrim;
using namespace veltrim::test;

namespace {

const QByteArray manifestPath = "/v1/mac/release";

// A manifest padded with spaces (still valid JSON) to exactly `size` bytes.
QByteArray manifestOfSize(qsizetype size)
{
    // The bare object is 31 bytes, so the size asked for must be at least 31. The spaces go in
    // right after the opening brace, so the JSON stays valid. For example, a size of 1024 inserts
    // 993 spaces.
    QByteArray json = R"({"version":"9.0.0","build":"5"})";
    json.insert(1, QByteArray(size - json.size(), ' '));
    return json;
}

// Counts the callback's calls as well as keeping its last result, so a test can tell "answered
// once" apart from "answered twice" or "never answered".
struct Outcome {
    int calls = 0;
    std::optional<Result<MacRelease>> result;
};

Outcome fetch(UpdateService &service, int waitMs = 10000)
{
    // The callback keeps its own reference to the shared outcome. An answer that comes after the
    // wait has ended writes into that object, not into a dead stack frame.
    auto outcome = std::make_shared<Outcome>();
    service.latestRelease([outcome](Result<MacRelease> r) {
        ++outcome->calls;
        outcome->result.emplace(std::move(r));
    });
    // The wait's result is ignored here. If nothing answered, calls stays 0 and result stays
    // empty, so callers assert on calls before they dereference result.
    waitUntil([&] { return outcome->calls > 0; }, waitMs);
    return *outcome;
}

} // namespace

TEST(ReleaseCheck, AcceptsOnlyA200AnswerOfAtMost1024BytesFromTheAddressAsked)
{
    struct Case {
        const char *name;
        HttpResponse response;
        // An empty release means the check must fail, and with exactly this error code.
        std::optional<MacRelease> release; // none: fails with `error`
        ReleaseError error = ReleaseError::transport;
    };
    const QByteArray newer = R"({"version":"9.0.0","build":"5"})";
    // The 1024 and 1025 byte cases, plain and with the fourth response field set, mark both sides
    // of the size limit. The equal release still succeeds, because the service reports what it was
    // given and compares no versions. The redirect fails even though its target serves a valid
    // manifest.
    const Case cases[] = {
        {"newer release", {200, newer, {{"Cache-Control", "max-age=3600"}}}, MacRelease{"9.0.0", "5"}},
        {"equal release", {200, R"({"version":"0.1.0","build":"1"})"}, MacRelease{"0.1.0", "1"}},
        {"1024 bytes", {200, manifestOfSize(1024)}, MacRelease{"9.0.0", "5"}},
        {"1025 bytes", {200, manifestOfSize(1025)}, std::nullopt, ReleaseError::badServerResponse},
        {"1024 bytes gzip", {200, manifestOfSize(1024), {}, true}, MacRelease{"9.0.0", "5"}},
        {"1025 bytes gzip", {200, manifestOfSize(1025), {}, true}, std::nullopt, ReleaseError::badServerResponse},
        {"a megabyte", {200, manifestOfSize(1 << 20), {}, true}, std::nullopt, ReleaseError::badServerResponse},
        {"status 204", {204, {}}, std::nullopt, ReleaseError::badServerResponse},
        {"status 500", {500, newer}, std::nullopt, ReleaseError::badServerResponse},
        {"redirect", {302, {}, {{"Location", "/elsewhere"}}}, std::nullopt, ReleaseError::badServerResponse},
        {"build 0", {200, R"({"version":"1.2.3","build":"0"})"}, std::nullopt, ReleaseError::cannotParseResponse},
        {"numbers", {200, R"({"version":1,"build":2})"}, std::nullopt, ReleaseError::decoding},
        {"html", {200, "<html>maintenance</html>"}, std::nullopt, ReleaseError::decoding},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // Each case gets a fresh server, so its request log holds only this case's traffic. The
        // handler uses c by reference, and c stays alive for the whole iteration.
        LocalHttpServer server([&](const HttpRequest &request) {
            // A valid manifest at the redirect target would turn a followed redirect into a
            // success. The count check after the fetch catches that too.
            if (request.path == "/elsewhere")
                return HttpResponse{200, newer};
            return c.response;
        });
        ASSERT_TRUE(server.listening());
        UpdateService service(server.base());

        const Outcome outcome = fetch(service);
        // The result is dereferenced below, so exactly one call has to be proven first.
        ASSERT_EQ(outcome.calls, 1);
        const Result<MacRelease> &result = *outcome.result;
        EXPECT_EQ(result.ok(), c.release.has_value());
        // These branches cover three mismatches. An expected success gets its values compared. An
        // unexpected failure prints its message. An expected failure gets its code compared. An
        // unexpected success is already caught by the ok() check just above.
        if (c.release && result)
            EXPECT_EQ(*result, *c.release);
        else if (c.release)
            ADD_FAILURE() << result.error().message.toStdString();
        else if (!result)
            EXPECT_EQ(result.error().code, int(c.error)) << result.error().message.toStdString();
        EXPECT_EQ(server.count("/elsewhere"), 0) << "a redirect was followed";
        // Each case, failing or not, sends a single GET with no body to the manifest path, so no
        // retry or second request is allowed.
        EXPECT_EQ(server.requests().size(), 1);
        EXPECT_EQ(server.requests().first().method, "GET");
        EXPECT_EQ(server.requests().first().path, manifestPath);
        EXPECT_TRUE(server.requests().first().body.isEmpty());
    }
}

TEST(ReleaseCheck, NeverAnswersFromACache)
{
    LocalHttpServer server([](const HttpRequest &) {
        // The answer is cacheable for a day. The second fetch must still reach the server, which
        // the count of 2 below checks.
        return HttpResponse{200, R"({"version":"9.0.0","build":"5"})", {{"Cache-Control", "public, max-age=86400"}}};
    });
    UpdateService service(server.base());
    for (int i = 0; i < 2; ++i)
        ASSERT_TRUE(*fetch(service).result);
    EXPECT_EQ(server.count(manifestPath), 2);
}

TEST(ReleaseCheck, NoCookieIsKeptOrSent)
{
    // Every answer of the service sets a cookie, on both of its addresses.
    LocalHttpServer server([](const HttpRequest &request) {
        // The cookie's value names the path that set it. For example, "/v1/mac/release" gives
        // "seen=v1-mac-release". A leaked cookie in the failure message then shows which answer it
        // came from.
        const QByteArray cookie = "seen=" + request.path.mid(1).replace('/', '-') + "; Path=/; Max-Age=86400";
        if (request.path == manifestPath)
            return HttpResponse{200, R"({"version":"9.0.0","build":"5"})", {{"Set-Cookie", cookie}}};
        return HttpResponse{200, {}, {{"Set-Cookie", cookie}}};
    });
    UpdateService service(server.base());
    // Two rounds are run so that the second round's requests would carry any cookie stored from
    // the first round's answers.
    for (int round = 0; round < 2; ++round) {
        ASSERT_TRUE(*fetch(service).result);
        std::optional<int> status;
        service.sendReport("{}", [&status](int answer) { status = answer; });
        ASSERT_TRUE(waitUntil([&] { return status.has_value(); }));
        EXPECT_EQ(*status, 200);
    }
    // Two rounds of one release check plus one report each make four requests.
    ASSERT_EQ(server.requests().size(), 4);
    for (const HttpRequest &request : server.requests())
        EXPECT_TRUE(request.header("cookie").isEmpty())
            << request.path.toStdString() << " sent " << request.header("cookie").toStdString();
}

TEST(ReleaseCheck, SlowHangingAndMissingServersFailOnceAfterTheTimeOut)
{
    // The service holds its answer; the request gives up after its time-out
    // (10 s in the program, shortened here) and a late answer changes
    // nothing.
    LocalHttpServer server([](const HttpRequest &) {
        // The fifth response field set to true makes the server withhold this answer until
        // server.release() is called below.
        return HttpResponse{200, R"({"version":"9.0.0","build":"5"})", {}, false, true};
    });
    UpdateService service(server.base());
    // The default is checked before it is shortened. The shortened 200 ms fits well inside the
    // wait that follows.
    EXPECT_EQ(service.releaseTimeout, std::chrono::milliseconds(10000));
    service.releaseTimeout = std::chrono::milliseconds(200);
    auto calls = std::make_shared<int>(0);
    auto last = std::make_shared<std::optional<Result<MacRelease>>>();
    service.latestRelease([calls, last](Result<MacRelease> r) {
        ++*calls;
        last->emplace(std::move(r));
    });
    ASSERT_TRUE(waitUntil([&] { return *calls > 0; }));
    // The first dereference reaches the optional and the second reaches the Result, which is false
    // on failure.
    ASSERT_FALSE(**last);
    EXPECT_EQ((*last)->error().code, int(ReleaseError::transport));
    server.release();
    // The predicate is never true, so this just runs the event loop for 100 ms. That gives the
    // released answer time to arrive and prove it adds no second call.
    waitUntil([] { return false; }, 100);
    EXPECT_EQ(*calls, 1);

    // Nobody listening.
    QUrl closed;
    {
        // The address is taken from a server that is destroyed at the end of this block, so
        // nothing listens on it anymore.
        LocalHttpServer gone;
        closed = gone.base();
    }
    UpdateService refused(closed);
    const Outcome noAnswer = fetch(refused);
    ASSERT_EQ(noAnswer.calls, 1);
    EXPECT_EQ(noAnswer.result->error().code, int(ReleaseError::transport));
}

TEST(ReleaseCheck, PlainHttpOnlyToTheLoopbackAddress)
{
    struct Case {
        const char *base;
        bool acceptable;
    };
    // Https passes for any host. Plain http passes only for a numeric loopback address (127.x.x.x
    // or ::1). The name "localhost", private addresses, other schemes, a base with no scheme and
    // an empty string are all refused.
    const Case cases[] = {
        {"https://updates.example.org/", true},
        {"http://127.0.0.1:8080/", true},
        {"http://[::1]:8080/", true},
        {"http://127.3.4.5/", true},
        {"http://localhost:8080/", false},
        {"http://updates.example.org/", false},
        {"http://192.168.1.5/", false},
        {"ftp://127.0.0.1/", false},
        {"file:///etc/passwd", false},
        {"updates.example.org/", false},
        {"", false},
    };
    for (const Case &c : cases)
        EXPECT_EQ(UpdateService::acceptable(QUrl(QString::fromUtf8(c.base))), c.acceptable) << c.base;

    // A refused base gives no service, never the build's own.
    UpdateService wrong(QUrl(QStringLiteral("http://updates.example.org/")));
    // A refused base leaves no manifest address, yet the check still answers once, with a
    // transport error.
    EXPECT_FALSE(wrong.manifestAddress().isValid());
    const Outcome outcome = fetch(wrong);
    ASSERT_EQ(outcome.calls, 1);
    EXPECT_EQ(outcome.result->error().code, int(ReleaseError::transport));

    // The build's own service is https, with the peer's paths.
    EXPECT_FALSE(UpdateService::setBaseAddressForTesting(QUrl(QStringLiteral("http://example.org/"))));
    ASSERT_TRUE(UpdateService::setBaseAddressForTesting(QUrl(QStringLiteral("http://127.0.0.1:9/"))));
    // The release and ping addresses are both resolved from the base, under /v1/mac/.
    EXPECT_EQ(MacRelease::manifest(), QUrl(QStringLiteral("http://127.0.0.1:9/v1/mac/release")));
    EXPECT_EQ(UpdateService::shared().pingAddress(), QUrl(QStringLiteral("http://127.0.0.1:9/v1/mac/ping")));
    // After the empty address is accepted, the download page is https again.
    ASSERT_TRUE(UpdateService::setBaseAddressForTesting(QUrl()));
    EXPECT_EQ(MacRelease::downloadPage().scheme(), QStringLiteral("https"));
}

TEST(ReleaseCheck, HttpsRefusesACertificateNoOneVouchesFor)
{
    // Without a TLS backend in Qt, the rest of the test cannot run.
    ASSERT_TRUE(QSslSocket::supportsSsl());
    // A local https server with a certificate of its own making.
    QTemporaryDir dir;
    const QString key = dir.filePath(QStringLiteral("key.pem"));
    const QString certificate = dir.filePath(QStringLiteral("certificate.pem"));
    QProcess openssl;
    openssl.start(QStringLiteral("openssl"),
                  {QStringLiteral("req"), QStringLiteral("-x509"), QStringLiteral("-newkey"), QStringLiteral("ec"),
                   QStringLiteral("-pkeyopt"), QStringLiteral("ec_paramgen_curve:prime256v1"), QStringLiteral("-nodes"),
                   QStringLiteral("-keyout"), key, QStringLiteral("-out"), certificate, QStringLiteral("-days"),
                   QStringLiteral("2"), QStringLiteral("-subj"), QStringLiteral("/CN=127.0.0.1"),
                   QStringLiteral("-addext"), QStringLiteral("subjectAltName=IP:127.0.0.1")});
    ASSERT_TRUE(openssl.waitForFinished(60000) && openssl.exitCode() == 0)
        << "openssl is needed (scripts/test-packages.txt): " << openssl.readAllStandardError().toStdString();
    // value(0) gives an empty certificate if the file held none.
    const QSslCertificate own = QSslCertificate::fromPath(certificate).value(0);
    QFile keyFile(key);
    ASSERT_TRUE(keyFile.open(QIODevice::ReadOnly));
    QSslConfiguration tls = QSslConfiguration::defaultConfiguration();
    tls.setLocalCertificate(own);
    tls.setPrivateKey(QSslKey(&keyFile, QSsl::Ec));
    QSslServer server;
    server.setSslConfiguration(tls);
    int handshakes = 0;
    // Counting handshakes proves the client reached TLS, so the failure is not a refused
    // connection.
    QObject::connect(&server, &QSslServer::startedEncryptionHandshake, [&] { ++handshakes; });
    QObject::connect(&server, &QTcpServer::pendingConnectionAvailable, [&] {
        while (QTcpSocket *socket = server.nextPendingConnection()) {
            // Any request gets this fixed answer, and the server closes the connection after it.
            QObject::connect(socket, &QTcpSocket::readyRead, socket, [socket] {
                socket->readAll();
                const QByteArray body = R"({"version":"9.0.0","build":"5"})";
                socket->write("HTTP/1.1 200 OK\r\nContent-Length: " + QByteArray::number(body.size()) +
                              "\r\nConnection: close\r\n\r\n" + body);
                socket->disconnectFromHost();
            });
        }
    });
    // Port 0 lets the system pick a free port, which serverPort() reports.
    ASSERT_TRUE(server.listen(QHostAddress::LocalHost, 0));
    const QUrl base(QStringLiteral("https://127.0.0.1:%1/").arg(server.serverPort()));

    // The release check refuses it: the connection was tried, the
    // certificate is not trusted.
    UpdateService service(base);
    const Outcome outcome = fetch(service);
    EXPECT_GE(handshakes, 1);
    ASSERT_EQ(outcome.calls, 1);
    ASSERT_FALSE(*outcome.result);
    EXPECT_EQ(outcome.result->error().code, int(ReleaseError::transport));

    // The same server answers a client that trusts its certificate: the
    // refusal above was the certificate check, not a broken server.
    QNetworkAccessManager network;
    // The base ends in a slash, so the relative path is appended to it, giving /v1/mac/release.
    QNetworkRequest request(base.resolved(QUrl(QStringLiteral("v1/mac/release"))));
    QSslConfiguration trusting = QSslConfiguration::defaultConfiguration();
    // Adding the server's own certificate as a trusted authority is all that separates this client
    // from the service.
    trusting.addCaCertificate(own);
    request.setSslConfiguration(trusting);
    QNetworkReply *reply = network.get(request);
    ASSERT_TRUE(waitUntil([reply] { return reply->isFinished(); }));
    EXPECT_EQ(reply->error(), QNetworkReply::NoError) << reply->errorString().toStdString();
    EXPECT_EQ(reply->readAll(), QByteArray(R"({"version":"9.0.0","build":"5"})"));
    delete reply;
}

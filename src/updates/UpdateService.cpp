#include "updates/UpdateService.h"

#include "BuildConfig.h"
#include "platform/core/ApplicationEnd.h"
#include "updates/UpdatesLog.h"

#include <QHostAddress>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QPointer>
#include <QTimer>

#include <optional>

namespace veltrim {

namespace {

std::optional<QUrl> &testingBase()
{
    static std::optional<QUrl> base;
    return base;
}

// Runs `work` once control is back in the event loop, so that a request that
// fails at once still answers after its caller returned, like every other.
void later(QObject *context, std::function<void()> work)
{
    QTimer::singleShot(0, context, std::move(work));
}

QNetworkRequest plainRequest(const QUrl &address, std::chrono::milliseconds timeout)
{
    QNetworkRequest request(address);
    // Qt follows redirects by default; the service's answer counts only from
    // the address asked.
    request.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::ManualRedirectPolicy);
    request.setAttribute(QNetworkRequest::CacheLoadControlAttribute, QNetworkRequest::AlwaysNetwork);
    request.setAttribute(QNetworkRequest::CacheSaveControlAttribute, false);
    // No cookie is kept from an answer or sent with a request: a cookie
    // would tie the checks and reports of one run together.
    request.setAttribute(QNetworkRequest::CookieLoadControlAttribute, QNetworkRequest::Manual);
    request.setAttribute(QNetworkRequest::CookieSaveControlAttribute, QNetworkRequest::Manual);
    request.setTransferTimeout(int(timeout.count()));
    return request;
}

std::optional<int> statusOf(const QNetworkReply *reply)
{
    const QVariant status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute);
    if (!status.isValid())
        return std::nullopt;
    return status.toInt();
}

} // namespace

UpdateService::UpdateService(QObject *parent)
    : QObject(parent)
{}

UpdateService::UpdateService(const QUrl &base, QObject *parent)
    : QObject(parent)
    , m_fixedBase(true)
    , m_base(acceptable(base) ? base : QUrl())
{}

UpdateService::~UpdateService()
{
    // Requests still running end with the service, and none may answer into
    // this half-destroyed object.
    endNetwork();
}

void UpdateService::endNetwork()
{
    if (!m_network)
        return;
    // The replies go with the network manager without answering.
    for (QNetworkReply *reply : m_network->findChildren<QNetworkReply *>())
        QObject::disconnect(reply, nullptr, this, nullptr);
    m_network.reset();
}

UpdateService &UpdateService::shared()
{
    static UpdateService *service = new UpdateService(static_cast<QObject *>(nullptr));
    // The shared service lives on, but its network manager ends with each
    // application, before the application's event loop goes: the manager's
    // thread hands what it receives to the main thread's event loop, and one
    // still running while the application takes that loop down crashes the
    // program on its way out. A request after that starts a new manager.
    atApplicationEnd([] { service->endNetwork(); });
    return *service;
}

bool UpdateService::checksForReleases()
{
    return QStringLiteral(VELTRIM_APP_ID) == QStringLiteral(VELTRIM_DIRECT_DISTRIBUTION_ID);
}

bool UpdateService::acceptable(const QUrl &base)
{
    if (!base.isValid() || base.isRelative() || base.host().isEmpty())
        return false;
    if (base.scheme() == u"https")
        return true;
    // Plain http only to a local test server: an IP literal, since a name
    // could be made to resolve anywhere.
    if (base.scheme() != u"http")
        return false;
    const QHostAddress host(base.host());
    return !host.isNull() && host.isLoopback();
}

QUrl UpdateService::baseAddress()
{
    if (testingBase())
        return *testingBase();
#if VELTRIM_TEST_SERVICE_OVERRIDE
    // Only in a build with its tests: a test process asked for its own
    // server; anything else than the loopback address means no service at
    // all, never the real one.
    const QByteArray forTests = qgetenv("VELTRIM_TEST_UPDATE_SERVICE");
    if (!forTests.isEmpty()) {
        const QUrl base(QString::fromUtf8(forTests));
        const QHostAddress host(base.host());
        return acceptable(base) && !host.isNull() && host.isLoopback() ? base : QUrl();
    }
#endif
    return QUrl(QStringLiteral(VELTRIM_UPDATE_SERVICE));
}

bool UpdateService::setBaseAddressForTesting(const QUrl &base)
{
    if (base.isEmpty()) {
        testingBase().reset();
        return true;
    }
    if (!acceptable(base))
        return false;
    testingBase() = base;
    return true;
}

QUrl UpdateService::base() const
{
    const QUrl address = m_fixedBase ? m_base : baseAddress();
    return acceptable(address) ? address : QUrl();
}

QUrl UpdateService::manifestAddress() const
{
    const QUrl address = base();
    return address.isValid() ? address.resolved(QUrl(QStringLiteral("v1/mac/release"))) : QUrl();
}

QUrl UpdateService::pingAddress() const
{
    const QUrl address = base();
    return address.isValid() ? address.resolved(QUrl(QStringLiteral("v1/mac/ping"))) : QUrl();
}

QNetworkAccessManager &UpdateService::network()
{
    if (!m_network) {
        m_network = std::make_unique<QNetworkAccessManager>();
        // No disk cache is ever set, no cookie is kept (plainRequest), and
        // nothing else is kept between requests beyond the connection.
        m_network->setRedirectPolicy(QNetworkRequest::ManualRedirectPolicy);
    }
    return *m_network;
}

void UpdateService::latestRelease(std::function<void(Result<MacRelease>)> done)
{
    const QUrl address = manifestAddress();
    if (!address.isValid()) {
        later(this, [done = std::move(done)] {
            done(releaseError(ReleaseError::transport, QStringLiteral("no update service is configured")));
        });
        return;
    }

    QNetworkReply *reply = network().get(plainRequest(address, releaseTimeout));
    auto body = std::make_shared<QByteArray>();
    auto tooLarge = std::make_shared<bool>(false);

    // Reads at most one byte past the limit, then stops the transfer: a huge
    // answer never reaches memory.
    auto take = [reply, body, tooLarge] {
        if (*tooLarge)
            return;
        body->append(reply->read(maximumManifestSize + 1 - body->size()));
        if (body->size() > maximumManifestSize) {
            *tooLarge = true;
            reply->abort();
        }
    };
    connect(reply, &QNetworkReply::readyRead, reply, take);
    connect(reply, &QNetworkReply::finished, this, [reply, address, body, tooLarge, take, done = std::move(done)] {
        reply->deleteLater();
        const std::optional<int> status = statusOf(reply);
        if (*tooLarge)
            return done(releaseError(ReleaseError::badServerResponse,
                                     QStringLiteral("the answer is larger than %1 bytes").arg(maximumManifestSize)));
        if (status && *status != 200)
            return done(releaseError(ReleaseError::badServerResponse, QStringLiteral("status %1").arg(*status)));
        if (reply->error() != QNetworkReply::NoError)
            return done(releaseError(ReleaseError::transport, reply->errorString()));
        if (!status)
            return done(releaseError(ReleaseError::badServerResponse, QStringLiteral("not an HTTP answer")));
        if (reply->url() != address)
            return done(releaseError(ReleaseError::badServerResponse, QStringLiteral("answered from another address")));
        take();
        if (*tooLarge)
            return done(releaseError(ReleaseError::badServerResponse,
                                     QStringLiteral("the answer is larger than %1 bytes").arg(maximumManifestSize)));
        Result<MacRelease> release = MacRelease::decode(*body);
        if (!release)
            return done(release);
        if (!release->components())
            return done(releaseError(ReleaseError::cannotParseResponse,
                                     QStringLiteral("the release \"%1\" breaks the version rule").arg(release->tag())));
        done(std::move(release));
    });
}

void UpdateService::sendReport(const QByteArray &json, std::function<void(int status)> done)
{
    const QUrl address = pingAddress();
    if (!address.isValid()) {
        later(this, [done = std::move(done)] { done(0); });
        return;
    }
    QNetworkRequest request = plainRequest(address, reportTimeout);
    request.setHeader(QNetworkRequest::ContentTypeHeader, QStringLiteral("application/json"));
    QNetworkReply *reply = network().post(request, json);

    // Only the status matters: the answer's body is dropped as it comes, and
    // a body larger than any answer of the service ends the transfer.
    auto status = std::make_shared<int>(0);
    auto dropped = std::make_shared<qint64>(0);
    connect(reply, &QNetworkReply::metaDataChanged, reply, [reply, status] {
        if (const auto code = statusOf(reply))
            *status = *code;
    });
    connect(reply, &QNetworkReply::readyRead, reply, [reply, dropped] {
        *dropped += reply->skip(reply->bytesAvailable());
        if (*dropped > maximumReportAnswerSize)
            reply->abort();
    });
    connect(reply, &QNetworkReply::finished, this, [reply, status, done = std::move(done)] {
        reply->deleteLater();
        // An answer cut short (time-out, lost connection, too long) is no
        // answer, whatever status it began with; errors that only restate the
        // status (4xx, 5xx) keep it.
        const int error = reply->error();
        const bool statusError = (error >= 200 && error < 300) || (error >= 400 && error < 500);
        if (error != QNetworkReply::NoError && !statusError)
            *status = 0;
        else if (*status == 0)
            *status = statusOf(reply).value_or(0);
        if (*status == 0)
            qCDebug(lcUpdates) << "usage report not answered:" << reply->errorString();
        done(*status);
    });
}

} // namespace veltrim

#pragma once

// The update service: the newest release ("v1/mac/release") and the daily
// usage report ("v1/mac/ping"), both under one base address fixed in the
// build (VELTRIM_UPDATE_SERVICE, https only).
//
//   UpdateService::shared().latestRelease([](Result<MacRelease> newest) { … });
//   UpdateService::shared().sendReport(json, [](int status) { … 200 counts … });
//
// Why the rules below: the service is a peer on the open internet, and what
// it answers decides what the program tells the user. So the release
// request never comes from a cache, follows no redirect, accepts only
// status 200 from exactly the address asked, and stops reading after 1024
// bytes (counted after decompression, so a small compressed answer cannot
// grow large). No cookie is kept or sent, so that the service cannot tie
// one request to the next. TLS certificates are checked as Qt checks them
// by default, and plain http is accepted only for the loopback address,
// which tests use for a local server (setBaseAddressForTesting, or the
// environment variable VELTRIM_TEST_UPDATE_SERVICE that test processes hand
// to the programs they start; the variable is read only by a build
// configured with its tests).
// Answers arrive on the main thread; nothing here blocks it.

#include "updates/MacRelease.h"

#include <QByteArray>
#include <QObject>
#include <QUrl>

#include <chrono>
#include <functional>
#include <memory>

class QNetworkAccessManager;

namespace veltrim {

class UpdateService : public QObject
{
    Q_OBJECT
public:
    // The release manifest answer is cut off beyond this many bytes.
    static constexpr qsizetype maximumManifestSize = 1024;
    // The usage report's answer is dropped as it comes; a longer one than
    // this is not from the service.
    static constexpr qint64 maximumReportAnswerSize = 64 * 1024;

    // The service of this build, at baseAddress() as it is when a request
    // starts.
    static UpdateService &shared();

    // A service at a fixed base address (tests use a local server); a base
    // that acceptable() refuses makes every request fail.
    explicit UpdateService(const QUrl &base, QObject *parent = nullptr);
    ~UpdateService() override;

    // True in the build that checks for releases and sends usage reports:
    // the one whose application identifier is the direct-distribution one.
    static bool checksForReleases();

    // The base address requests go to: the test override when one is set,
    // otherwise the build's. Invalid when the override is not acceptable.
    static QUrl baseAddress();
    // https anywhere; http only to a loopback IP address (127.0.0.0/8, ::1).
    static bool acceptable(const QUrl &base);
    // Moves the shared service to a loopback server; an empty address
    // removes the override. False (and no change) for an address that
    // acceptable() refuses.
    static bool setBaseAddressForTesting(const QUrl &base);

    QUrl manifestAddress() const;
    QUrl pingAddress() const;

    // Time without any transfer after which a request fails.
    std::chrono::milliseconds releaseTimeout{10000};
    std::chrono::milliseconds reportTimeout{20000};

    // GET of the release manifest; `done` runs once with the release or an
    // error of the "VeltrimUpdates" domain (ReleaseError).
    void latestRelease(std::function<void(Result<MacRelease>)> done);

    // POST of a usage report (Content-Type application/json); `done` runs
    // once with the HTTP status of the answer, 0 when none arrived. The
    // answer's body is not kept.
    void sendReport(const QByteArray &json, std::function<void(int status)> done);

private:
    explicit UpdateService(QObject *parent);
    QUrl base() const;
    QNetworkAccessManager &network();
    // Ends the network manager and its thread; running requests end without
    // an answer.
    void endNetwork();

    bool m_fixedBase = false;
    QUrl m_base;
    std::unique_ptr<QNetworkAccessManager> m_network;
};

} // namespace veltrim

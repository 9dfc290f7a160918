#pragma once

// One release of the program by its version and build, as the running copy
// describes itself (`installed()`) and as the update service announces the
// newest one (`latest(…)`, see UpdateService).
//
//   const auto mine = MacRelease::installed();
//   MacRelease::latest([mine](Result<MacRelease> newest) {
//       if (newest && mine && newest->newerThan(*mine))
//           announce(*newest);                  // "1.4.2 (57)" by tag()
//   });
//
// A description is usable only when it follows the version rule (see
// components()): three dot-separated whole numbers and a positive build.
// Anything else, from the service or from the build, compares as never
// newer, so a malformed version can never announce an update.

#include "platform/core/Result.h"

#include <QByteArray>
#include <QString>
#include <QUrl>

#include <array>
#include <functional>
#include <optional>

namespace veltrim {

struct MacRelease {
    QString version;
    QString build;

    // The version's three numbers followed by the build number; none when
    // the description breaks the version rule: the version must split at
    // its dots into exactly three pieces, each an optionally signed run of
    // ASCII digits within 64 bits and not negative, and the build must be
    // such a number above 0. "02.10.0" counts as 2, 10, 0; "2.10",
    // "2.10.0.1", "2.x.0", "2.-1.0", a build "0" and any space break it.
    std::optional<std::array<qint64, 4>> components() const;

    // True when both descriptions are usable and this one's components come
    // after `other`'s (the first differing position decides).
    bool newerThan(const MacRelease &other) const;

    // "version (build)", the name of a release in the stored keys, the
    // update alert, the notification and the Updates page.
    QString tag() const;

    // The running copy, from the build's version and build number; none when
    // either is missing. The version rule is not applied here.
    static std::optional<MacRelease> installed();
    static std::optional<MacRelease> describe(const QString &version, const QString &build);

    // The service's JSON form: an object whose "version" and "build" are
    // strings (other members are ignored). A missing member or one of another
    // type is a decoding error; the version rule is not applied here.
    static Result<MacRelease> decode(const QByteArray &json);

    // Where the service lists the newest release ("v1/mac/release" under the
    // service's base address) and the page a new release is downloaded from;
    // both fixed in the build (the manifest's base can be moved to the
    // loopback address by tests, see UpdateService).
    static QUrl manifest();
    static QUrl downloadPage();

    // Asks the update service of this build for its newest release; `done`
    // runs once, on the main thread. Errors are in the "VeltrimUpdates"
    // domain (see ReleaseError).
    static void latest(std::function<void(Result<MacRelease>)> done);

    bool operator==(const MacRelease &) const = default;
};

// The codes of the "VeltrimUpdates" errors of a release check.
enum class ReleaseError {
    transport = 1,           // no answer: no network, refused, timed out, TLS failed
    badServerResponse = 2,   // not status 200, redirected, or a body over 1024 bytes
    cannotParseResponse = 3, // a release that breaks the version rule
    decoding = 4,            // not the JSON form
};

Error releaseError(ReleaseError code, const QString &detail);

} // namespace veltrim

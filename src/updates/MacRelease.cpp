/*
 * Parses and compares release descriptions, and builds them from the build's constants or from the
 * update service's JSON. components() turns a description into four numbers through parseInteger,
 * and newerThan compares those arrays, so every ordering goes through the version rule. describe,
 * installed and decode only check presence or types. manifest and latest leave the network work to
 * the shared UpdateService, and releaseError wraps a ReleaseError code into an Error of the
 * "VeltrimUpdates" domain.
 */
#include "updates/MacRelease.h"

#include "BuildConfig.h"
#include "updates/UpdateService.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QJsonParseError>
#include <QStringList>

#include <limits>

namespace veltrim {

namespace {

// A decimal integer: an optional sign and one or more ASCII digits, within
// the signed 64-bit range, nothing else (no spaces).
std::optional<qint64> parseInteger(QStringView text)
{
    qsizetype i = 0;
    bool negative = false;
    if (i < text.size() && (text[i] == u'+' || text[i] == u'-')) {
        negative = text[i] == u'-';
        ++i;
    }
    // An empty text or a lone sign has no digits and is rejected here.
    if (i == text.size())
        return std::nullopt;
    // The magnitude may reach 2^63 only for a negative number.
    const quint64 limit = quint64(std::numeric_limits<qint64>::max()) + (negative ? 1 : 0);
    quint64 value = 0;
    for (; i < text.size(); ++i) {
        const char16_t c = text[i].unicode();
        if (c < u'0' || c > u'9')
            return std::nullopt;
        const quint64 digit = c - u'0';
        // Checked before multiplying, so the value never wraps. For a positive number, value
        // 922337203685477580 with digit 8 exceeds (limit - 8) / 10 = 922337203685477579 and is
        // rejected. With a minus sign the limit is one higher, the quotient is 922337203685477580,
        // and the digit is taken.
        if (value > (limit - digit) / 10)
            return std::nullopt;
        value = value * 10 + digit;
    }
    // 2^63 has no positive qint64, so it maps straight to the minimum instead of being negated;
    // "-0" gives 0.
    if (negative)
        return value == quint64(std::numeric_limits<qint64>::max()) + 1 ? std::numeric_limits<qint64>::min()
                                                                        : -qint64(value);
    return qint64(value);
}

} // namespace

std::optional<std::array<qint64, 4>> MacRelease::components() const
{
    // Empty pieces count as pieces ("1..2" has three), and a piece that is
    // not a number is dropped, so both leave fewer than three numbers.
    const QStringList pieces = version.split(u'.');
    if (pieces.size() != 3)
        return std::nullopt;
    std::array<qint64, 4> numbers{};
    for (int i = 0; i < 3; ++i) {
        const auto number = parseInteger(pieces[i]);
        // Only a negative result is refused, so "+3" and "-0" pass as 3 and 0.
        if (!number || *number < 0)
            return std::nullopt;
        numbers[i] = *number;
    }
    const auto buildNumber = parseInteger(build);
    if (!buildNumber || *buildNumber <= 0)
        return std::nullopt;
    numbers[3] = *buildNumber;
    return numbers;
}

bool MacRelease::newerThan(const MacRelease &other) const
{
    const auto mine = components();
    const auto theirs = other.components();
    // std::array's < compares element by element, so 1.4.10 (3) is newer than 1.4.2 (57): 10
    // against 2 decides before the builds are reached. Equal or unusable descriptions give false.
    return mine && theirs && *theirs < *mine;
}

QString MacRelease::tag() const
{
    return version + QStringLiteral(" (") + build + QStringLiteral(")");
}

std::optional<MacRelease> MacRelease::describe(const QString &version, const QString &build)
{
    if (version.isEmpty() || build.isEmpty())
        return std::nullopt;
    return MacRelease{version, build};
}

std::optional<MacRelease> MacRelease::installed()
{
    return describe(QStringLiteral(VELTRIM_VERSION), QStringLiteral(VELTRIM_BUILD_NUMBER));
}

Result<MacRelease> MacRelease::decode(const QByteArray &json)
{
    QJsonParseError parseError;
    const QJsonDocument document = QJsonDocument::fromJson(json, &parseError);
    if (parseError.error != QJsonParseError::NoError)
        return releaseError(ReleaseError::decoding, parseError.errorString());
    if (!document.isObject())
        return releaseError(ReleaseError::decoding, QStringLiteral("the answer is not a JSON object"));
    const QJsonObject object = document.object();
    const QJsonValue version = object.value(QStringLiteral("version"));
    const QJsonValue build = object.value(QStringLiteral("build"));
    if (!version.isString())
        return releaseError(ReleaseError::decoding, QStringLiteral("\"version\" is missing or not a string"));
    if (!build.isString())
        return releaseError(ReleaseError::decoding, QStringLiteral("\"build\" is missing or not a string"));
    return MacRelease{version.toString(), build.toString()};
}

QUrl MacRelease::manifest()
{
    // resolved follows standard URL resolution: under a base ending in a slash the path is
    // appended, otherwise the base's last path segment is replaced.
    return UpdateService::baseAddress().resolved(QUrl(QStringLiteral("v1/mac/release")));
}

QUrl MacRelease::downloadPage()
{
    return QUrl(QStringLiteral(VELTRIM_DOWNLOAD_PAGE));
}

void MacRelease::latest(std::function<void(Result<MacRelease>)> done)
{
    UpdateService::shared().latestRelease(std::move(done));
}

Error releaseError(ReleaseError code, const QString &detail)
{
    return Error{QStringLiteral("VeltrimUpdates"), int(code), detail};
}

} // namespace veltrim

/*
 * Builds the usage report from plain inputs and turns it into JSON. Callers fill Fields from the
 * helpers osVersion, architecture, programVersion, language and the install ID functions, then
 * call encode to get the bytes to send. The functions share no state apart from regular
 * expressions that are compiled once, on first use. When an input cannot be read, the helpers fall
 * back to fixed texts such as "0.0.0" and "0" instead of failing.
 */
#include "updates/UsageReport.h"

#include "common/AppLanguage.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QRegularExpression>
#include <QSysInfo>
#include <QUuid>

#include <sys/utsname.h>

namespace veltrim::UsageReport {

QByteArray encode(const Fields &fields)
{
    // A JSON object keeps its keys sorted, so the text comes out sorted at
    // every level.
    QJsonObject report;
    report.insert(QStringLiteral("abnormalExit"), fields.abnormalExit);
    report.insert(QStringLiteral("arch"), fields.arch);
    // A crash summary that is present but empty still writes "crash":{}; only a missing one leaves
    // the key out.
    if (fields.crash) {
        QJsonObject crash;
        for (auto it = fields.crash->cbegin(); it != fields.crash->cend(); ++it)
            crash.insert(it.key(), it.value());
        report.insert(QStringLiteral("crash"), crash);
    }
    report.insert(QStringLiteral("install"), fields.install);
    report.insert(QStringLiteral("lang"), fields.lang);
    report.insert(QStringLiteral("langManual"), fields.langManual);
    report.insert(QStringLiteral("os"), fields.os);
    report.insert(QStringLiteral("version"), fields.version);
    return QJsonDocument(report).toJson(QJsonDocument::Compact);
}

QString osVersion(const QString &kernelRelease)
{
    // The pattern matches up to three dot-separated numbers at the start, so "5.15-rc1" matches
    // "5.15" and leaves the third group empty.
    static const QRegularExpression leading(QStringLiteral(R"(^(\d+)(?:\.(\d+))?(?:\.(\d+))?)"));
    const QRegularExpressionMatch match = leading.match(kernelRelease);
    if (!match.hasMatch())
        return QStringLiteral("0.0.0");
    QStringList parts;
    for (int i = 1; i <= 3; ++i) {
        // Leading zeros and huge numbers are written as numbers.
        bool ok = false;
        // An empty group fails the conversion, so ok is false and 0 is written; "5.15-rc1" becomes
        // 5, 15, 0.
        const qulonglong number = match.captured(i).toULongLong(&ok);
        parts << QString::number(ok ? number : 0);
    }
    return parts.join(u'.');
}

QString osVersion()
{
    struct utsname name = {};
    // If uname fails, the result is the same "0.0.0" as for a release that does not start with a
    // number.
    if (::uname(&name) != 0)
        return QStringLiteral("0.0.0");
    return osVersion(QString::fromLatin1(name.release));
}

QString architecture()
{
#if defined(__x86_64__)
    return QStringLiteral("x86_64");
#elif defined(__aarch64__)
    return QStringLiteral("arm64");
#else
    return QSysInfo::buildCpuArchitecture();
#endif
}

QString programVersion(const QString &version, const QString &build)
{
    // For example, ("", "7") gives "0 (7)".
    return (version.isEmpty() ? QStringLiteral("0") : version) + QStringLiteral(" (") +
           (build.isEmpty() ? QStringLiteral("0") : build) + QStringLiteral(")");
}

QString language(const std::optional<QString> &chosen, const QStringList &preferred)
{
    // A chosen code counts only if the program offers it; otherwise the preferred list decides.
    if (chosen && AppLanguage::codes().contains(*chosen))
        return *chosen;
    // The language the program shows: the first preferred one it offers.
    // The C and POSIX locales name no language at all.
    bool namesALanguage = false;
    for (const QString &tag : preferred) {
        // The base is the lowercased text before the first of -, _, . or @; for example,
        // "de_DE.UTF-8" gives "de" and "C.UTF-8" gives "c".
        const QString base = tag.section(QRegularExpression(QStringLiteral("[-_.@]")), 0, 0).toLower();
        if (base.isEmpty() || base == u"c" || base == u"posix" || base == u"und")
            continue;
        namesALanguage = true;
        if (const std::optional<QString> code = AppLanguage::offeredCode(tag))
            return *code;
    }
    // Languages all outside the seven, shown in English.
    return namesALanguage ? QStringLiteral("other") : QStringLiteral("en");
}

bool isInstallID(const QString &text)
{
    static const QRegularExpression uuid(QRegularExpression::anchoredPattern(
        QStringLiteral("[0-9A-Fa-f]{8}-[0-9A-Fa-f]{4}-[0-9A-Fa-f]{4}-[0-9A-Fa-f]{4}-[0-9A-Fa-f]{12}")));
    // With an anchored pattern the whole text must match, so braces or spaces around the UUID make
    // it fail.
    return uuid.match(text).hasMatch();
}

QString newInstallID()
{
    // The result is uppercase and has no braces, so it always passes isInstallID.
    return QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper();
}

QString day(const QDateTime &moment)
{
    // The moment is converted to UTC first, so a late-evening local time can count as the next
    // day.
    return moment.toUTC().toString(QStringLiteral("yyyy-MM-dd"));
}

} // namespace veltrim::UsageReport

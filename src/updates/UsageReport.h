#pragma once

// The usage report's contents, as plain functions of what they are made of.
// The report is a JSON object written compactly with its keys sorted at
// every level:
//
//   {"abnormalExit":false,"arch":"x86_64","install":"6F1C…","lang":"de",
//    "langManual":false,"os":"6.1.0","version":"0.1.0 (1)"}
//
// plus "crash" (an object of texts) when a crash summary goes with it.

#include <QByteArray>
#include <QDateTime>
#include <QHash>
#include <QString>
#include <QStringList>

#include <optional>

namespace veltrim::UsageReport {

struct Fields {
    bool abnormalExit = false;
    QString arch;
    std::optional<QHash<QString, QString>> crash;
    QString install;
    QString lang;
    bool langManual = false;
    QString os;
    QString version;
};

QByteArray encode(const Fields &fields);

// The kernel release's leading numbers as major.minor.patch, patch 0 when
// it has none ("6.1.0-18-amd64" -> "6.1.0", "5.15-rc1" -> "5.15.0");
// "0.0.0" when it does not start with a number.
QString osVersion(const QString &kernelRelease);
// This machine's, from uname().
QString osVersion();

// The processor architecture the program is built for: "x86_64", "arm64",
// or Qt's name for another one.
QString architecture();

// "version (build)" of this build; a missing part counts as "0".
QString programVersion(const QString &version, const QString &build);

// The report language: the language the program shows, that is the chosen
// display language, else the first of the system's preferred languages that
// the program offers; "other" when the system prefers only languages it
// does not offer, "en" when the system names none (the C locale).
QString language(const std::optional<QString> &chosen, const QStringList &preferred);

// A UUID in its 8-4-4-4-12 hexadecimal form (either case, no braces).
bool isInstallID(const QString &text);
QString newInstallID();

// The UTC day of a moment, "yyyy-MM-dd".
QString day(const QDateTime &moment);

} // namespace veltrim::UsageReport

#pragma once

// The program's own record of a crash, read back at the next start.
//
//   std::optional<CrashRecord> left = CrashCapture::install(folder);
//   if (left)                                   // the last run crashed
//       pendingCrash = crashSummary(*left, QDir::homePath());
//   …
//   CrashCapture::uninstall();                  // at a normal quit
//
// install() opens the record file ("crash-record" in the folder) once, at
// start, and arms a handler for SIGSEGV, SIGBUS, SIGILL, SIGFPE and SIGABRT.
// When one of them arrives, the handler writes a few lines into the open
// file (signal and its code, time, version, the program's load address and
// the raw return addresses), puts the signal's default action back and
// raises it again, so the process still ends by that signal (core dumps,
// exit status and debuggers see what they would without us).
//
// Why the rules: the handler runs in a process that is already broken, so it
// only uses async-signal-safe calls (write, clock_gettime, sigaction,
// raise), formats numbers itself, writes a header prepared at install time,
// and runs on an alternate stack of its own so that a stack overflow can
// still be recorded. The return addresses come from backtrace(), which is
// called once at install so that it has loaded what it needs before a crash.
// SIGTERM, SIGINT and SIGHUP are not caught here: they are requests to quit.
// Only the thread that installs the capture has the alternate stack; a stack
// overflow on another thread ends the process unrecorded.

#include <QByteArray>
#include <QDateTime>
#include <QHash>
#include <QList>
#include <QString>

#include <optional>

namespace veltrim {

struct CrashRecord {
    int signal = 0;
    int code = 0; // the signal's si_code
    QDateTime time;
    QString version;
    QString program;          // the executable's path
    quint64 programBase = 0;  // where it was loaded
    QList<quint64> addresses; // the faulting instruction first, then the return addresses

    bool operator==(const CrashRecord &) const = default;
};

namespace CrashCapture {

// Reads (and removes) the record a crashed run left in the folder, then arms
// the handlers with a fresh record file there. Once per process; a second
// call without uninstall() only reads nothing and returns none.
std::optional<CrashRecord> install(const QString &folder);

// Disarms the handlers (the signals' earlier actions come back) and removes
// the unused record file.
void uninstall();

bool installed();

// A record as the handler writes it; none when the text holds no valid
// record. Text from an earlier run is untrusted: sizes and counts are
// capped, numbers checked.
std::optional<CrashRecord> parse(const QByteArray &text);

// The path of the record file in a folder.
QString recordPath(const QString &folder);

} // namespace CrashCapture

// The crash summary sent with the next usage report: "signal" (decimal),
// "exception" ("": Linux signals have no exception type) and "report", the
// record as compact JSON with its keys sorted, with the home folder written
// as "~" in its texts, cut to its first 15000 characters.
QHash<QString, QString> crashSummary(const CrashRecord &record, const QString &homeFolder);

// The text with the home folder, and any path below it, starting with "~".
QString withoutHomeFolder(const QString &text, const QString &homeFolder);

// The first `limit` characters (user-perceived characters, so a cut never
// splits one).
QString cutToCharacters(const QString &text, int limit);

} // namespace veltrim

/*
 * Records a crash of this process to a file and reads such a record back at the next start.
 * `install()` reads and removes any old record, opens a new record file and prepares a fixed
 * header. It then calls `backtrace()` once, sets up an alternate stack and points the caught
 * signals at `onCrash`. `onCrash` appends the signal, code, time and addresses to the header using
 * only the file descriptor and stack buffers, then lets the signal's default action end the
 * process. `uninstall()` undoes each step and removes the file if nothing was written. `parse()`
 * reads the line format back, and `crashSummary()` turns a record into the JSON report.
 */
#include "updates/CrashCapture.h"

#include "BuildConfig.h"
#include "updates/UpdatesLog.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRegularExpression>
#include <QTextBoundaryFinder>

#include <atomic>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <climits>
#include <ctime>
#include <execinfo.h>
#include <fcntl.h>
#include <link.h>
#include <sys/stat.h>
#include <ucontext.h>
#include <unistd.h>

namespace veltrim {

namespace {

// Indexes into this array also index `previousActions`, so the two keep the same order.
constexpr int caughtSignals[] = {SIGSEGV, SIGBUS, SIGILL, SIGFPE, SIGABRT};
constexpr int signalCount = int(sizeof caughtSignals / sizeof caughtSignals[0]);
// The frame array lives on the handler's stack; 64 pointers are 512 bytes on a 64-bit build.
constexpr int maximumFrames = 64;
// Limits how much of an old record is read and parsed.
constexpr qsizetype maximumRecordSize = 64 * 1024;
// The handler writes at most 65 addresses (the faulting instruction plus 64 frames), so the cap
// leaves headroom.
constexpr int maximumAddresses = 128;
constexpr size_t alternateStackSize = 64 * 1024;
// Must be the record's exact first line; `parse()` rejects any text whose first line differs.
constexpr char recordMagic[] = "veltrim-crash 1";

// State the handler reads. Written only while the handlers are not armed.
int recordFile = -1;
// Filled by `prepareHeader()`; anything beyond 8192 bytes is dropped.
char header[8192];
size_t headerLength = 0;
// `exchange(true)` returns false to exactly one caller, so only one thread writes the record.
std::atomic<bool> crashing{false};
struct sigaction previousActions[signalCount];
void *alternateStack = nullptr;
stack_t previousStack;
bool armed = false;
// Kept so that `uninstall()` can remove the file by the same encoded name that was opened.
QByteArray openedPath;

// ---- Async-signal-safe writing ----

struct Writer {
    char buffer[4096];
    size_t length = 0;

    // Loops because `write` may accept only part of the buffer; on an error or zero-byte write the
    // rest is dropped, and the buffer is emptied either way.
    void flush()
    {
        size_t done = 0;
        while (done < length) {
            const ssize_t n = ::write(recordFile, buffer + done, length - done);
            if (n <= 0)
                break;
            done += size_t(n);
        }
        length = 0;
    }
    void text(const char *s)
    {
        while (*s) {
            if (length == sizeof buffer)
                flush();
            buffer[length++] = *s++;
        }
    }
    // Digits come out least significant first and are written in reverse; for example, -42 gives
    // magnitude 42, digits "2","4", output "-42".
    void decimal(long long value)
    {
        char digits[24];
        int n = 0;
        // Negating in unsigned arithmetic keeps the most negative value from overflowing.
        unsigned long long magnitude = value < 0 ? 0ull - (unsigned long long)value : (unsigned long long)value;
        do {
            digits[n++] = char('0' + magnitude % 10);
            magnitude /= 10;
        } while (magnitude);
        if (value < 0)
            text("-");
        char out[2] = {0, 0};
        while (n)
            out[0] = digits[--n], text(out);
    }
    // For example, 255 gives digits "f","f" and the output "0xff"; zero gives "0x0".
    void hex(unsigned long long value)
    {
        static const char digitsOf[] = "0123456789abcdef";
        char digits[20];
        int n = 0;
        do {
            digits[n++] = digitsOf[value & 0xf];
            value >>= 4;
        } while (value);
        text("0x");
        char out[2] = {0, 0};
        while (n)
            out[0] = digits[--n], text(out);
    }
};

// Reads the program counter at the fault from the signal context; on other architectures it gives
// 0, which `onCrash` leaves out of the address list.
unsigned long long faultingInstruction(void *context)
{
    if (!context)
        return 0;
    const auto *uc = static_cast<const ucontext_t *>(context);
#if defined(__x86_64__)
    return (unsigned long long)uc->uc_mcontext.gregs[REG_RIP];
#elif defined(__aarch64__)
    return (unsigned long long)uc->uc_mcontext.pc;
#else
    (void)uc;
    return 0;
#endif
}

void onCrash(int number, siginfo_t *info, void *context)
{
    // Only the first crashing thread writes; any other one goes straight on
    // to the default action.
    if (!crashing.exchange(true) && recordFile >= 0) {
        Writer w;
        // The header is flushed through the writer's own buffer so that the
        // record is written in as few calls as possible.
        for (size_t i = 0; i < headerLength; ++i) {
            if (w.length == sizeof w.buffer)
                w.flush();
            w.buffer[w.length++] = header[i];
        }
        w.text("signal=");
        w.decimal(number);
        w.text("\ncode=");
        w.decimal(info ? info->si_code : 0);
        struct timespec now = {};
        ::clock_gettime(CLOCK_REALTIME, &now);
        w.text("\ntime=");
        w.decimal((long long)now.tv_sec);
        w.text("\naddresses=");
        bool first = true;
        // `first` decides whether a comma is needed, whether or not the faulting address was
        // known.
        if (const unsigned long long pc = faultingInstruction(context)) {
            w.hex(pc);
            first = false;
        }
        void *frames[maximumFrames];
        const int count = ::backtrace(frames, maximumFrames);
        for (int i = 0; i < count; ++i) {
            if (!first)
                w.text(",");
            w.hex((unsigned long long)(uintptr_t)frames[i]);
            first = false;
        }
        w.text("\nend\n");
        w.flush();
    }
    // The default action, so that the process ends by this signal: raised
    // now, it is delivered as soon as the handler returns.
    struct sigaction fallback;
    std::memset(&fallback, 0, sizeof fallback);
    fallback.sa_handler = SIG_DFL;
    sigemptyset(&fallback.sa_mask);
    ::sigaction(number, &fallback, nullptr);
    ::raise(number);
}

// Returning 1 stops `dl_iterate_phdr` after the first object, so `base` holds only that object's
// load address.
int findProgramBase(struct dl_phdr_info *info, size_t, void *data)
{
    // The first object listed is the program itself.
    *static_cast<quint64 *>(data) = quint64(info->dlpi_addr);
    return 1;
}

// Runs at install time, where allocation is allowed. It produces the magic line, then "version=…",
// "program=…" and "base=0x…" lines ready for the handler to copy.
void prepareHeader()
{
    quint64 base = 0;
    ::dl_iterate_phdr(findProgramBase, &base);
    const QString program = QFileInfo(QStringLiteral("/proc/self/exe")).symLinkTarget();
    QByteArray text = QByteArray(recordMagic) + "\n";
    text += "version=" + QByteArray(VELTRIM_VERSION) + " (" + QByteArray(VELTRIM_BUILD_NUMBER) + ")\n";
    // Newlines in the path become spaces so the path cannot start a line of its own and be read as
    // another key.
    text += "program=" + program.toUtf8().left(4096).replace('\n', ' ') + "\n";
    text += "base=0x" + QByteArray::number(base, 16) + "\n";
    headerLength = size_t(std::min<qsizetype>(text.size(), qsizetype(sizeof header)));
    std::memcpy(header, text.constData(), headerLength);
}

// Both bounds are inclusive; text that is not a whole decimal number is rejected.
std::optional<qint64> decimalField(const QByteArray &value, qint64 low, qint64 high)
{
    bool ok = false;
    const qint64 number = value.toLongLong(&ok, 10);
    if (!ok || number < low || number > high)
        return std::nullopt;
    return number;
}

// Accepts "0x" followed by 1 to 16 digits: "0x" alone (size 2) and 17 digits (size 19) are both
// rejected.
std::optional<quint64> hexField(const QByteArray &value)
{
    if (!value.startsWith("0x") || value.size() < 3 || value.size() > 18)
        return std::nullopt;
    bool ok = false;
    const quint64 number = value.mid(2).toULongLong(&ok, 16);
    return ok ? std::optional<quint64>(number) : std::nullopt;
}

// The bytes are cut before decoding, so a multibyte sequence split at the limit decodes as a
// replacement character; control characters become spaces.
QString printable(const QByteArray &value, qsizetype limit)
{
    QString text = QString::fromUtf8(value.left(limit));
    for (QChar &c : text) {
        if (c.category() == QChar::Other_Control)
            c = u' ';
    }
    return text;
}

} // namespace

namespace CrashCapture {

QString recordPath(const QString &folder)
{
    return QDir(folder).filePath(QStringLiteral("crash-record"));
}

bool installed()
{
    return armed;
}

std::optional<CrashRecord> install(const QString &folder)
{
    // A second call reads nothing and leaves the armed handlers and file as they are.
    if (armed)
        return std::nullopt;
    const QString path = recordPath(folder);
    std::optional<CrashRecord> left;
    {
        QFile file(path);
        if (file.open(QIODevice::ReadOnly)) {
            left = parse(file.read(maximumRecordSize));
            file.close();
        }
    }
    QDir().mkpath(folder);
    // The old record is removed once read, so a crash is reported at one start only.
    QFile::remove(path);

    openedPath = QFile::encodeName(path);
    // `O_NOFOLLOW` refuses a symlink at the path; the file is created empty and readable only by
    // its owner.
    recordFile = ::open(openedPath.constData(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0600);
    // The earlier record is still returned, but nothing is armed and `installed()` stays false.
    if (recordFile < 0) {
        qCDebug(lcUpdates) << "crash record cannot be opened:" << path << std::strerror(errno);
        return left;
    }
    prepareHeader();
    // Cleared so that a handler armed again after `uninstall()` can write.
    crashing.store(false);

    // Loads what the unwinder needs now, not in the handler.
    void *warmUp[4];
    ::backtrace(warmUp, 4);

    // If allocation or `sigaltstack` fails, the handlers are still armed; `SA_ONSTACK` then has no
    // effect and the handler runs on the normal stack.
    alternateStack = std::malloc(alternateStackSize);
    if (alternateStack) {
        stack_t stack = {};
        stack.ss_sp = alternateStack;
        stack.ss_size = alternateStackSize;
        stack.ss_flags = 0;
        if (::sigaltstack(&stack, &previousStack) != 0) {
            std::free(alternateStack);
            alternateStack = nullptr;
        }
    }

    struct sigaction action;
    std::memset(&action, 0, sizeof action);
    action.sa_sigaction = onCrash;
    sigemptyset(&action.sa_mask);
    // `SA_RESETHAND` puts the default action back on entry, so a second fault inside the handler
    // ends the process instead of re-entering it.
    action.sa_flags = SA_SIGINFO | SA_ONSTACK | SA_RESETHAND;
    for (int i = 0; i < signalCount; ++i)
        ::sigaction(caughtSignals[i], &action, &previousActions[i]);
    armed = true;
    return left;
}

void uninstall()
{
    if (!armed)
        return;
    for (int i = 0; i < signalCount; ++i)
        ::sigaction(caughtSignals[i], &previousActions[i], nullptr);
    armed = false;
    if (alternateStack) {
        ::sigaltstack(&previousStack, nullptr);
        std::free(alternateStack);
        alternateStack = nullptr;
    }
    // An empty file means no crash was written; a non-empty one is kept for the next start to
    // read.
    if (recordFile >= 0) {
        struct stat status = {};
        const bool empty = ::fstat(recordFile, &status) == 0 && status.st_size == 0;
        ::close(recordFile);
        recordFile = -1;
        if (empty)
            ::unlink(openedPath.constData());
    }
}

std::optional<CrashRecord> parse(const QByteArray &text)
{
    const QList<QByteArray> lines = text.left(maximumRecordSize).split('\n');
    // Empty input splits into one empty line, which fails this comparison.
    if (lines.isEmpty() || lines.first() != recordMagic)
        return std::nullopt;
    CrashRecord record;
    bool sawSignal = false;
    for (qsizetype i = 1; i < lines.size(); ++i) {
        const QByteArray &line = lines[i];
        const qsizetype equals = line.indexOf('=');
        // Skips lines with no key or no '=', such as "end" and blank lines.
        if (equals <= 0)
            continue;
        const QByteArray key = line.left(equals);
        const QByteArray value = line.mid(equals + 1);
        if (key == "signal") {
            // A signal outside 1 to 64 rejects the whole record. For repeated keys the last value
            // wins, and addresses from several lines are appended together up to the cap.
            const auto number = decimalField(value, 1, 64);
            if (!number)
                return std::nullopt;
            record.signal = int(*number);
            sawSignal = true;
        } else if (key == "code") {
            // A malformed code becomes 0, and a malformed time leaves `time` invalid; neither
            // rejects the record.
            record.code = int(decimalField(value, INT_MIN, INT_MAX).value_or(0));
        } else if (key == "time") {
            if (const auto seconds = decimalField(value, 0, qint64(1) << 40))
                record.time = QDateTime::fromSecsSinceEpoch(*seconds, Qt::UTC);
        } else if (key == "version") {
            record.version = printable(value, 64);
        } else if (key == "program") {
            record.program = printable(value, 4096);
        } else if (key == "base") {
            record.programBase = hexField(value).value_or(0);
        } else if (key == "addresses") {
            for (const QByteArray &piece : value.split(',')) {
                if (record.addresses.size() == maximumAddresses)
                    break;
                // Malformed pieces are skipped one by one; for example, "0x10,zz,0x20" gives two
                // addresses.
                if (const auto address = hexField(piece))
                    record.addresses.push_back(*address);
            }
        }
    }
    // A record needs at least a valid signal line to count.
    if (!sawSignal)
        return std::nullopt;
    return record;
}

} // namespace CrashCapture

QString withoutHomeFolder(const QString &text, const QString &homeFolder)
{
    QString home = homeFolder;
    // For example, "/home/ann//" becomes "/home/ann"; the root "/" is kept as one character and
    // then left alone below.
    while (home.size() > 1 && home.endsWith(u'/'))
        home.chop(1);
    if (home.size() <= 1)
        return text;
    // The folder itself or anything below it, not a longer name beside it
    // ("/home/ann" is not in "/home/anne/x").
    const QRegularExpression folder(QRegularExpression::escape(home) + QStringLiteral("(?=/|$)"));
    // Every match in the text is replaced, not just a leading one; for example, "/home/ann/bin/x"
    // becomes "~/bin/x".
    return QString(text).replace(folder, QStringLiteral("~"));
}

QString cutToCharacters(const QString &text, int limit)
{
    // A string can never have more characters than UTF-16 units, so a string this short needs no
    // cut.
    if (text.size() <= limit)
        return text;
    QTextBoundaryFinder characters(QTextBoundaryFinder::Grapheme, text);
    int count = 0;
    qsizetype end = 0;
    while (count < limit) {
        const qsizetype next = characters.toNextBoundary();
        // Fewer characters than `limit` means the whole text fits.
        if (next < 0)
            return text;
        end = next;
        ++count;
    }
    return text.left(end);
}

// `QJsonObject` orders its keys, so the report lists them alphabetically. Addresses and the base
// are written as "0x…" hex strings, and an invalid time becomes an empty string.
QHash<QString, QString> crashSummary(const CrashRecord &record, const QString &homeFolder)
{
    auto hexText = [](quint64 value) { return QStringLiteral("0x") + QString::number(value, 16); };
    QJsonArray addresses;
    for (quint64 address : record.addresses)
        addresses.append(hexText(address));
    QJsonObject report;
    report.insert(QStringLiteral("addresses"), addresses);
    report.insert(QStringLiteral("code"), record.code);
    report.insert(QStringLiteral("program"), withoutHomeFolder(record.program, homeFolder));
    report.insert(QStringLiteral("programBase"), hexText(record.programBase));
    report.insert(QStringLiteral("signal"), record.signal);
    report.insert(QStringLiteral("time"),
                  record.time.isValid() ? record.time.toUTC().toString(Qt::ISODate) : QString());
    report.insert(QStringLiteral("version"), withoutHomeFolder(record.version, homeFolder));
    const QString text = QString::fromUtf8(QJsonDocument(report).toJson(QJsonDocument::Compact));
    return {{QStringLiteral("signal"), QString::number(record.signal)},
            {QStringLiteral("exception"), QString()},
            {QStringLiteral("report"), cutToCharacters(text, 15000)}};
}

} // namespace veltrim

/*
 * Backs UserDefaults with a QSettings object in a custom binary file format, and adds typed reads,
 * in-memory defaults and coalesced writes. Reads go through object(), which prefers the stored
 * value over the registered default, and then through the static coercions. set() and remove()
 * change QSettings at once and call scheduleWrite(). That either syncs immediately, when there is
 * no application or the call is off its thread, or starts one shared single-shot timer. The
 * timer's expiry, aboutToQuit, an explicit sync() and destruction all end in QSettings::sync(),
 * whose file writing goes through writeStore.
 */
#include "platform/core/UserDefaults.h"

#include "platform/core/Paths.h"

#include <QCoreApplication>
#include <QDataStream>
#include <QDir>
#include <QEvent>
#include <QIODevice>
#include <QLocale>
#include <QThread>
#include <QTimer>
#include <QtGlobal>

#include <atomic>
#include <functional>
#include <cmath>
#include <cstdlib>

namespace veltrim {
namespace {

// The file holds a magic word, a format version and the whole map in Qt's
// binary stream format, which keeps every value's type.
constexpr quint32 kMagic = 0x56454c44; // "VELD"
// Any other version, or a different magic word, makes readStore fail, so none of the file's values
// are loaded.
constexpr quint32 kVersion = 1;

bool readStore(QIODevice &device, QSettings::SettingsMap &map)
{
    // An empty or newly created file is a valid, empty store rather than a format error.
    if (device.size() == 0)
        return true;
    QDataStream in(&device);
    // The stream version is pinned on both sides, so reading and writing encode values the same
    // way whatever the running Qt's default is.
    in.setVersion(QDataStream::Qt_6_4);
    quint32 magic = 0, version = 0;
    in >> magic >> version;
    if (magic != kMagic || version != kVersion)
        return false;
    QVariantMap stored;
    in >> stored;
    if (in.status() != QDataStream::Ok)
        return false;
    // Entries are added to the map QSettings hands in; anything already in it stays.
    for (auto it = stored.cbegin(); it != stored.cend(); ++it)
        map.insert(it.key(), it.value());
    return true;
}

// Counts calls to writeStore across every store in the process; fileWrites() reports it.
std::atomic<std::uint64_t> writes{0};

bool writeStore(QIODevice &device, const QSettings::SettingsMap &map)
{
    // Counted before writing, so a failed write still counts.
    ++writes;
    QDataStream out(&device);
    out.setVersion(QDataStream::Qt_6_4);
    out << kMagic << kVersion;
    QVariantMap stored;
    for (auto it = map.cbegin(); it != map.cend(); ++it)
        stored.insert(it.key(), it.value());
    out << stored;
    return out.status() == QDataStream::Ok;
}

QSettings::Format storeFormat()
{
    // Registered once per process on first use; every store shares the returned format id.
    static const QSettings::Format format =
        QSettings::registerFormat(QStringLiteral("veltrim-defaults"), readStore, writeStore);
    return format;
}

// QSettings writes its file on its own at the next turn of the event loop
// after every change; the store decides when to write instead.
class StoreSettings : public QSettings
{
public:
    using QSettings::QSettings;

protected:
    bool event(QEvent *event) override
    {
        // Swallowing the update request QSettings posts to itself stops its automatic sync,
        // leaving writes to the timer, sync() and the destructor.
        if (event->type() == QEvent::UpdateRequest)
            return true;
        return QSettings::event(event);
    }
};

// The timer of a coalesced write. It is a child of the application object;
// should the application go away while a write waits, the write happens then.
class WriteTimer : public QTimer
{
public:
    WriteTimer(QObject *parent, std::function<void()> write)
        : QTimer(parent)
        , m_write(std::move(write))
    {
        setSingleShot(true);
        setInterval(UserDefaults::writeDelayMs);
        connect(this, &QTimer::timeout, this, [this] { m_write(); });
    }
    // A write still waiting when the timer is destroyed, for example with its parent application
    // object, runs here instead of being lost.
    ~WriteTimer() override
    {
        if (isActive()) {
            stop();
            m_write();
        }
    }

private:
    std::function<void()> m_write;
};

bool isNumber(const QVariant &v)
{
    switch (v.typeId()) {
    case QMetaType::Int:
    case QMetaType::UInt:
    case QMetaType::LongLong:
    case QMetaType::ULongLong:
    case QMetaType::Double:
    case QMetaType::Float:
    case QMetaType::Long:
    case QMetaType::ULong:
    case QMetaType::Short:
    case QMetaType::UShort:
    case QMetaType::Bool:
        return true;
    default:
        return false;
    }
}

bool isText(const QVariant &v)
{
    return v.typeId() == QMetaType::QString || v.typeId() == QMetaType::QByteArray;
}

// Parses a number from the start of the text, as far as it goes.
double leadingNumber(const QString &text)
{
    // strtod stops at the first character that cannot continue a number: "12 px" gives 12,
    // "2.5e1x" gives 25, and "abc" consumes nothing, so end equals begin.
    const QByteArray bytes = text.trimmed().toUtf8();
    const char *begin = bytes.constData();
    char *end = nullptr;
    const double value = std::strtod(begin, &end);
    if (end == begin)
        return 0.0;
    return value;
}

// Out-of-range reals are clamped before the cast, which the language leaves undefined for them:
// 1e20 gives the maximum, -2.7 gives -2, NaN and infinity give 0.
qint64 truncated(double value)
{
    if (!std::isfinite(value))
        return 0;
    if (value >= 9.2e18)
        return std::numeric_limits<qint64>::max();
    if (value <= -9.2e18)
        return std::numeric_limits<qint64>::min();
    return qint64(std::trunc(value));
}

} // namespace

UserDefaults &UserDefaults::standard()
{
    // Created on first call and destroyed at program exit, when the destructor writes any pending
    // change.
    static UserDefaults store(Paths::configDir() + QStringLiteral("/defaults"));
    return store;
}

UserDefaults::UserDefaults(const QString &filePath)
    : m_settings(std::make_unique<StoreSettings>(filePath, storeFormat()))
{}

UserDefaults::~UserDefaults()
{
    // The timer goes first: its destructor runs a waiting write while m_settings still exists, and
    // deleting it also ends its aboutToQuit connection, which captures this.
    delete m_writeTimer.data();
    m_settings->sync();
}

std::uint64_t UserDefaults::fileWrites()
{
    return writes.load();
}

void UserDefaults::registerDefaults(const QVariantMap &defaults)
{
    for (auto it = defaults.cbegin(); it != defaults.cend(); ++it)
        m_registered.insert(it.key(), it.value());
}

bool UserDefaults::contains(const QString &key) const
{
    return m_settings->contains(key);
}

QVariant UserDefaults::object(const QString &key) const
{
    // A stored value wins even over a registered default of another type.
    if (m_settings->contains(key))
        return m_settings->value(key);
    return m_registered.value(key);
}

bool UserDefaults::toBoolean(const QVariant &v)
{
    // Checked before isNumber, which also counts Bool.
    if (v.typeId() == QMetaType::Bool)
        return v.toBool();
    if (isNumber(v)) {
        const double d = v.toDouble();
        // NaN counts as false even though it is not equal to zero.
        return d != 0.0 && !std::isnan(d);
    }
    if (isText(v)) {
        // Skips spaces, a sign and leading zeros; then Y, T or 1-9 is true.
        const QString t = v.toString().trimmed();
        // Example: " +007" skips the sign and zeros and is true on 7; "0" and "-000" run out and
        // are false; "0.5" stops at the dot and is false.
        int i = 0;
        if (i < t.size() && (t[i] == u'+' || t[i] == u'-'))
            ++i;
        while (i < t.size() && t[i] == u'0')
            ++i;
        if (i >= t.size())
            return false;
        const QChar c = t[i];
        return c == u'Y' || c == u'y' || c == u'T' || c == u't' || (c >= u'1' && c <= u'9');
    }
    return false;
}

qint64 UserDefaults::toInteger(const QVariant &v)
{
    switch (v.typeId()) {
    case QMetaType::Bool:
        return v.toBool() ? 1 : 0;
    case QMetaType::Double:
    case QMetaType::Float:
        return truncated(v.toDouble());
    case QMetaType::ULongLong: {
        const qulonglong u = v.toULongLong();
        // Values above the qint64 maximum saturate instead of wrapping to a negative number.
        return u > qulonglong(std::numeric_limits<qint64>::max()) ? std::numeric_limits<qint64>::max() : qint64(u);
    }
    default:
        break;
    }
    if (isNumber(v))
        return v.toLongLong();
    // Text is read as a real first, so "2.9" gives 2 and "1e3" gives 1000.
    if (isText(v))
        return truncated(leadingNumber(v.toString()));
    return 0;
}

double UserDefaults::toReal(const QVariant &v)
{
    if (v.typeId() == QMetaType::Bool)
        return v.toBool() ? 1.0 : 0.0;
    if (isNumber(v))
        return v.toDouble();
    if (isText(v))
        return leadingNumber(v.toString());
    return 0.0;
}

bool UserDefaults::boolean(const QString &key) const
{
    return toBoolean(object(key));
}
qint64 UserDefaults::integer(const QString &key) const
{
    return toInteger(object(key));
}
double UserDefaults::real(const QString &key) const
{
    return toReal(object(key));
}

std::optional<QString> UserDefaults::string(const QString &key) const
{
    const QVariant v = object(key);
    if (v.typeId() == QMetaType::QString)
        return v.toString();
    if (v.typeId() == QMetaType::QByteArray)
        return QString::fromUtf8(v.toByteArray());
    if (v.typeId() == QMetaType::Bool)
        return v.toBool() ? QStringLiteral("1") : QStringLiteral("0");
    if (isNumber(v)) {
        // Reals use the shortest form that reads back exactly, so 0.1 gives "0.1" rather than a
        // long expansion; integers print in full.
        if (v.typeId() == QMetaType::Double || v.typeId() == QMetaType::Float)
            return QString::number(v.toDouble(), 'g', QLocale::FloatingPointShortest);
        return QString::number(v.toLongLong());
    }
    return std::nullopt;
}

QVariantList UserDefaults::array(const QString &key) const
{
    const QVariant v = object(key);
    // A QStringList becomes a list of string QVariants; any other type, a single string included,
    // reads as empty.
    if (v.typeId() == QMetaType::QVariantList || v.typeId() == QMetaType::QStringList)
        return v.toList();
    return {};
}

QByteArray UserDefaults::data(const QString &key) const
{
    const QVariant v = object(key);
    if (v.typeId() == QMetaType::QByteArray)
        return v.toByteArray();
    return {};
}

void UserDefaults::set(const QString &key, const QVariant &value)
{
    // An invalid QVariant means removal, so set(key, QVariant()) deletes the key.
    if (!value.isValid()) {
        remove(key);
        return;
    }
    if (m_settings->contains(key)) {
        const QVariant stored = m_settings->value(key);
        // The type check matters because QVariant equality compares numbers across types: storing
        // double 1.0 over int 1 still counts as a change and writes.
        if (stored.typeId() == value.typeId() && stored == value)
            return;
    }
    m_settings->setValue(key, value);
    scheduleWrite();
}

void UserDefaults::remove(const QString &key)
{
    // Removing an absent key schedules no write.
    if (!m_settings->contains(key))
        return;
    m_settings->remove(key);
    scheduleWrite();
}

void UserDefaults::scheduleWrite()
{
    QCoreApplication *app = QCoreApplication::instance();
    // Before an application exists there is no loop, and off its thread the timer could not run,
    // so the change is written at once.
    if (!app || QThread::currentThread() != app->thread()) {
        // No event loop to wait for.
        sync();
        return;
    }
    if (!m_writeTimer) {
        // The lambda holds the QSettings pointer, not this; the store deletes this timer in its
        // destructor before m_settings is released.
        auto *timer = new WriteTimer(app, [settings = m_settings.get()] { settings->sync(); });
        // Nothing waits past the end of the event loop.
        QObject::connect(app, &QCoreApplication::aboutToQuit, timer, [this] { sync(); });
        m_writeTimer = timer;
    }
    // A running timer is not restarted: the first change opens a writeDelayMs window and later
    // ones join it, so steady changes write about every 500 ms rather than never.
    if (!m_writeTimer->isActive())
        m_writeTimer->start();
}

bool UserDefaults::writePending() const
{
    return m_writeTimer && m_writeTimer->isActive();
}

void UserDefaults::sync()
{
    // Stopping first keeps the timer from writing again the changes this call already wrote.
    if (m_writeTimer)
        m_writeTimer->stop();
    m_settings->sync();
}

QString UserDefaults::filePath() const
{
    return m_settings->fileName();
}

} // namespace veltrim

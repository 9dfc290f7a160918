#pragma once

#include <QByteArray>
#include <QSettings>
#include <QString>
#include <QVariant>
#include <QVariantMap>

#include <QPointer>

#include <cstdint>
#include <memory>

class QTimer;

namespace veltrim {

// The program's settings store: plain keys with typed values, kept in a file
// that preserves each value's type. Registered defaults live in memory only;
// they answer reads of missing keys but are never written and `contains`
// does not see them.
//
// Typed reads coerce explicitly:
//   integer: a real is truncated toward zero (2.7 -> 2); text is read as a
//            number from its start ("12 px" -> 12, "abc" -> 0); a truth value
//            is 0 or 1; anything else 0.
//   real:    numbers as they are; text parsed from its start, else 0.
//   boolean: numbers are true when non-zero; text is true when it starts with
//            Y, y, T, t or a digit 1-9 (after optional spaces and sign/zeros).
//   string:  text as is; numbers in their shortest decimal form; else none.
// A missing key reads the registered default, else 0, 0.0, false or none.
//
// Writing: set() and remove() change the values at once; the file follows
// within writeDelayMs, in one write for every change made meanwhile (a slider
// dragged for a second writes the file a few times, not once per step), and
// at once when the application quits or the store is destroyed. Setting a key
// to the value it holds already (same type, same value) changes nothing and
// writes nothing. Without a running application (tools, tests without an
// event loop) every change is written at once.
class UserDefaults
{
public:
    // The store of the running program, in $XDG_CONFIG_HOME/Veltrim.
    static UserDefaults &standard();

    // A store kept in the given file (tests use their own files).
    explicit UserDefaults(const QString &filePath);
    ~UserDefaults();
    UserDefaults(const UserDefaults &) = delete;
    UserDefaults &operator=(const UserDefaults &) = delete;

    void registerDefaults(const QVariantMap &defaults);

    // True only when a value is stored under the key (registered defaults do
    // not count).
    bool contains(const QString &key) const;

    // The stored value, else the registered default, else an invalid QVariant.
    QVariant object(const QString &key) const;

    bool boolean(const QString &key) const;
    qint64 integer(const QString &key) const;
    double real(const QString &key) const;
    std::optional<QString> string(const QString &key) const;
    QVariantList array(const QString &key) const;
    QByteArray data(const QString &key) const;

    void set(const QString &key, const QVariant &value);
    void remove(const QString &key);

    // Writes pending changes to disk now (also done on destruction and when
    // the application is about to quit).
    void sync();
    // True while changes wait for their write.
    bool writePending() const;

    // How long changes wait before they are written together.
    static constexpr int writeDelayMs = 500;
    // How many times any store has written its file (for checks).
    static std::uint64_t fileWrites();

    QString filePath() const;

    // Coercions shared by the typed reads, usable on any value.
    static bool toBoolean(const QVariant &value);
    static qint64 toInteger(const QVariant &value);
    static double toReal(const QVariant &value);

private:
    void scheduleWrite();

    std::unique_ptr<QSettings> m_settings;
    QVariantMap m_registered;
    // Runs the coalesced write; a child of the application object, so it
    // never outlives the event loop that fires it.
    QPointer<QTimer> m_writeTimer;
};

} // namespace veltrim

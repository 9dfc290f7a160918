#pragma once

#include <QByteArray>
#include <QSettings>
#include <QString>
#include <QVariant>
#include <QVariantMap>

#include <memory>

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

    // Writes pending changes to disk (also done on destruction).
    void sync();

    QString filePath() const;

    // Coercions shared by the typed reads, usable on any value.
    static bool toBoolean(const QVariant &value);
    static qint64 toInteger(const QVariant &value);
    static double toReal(const QVariant &value);

private:
    std::unique_ptr<QSettings> settings_;
    QVariantMap registered_;
};

} // namespace veltrim

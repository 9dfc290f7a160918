#pragma once

// The user's save folder for recordings, kept across launches. There is no
// default folder: until the user chooses one there is none and nothing can
// be recorded.
//
//   RecordingDirectoryAccess access(UserDefaults::standard());
//   if (std::optional<QString> folder = access.directory()) ...;   // exists and is a folder
//   if (Result<void> r = access.select(chosenFolder); !r) ...;      // keeps the previous one
//   access.close();                                                  // at exit
//
// The folder is stored twice: as a reference made by a codec under
// "recordingDirectoryBookmark", and as a plain path under
// "recordingDirectory". The reference is used first; the plain path only
// outside a sandbox and only when no reference is stored; a reference that
// cannot be resolved gives no folder. On Linux the codec's reference is the
// folder's absolute path itself (there is nothing like a security-scoped
// bookmark), but the rules stay behind the codec so that they hold for any
// reference a codec makes.

#include "platform/core/Result.h"

#include <QByteArray>
#include <QString>

#include <memory>
#include <optional>

namespace veltrim {

class UserDefaults;

class RecordingDirectoryCodec
{
public:
    struct Resolved {
        QString path;
        bool stale = false; // the reference should be made again
    };
    virtual ~RecordingDirectoryCodec() = default;
    // A reference to the folder, to store.
    virtual Result<QByteArray> reference(const QString &folder) = 0;
    virtual Result<Resolved> resolve(const QByteArray &reference) = 0;
    // Access to a resolved folder for this run (true: started, to be ended).
    virtual bool startAccess(const QString &folder) = 0;
    virtual void stopAccess(const QString &folder) = 0;
};

// The reference is the absolute path in UTF-8; no access needs starting.
class PathDirectoryCodec : public RecordingDirectoryCodec
{
public:
    Result<QByteArray> reference(const QString &folder) override;
    Result<Resolved> resolve(const QByteArray &reference) override;
    bool startAccess(const QString &) override { return false; }
    void stopAccess(const QString &) override {}
};

class RecordingDirectoryAccess
{
public:
    // With the path codec, outside any sandbox.
    explicit RecordingDirectoryAccess(UserDefaults &defaults, bool sandboxed = false);
    RecordingDirectoryAccess(UserDefaults &defaults, bool sandboxed, std::unique_ptr<RecordingDirectoryCodec> codec);
    ~RecordingDirectoryAccess();

    // The chosen folder when one is stored, can be reached and is a folder
    // now, else none. The first successful read fixes the folder for the
    // run; later reads only check it still exists.
    std::optional<QString> directory();
    // The folder directory() answers for, whether it exists now or not:
    // the one in use, else the stored one; none when nothing is stored or
    // the stored reference names no folder. Starts no access.
    std::optional<QString> chosenPath() const;
    // Stores a folder the user chose and makes it the folder in use; fails,
    // keeping the previous one, when no reference can be made for it.
    Result<void> select(const QString &folder);
    // Ends the access this object started and forgets the folder in use.
    void close();

private:
    UserDefaults &m_defaults;
    bool m_sandboxed;
    std::unique_ptr<RecordingDirectoryCodec> m_codec;
    std::optional<QString> m_scoped;
    bool m_hasScope = false;
};

// `path` with the home folder written as "~" (the Record page's folder line).
QString abbreviatedPath(const QString &path, const QString &home);

} // namespace veltrim

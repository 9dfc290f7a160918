/*
 * Keeps the user's recording save folder across launches: a codec turns a chosen folder into
 * stored bytes and back, and can open and end access to it. directory() tries the folder already
 * fixed for this run, then the stored reference, then (outside a sandbox only) the plain path.
 * select() makes the reference first and only then replaces the folder in use and writes both
 * keys. close() ends only the access a codec reported as started. abbreviatedPath formats the
 * page's folder line.
 */
#include "recording/RecordingDirectoryAccess.h"

#include "common/SettingsKeys.h"
#include "platform/core/UserDefaults.h"
#include "recording/RecordingLog.h"

#include <QDir>
#include <QFileInfo>

namespace veltrim {

namespace {

const QString referenceKey = SettingsKeys::recordingDirectoryBookmark.key();
const QString pathKey = SettingsKeys::recordingDirectory.key();

// Gives the absolute form only for a path that is a directory right now; an empty or vanished path
// gives none.
std::optional<QString> existingDirectory(const QString &path)
{
    const QFileInfo info(path);
    if (path.isEmpty() || !info.isDir())
        return std::nullopt;
    return info.absoluteFilePath();
}

Error codecError(const QString &message)
{
    return Error{QStringLiteral("VeltrimRecording"), 1, message};
}

} // namespace

Result<QByteArray> PathDirectoryCodec::reference(const QString &folder)
{
    // The stored bytes are the cleaned path, so "/home/u/Videos/" is stored as "/home/u/Videos";
    // relative paths and embedded NULs get no reference.
    if (!QDir::isAbsolutePath(folder) || folder.contains(QChar(0)))
        return codecError(QStringLiteral("not an absolute path"));
    return QDir::cleanPath(folder).toUtf8();
}

Result<RecordingDirectoryCodec::Resolved> PathDirectoryCodec::resolve(const QByteArray &reference)
{
    const QString path = QString::fromUtf8(reference);
    // Data that is not a path this codec wrote (not UTF-8, not absolute, a
    // NUL inside) resolves to nothing rather than to some other folder.
    if (path.toUtf8() != reference || reference.contains('\0') || !QDir::isAbsolutePath(path))
        return codecError(QStringLiteral("the stored folder reference is not a path"));
    return Resolved{path, false};
}

RecordingDirectoryAccess::RecordingDirectoryAccess(UserDefaults &defaults, bool sandboxed)
    : RecordingDirectoryAccess(defaults, sandboxed, std::make_unique<PathDirectoryCodec>())
{}

RecordingDirectoryAccess::RecordingDirectoryAccess(UserDefaults &defaults, bool sandboxed,
                                                   std::unique_ptr<RecordingDirectoryCodec> codec)
    : m_defaults(defaults)
    , m_sandboxed(sandboxed)
    , m_codec(std::move(codec))
{}

RecordingDirectoryAccess::~RecordingDirectoryAccess() = default;

std::optional<QString> RecordingDirectoryAccess::directory()
{
    // Once a folder is fixed for the run, later reads skip the stored keys and only check that it
    // still exists.
    if (m_scoped)
        return existingDirectory(*m_scoped);

    const QByteArray reference = m_defaults.data(referenceKey);
    if (!reference.isEmpty()) {
        Result<RecordingDirectoryCodec::Resolved> resolved = m_codec->resolve(reference);
        if (!resolved) {
            // The plain path is not consulted: the reference is what the user
            // chose last, and some other folder must not stand in for it.
            qCDebug(lcRecording) << "save folder reference not resolved:" << resolved.error().message;
            return std::nullopt;
        }
        // Outside a sandbox a codec that starts nothing (the path codec always answers false)
        // still fixes the folder; m_hasScope tells close() whether there is access to end.
        const bool started = m_codec->startAccess(resolved->path);
        if (!started && m_sandboxed)
            return std::nullopt; // nothing remembered: the next read tries again
        m_scoped = resolved->path;
        m_hasScope = started;
        // A stale reference is made again and stored for the next launch; if that fails, the old
        // reference stays.
        if (resolved->stale) {
            if (Result<QByteArray> fresh = m_codec->reference(resolved->path))
                m_defaults.set(referenceKey, *fresh);
        }
        return existingDirectory(resolved->path);
    }

    if (m_sandboxed)
        return std::nullopt;
    const std::optional<QString> path = m_defaults.string(pathKey);
    return path ? existingDirectory(*path) : std::nullopt;
}

std::optional<QString> RecordingDirectoryAccess::chosenPath() const
{
    if (m_scoped)
        return m_scoped;
    const QByteArray reference = m_defaults.data(referenceKey);
    if (!reference.isEmpty()) {
        if (Result<RecordingDirectoryCodec::Resolved> resolved = m_codec->resolve(reference))
            return resolved->path;
        return std::nullopt;
    }
    if (m_sandboxed)
        return std::nullopt;
    return m_defaults.string(pathKey);
}

Result<void> RecordingDirectoryAccess::select(const QString &folder)
{
    const bool started = m_codec->startAccess(folder);
    Result<QByteArray> reference = m_codec->reference(folder);
    // An access started for a folder that cannot be referenced is ended at once, and the previous
    // folder and its access stay untouched.
    if (!reference) {
        if (started)
            m_codec->stopAccess(folder);
        return reference.error();
    }
    close();
    m_scoped = folder;
    m_hasScope = started;
    m_defaults.set(referenceKey, *reference);
    m_defaults.set(pathKey, folder);
    return {};
}

void RecordingDirectoryAccess::close()
{
    // Both fields are cleared, so a second close() does nothing.
    if (m_hasScope && m_scoped)
        m_codec->stopAccess(*m_scoped);
    m_hasScope = false;
    m_scoped.reset();
}

QString abbreviatedPath(const QString &path, const QString &home)
{
    const QString cleanHome = QDir::cleanPath(home);
    // An empty or root home would match every path, so the path comes back as it is.
    if (cleanHome.isEmpty() || cleanHome == QStringLiteral("/"))
        return path;
    if (path == cleanHome)
        return QStringLiteral("~");
    // The slash keeps "/home/u2" from matching home "/home/u"; "/home/u/Videos" becomes
    // "~/Videos".
    if (path.startsWith(cleanHome + u'/'))
        return QStringLiteral("~") + path.mid(cleanHome.size());
    return path;
}

} // namespace veltrim

/*
 * Makes and checks the files that a recording's segments are written to: the private segment
 * folder, the segment and joined files, and one folder per recording that holds a JSON record.
 * Every new file is made with O_CREAT, O_EXCL and O_NOFOLLOW, so a name that is already taken,
 * even by a link, is never opened; a clash is retried with a fresh UUID. RecordingFolder holds an
 * InUse mark for as long as it lives. make creates the folder, takes the mark and then writes the
 * first record, while adopt reads whatever record is there. fromJson turns away any record that
 * names a file outside the shapes the name checks accept.
 */
#include "recording/RecordingSegmentFiles.h"

#include "platform/core/FileMoves.h"
#include "platform/core/Paths.h"
#include "recording/RecordingLog.h"
#include "recording/RecordingRules.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRegularExpression>
#include <QUuid>

#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

namespace veltrim::RecordingSegmentFiles {

Result<QString> folder()
{
    const QString path = QDir(Paths::cacheDir()).filePath(QStringLiteral("Segments"));
    const QByteArray native = QFile::encodeName(path);
    // EEXIST counts as success, because the folder is made on first use and later calls find it
    // already there.
    if (::mkdir(native.constData(), 0700) != 0 && errno != EEXIST)
        return Error::system(errno, path);
    struct stat info {};
    // lstat and not stat, so a symbolic link at this path is seen as a link and fails the S_ISDIR
    // check instead of being followed.
    if (::lstat(native.constData(), &info) != 0)
        return Error::system(errno, path);
    if (!S_ISDIR(info.st_mode))
        return Error::system(ENOTDIR, path);
    // The folder must belong to the effective user, so one made by someone else is refused rather
    // than used.
    if (info.st_uid != ::geteuid())
        return Error::system(EPERM, path);
    // chmod runs only when the permission bits differ; for example, 0755 is tightened to 0700 and
    // 0700 is left as it is.
    if ((info.st_mode & 0777) != 0700 && ::chmod(native.constData(), 0700) != 0)
        return Error::system(errno, path);
    return path;
}

Result<QString> create(const QString &folder, const QString &prefix)
{
    // A clash of two new UUIDs is not expected; a few tries cover a file
    // left by someone who guessed one.
    for (int attempt = 0; attempt < 4; ++attempt) {
        // For example, "Veltrim-" + "1B4E28BA-2FA1-11D2-883F-0016D3CCA427" + ".mp4". The
        // upper-casing is what lets the name match uuidPattern in isRawName and isVideoName.
        const QString name =
            prefix + QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper() + QStringLiteral(".mp4");
        const QString path = QDir(folder).filePath(name);
        // With O_CREAT|O_EXCL the call fails with EEXIST on any existing entry, a dangling
        // symbolic link included, so the file is always new and ours.
        const int fd =
            ::open(QFile::encodeName(path).constData(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
        // The descriptor is closed at once; the caller's writer opens the empty file again by its
        // path.
        if (fd >= 0) {
            ::close(fd);
            return path;
        }
        // Only EEXIST leads to a retry; any other error, such as EACCES or ENOSPC, is returned
        // straight away.
        if (errno != EEXIST)
            return Error::system(errno, path);
    }
    // Four clashes in a row are reported as EEXIST against the folder.
    return Error::system(EEXIST, folder);
}

Result<QString> createAt(const QString &path)
{
    const int fd =
        ::open(QFile::encodeName(path).constData(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0)
        return Error::system(errno, path);
    ::close(fd);
    return path;
}

Result<JoinedFile> createJoined(const QString &destination)
{
    // A new name when a start's sweep took the new file in the moment
    // before it was marked, or someone guessed the name.
    Error last = Error::system(EEXIST, destination);
    // The loop always runs at least once, so `last` ends as the error of the final attempt. A
    // POSIX EEXIST or EAGAIN makes it try another name; any other error ends the loop.
    for (int attempt = 0; attempt < 4; ++attempt) {
        const QString path = joinedTemporaryPath(destination);
        Result<InUse::Mark> mark = InUse::Mark::create(path, 0666);
        if (mark)
            return JoinedFile{path, std::move(*mark)};
        last = mark.error();
        if (last.domain != QLatin1String("POSIX") || (last.code != EEXIST && last.code != EAGAIN))
            break;
    }
    return last;
}

Result<void> moveWithoutReplacing(const QString &from, const QString &to)
{
    // An empty optional means the move succeeded; otherwise its errno and the path it failed on
    // become the Error.
    if (const std::optional<FileFailure> failed = FileMoves::moveWithoutReplacing(from, to))
        return Error::system(failed->error, failed->path);
    return {};
}

void WholeFragments::cutBack(const QString &path) const
{
    const QByteArray native = QFile::encodeName(path);
    struct stat info {};
    // For example, a 10,000-byte file with m_whole at 8,192 is cut to 8,192. If stat fails or the
    // file is no longer than m_whole, it is left alone.
    if (::stat(native.constData(), &info) != 0 || info.st_size <= m_whole)
        return;
    if (::truncate(native.constData(), off_t(m_whole)) != 0)
        qCWarning(lcRecording) << "could not cut" << path << "back to its last whole fragment:" << ::strerror(errno);
}

namespace {

bool matches(const QString &name, const QString &pattern)
{
    // Anchored, so the whole name must match; "x" followed by a valid name, or a valid name with
    // ".tmp" added, is refused.
    const QRegularExpression expression(QRegularExpression::anchoredPattern(pattern));
    return expression.match(name).hasMatch();
}

// Upper-case hex only, matching the toUpper() in create().
const QString uuidPattern = QStringLiteral("[0-9A-F]{8}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{12}");

} // namespace

bool isRawName(const QString &name)
{
    // A video name does not match here: after "Veltrim-" the pattern needs a hex UUID, and
    // "Video-" is not one.
    return matches(name, QStringLiteral("Veltrim-") + uuidPattern + QStringLiteral("\\.mp4"));
}

bool isVideoName(const QString &name)
{
    return matches(name, QStringLiteral("Veltrim-Video-") + uuidPattern + QStringLiteral("\\.mp4"));
}

bool isJoinedName(const QString &name)
{
    return matches(name, QStringLiteral("\\.Veltrim-") + uuidPattern + QStringLiteral("\\.mp4"));
}

QByteArray Record::toJson() const
{
    QJsonArray list;
    for (const Segment &segment : segments) {
        QJsonObject entry{{QStringLiteral("raw"), segment.raw}, {QStringLiteral("video"), segment.video}};
        // "seconds" is written only once a segment's duration is known; fromJson reads it back
        // only when it is a JSON number.
        if (segment.duration)
            entry.insert(QStringLiteral("seconds"), double(*segment.duration));
        list.append(entry);
    }
    QJsonObject object{{QStringLiteral("destination"), destination}, {QStringLiteral("segments"), list}};
    // "joined" and "joinedComplete" are written together, and only when there is a joined file; a
    // record without them reads back joinedComplete as false.
    if (!joined.isEmpty()) {
        object.insert(QStringLiteral("joined"), joined);
        object.insert(QStringLiteral("joinedComplete"), joinedComplete);
    }
    if (!published.isEmpty())
        object.insert(QStringLiteral("published"), published);
    return QJsonDocument(object).toJson(QJsonDocument::Compact);
}

std::optional<Record> Record::fromJson(const QByteArray &bytes)
{
    QJsonParseError error{};
    const QJsonDocument document = QJsonDocument::fromJson(bytes, &error);
    // Bytes that do not parse, or that parse to an array or a scalar, are not a record.
    if (error.error != QJsonParseError::NoError || !document.isObject())
        return std::nullopt;
    const QJsonObject object = document.object();
    Record record;
    record.destination = object.value(QStringLiteral("destination")).toString();
    // A missing destination reads as an empty string, which is not absolute, so every accepted
    // record names an absolute destination.
    if (!QFileInfo(record.destination).isAbsolute())
        return std::nullopt;
    for (const QJsonValue &value : object.value(QStringLiteral("segments")).toArray()) {
        const QJsonObject entry = value.toObject();
        Segment segment{entry.value(QStringLiteral("raw")).toString(), entry.value(QStringLiteral("video")).toString(),
                        std::nullopt};
        // One bad segment rejects the whole record. Because the patterns allow no "/" or "..",
        // every segment name stays inside the recording's folder.
        if (!isRawName(segment.raw) || !isVideoName(segment.video))
            return std::nullopt;
        if (const QJsonValue duration = entry.value(QStringLiteral("seconds")); duration.isDouble()) {
            // Written as a negation so that NaN is refused as well; the accepted range is 0 up to,
            // but not including, 1e15. A "seconds" value that is not a number is ignored and
            // leaves the duration unset.
            if (!(duration.toDouble() >= 0 && duration.toDouble() < 1e15))
                return std::nullopt;
            segment.duration = MediaTicks(duration.toDouble());
        }
        record.segments.append(segment);
    }
    record.joined = object.value(QStringLiteral("joined")).toString();
    // For example, with destination /home/u/a.mp4, /home/u/.Veltrim-<UUID>.mp4 is accepted, but
    // /tmp/.Veltrim-<UUID>.mp4 or /home/u/b.mp4 is refused.
    if (!record.joined.isEmpty() &&
        (QFileInfo(record.joined).absolutePath() != QFileInfo(record.destination).absolutePath() ||
         !isJoinedName(QFileInfo(record.joined).fileName())))
        return std::nullopt;
    record.joinedComplete = object.value(QStringLiteral("joinedComplete")).toBool();
    record.published = object.value(QStringLiteral("published")).toString();
    if (!record.published.isEmpty() && !QFileInfo(record.published).isAbsolute())
        return std::nullopt;
    return record;
}

Result<std::unique_ptr<RecordingFolder>> RecordingFolder::make(const QString &segmentFolder, const QString &destination)
{
    const InUse::Making making(segmentFolder);
    const QString path =
        QDir(segmentFolder).filePath(recordingPrefix() + QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper());
    // EEXIST is not tolerated here: the name has a fresh UUID, so anything already at that path
    // means the folder is not ours.
    if (::mkdir(QFile::encodeName(path).constData(), 0700) != 0)
        return Error::system(errno, path);
    InUse::Mark mark = InUse::Mark::take(path);
    // errno is saved before rmdir can change it, and the folder is removed so that no unmarked,
    // empty recording folder is left behind.
    if (!mark.held()) {
        const int error = errno;
        ::rmdir(QFile::encodeName(path).constData());
        return Error::system(error, path);
    }
    std::unique_ptr<RecordingFolder> folder(new RecordingFolder(path, std::move(mark)));
    folder->record.destination = destination;
    // If this first save fails, it is only logged; m_hasRecord keeps its default of true.
    folder->save();
    return folder;
}

std::unique_ptr<RecordingFolder> RecordingFolder::adopt(const QString &path, InUse::Mark mark)
{
    std::unique_ptr<RecordingFolder> folder(new RecordingFolder(path, std::move(mark)));
    const std::optional<Record> record = readRecord(path);
    // With no readable record, the record stays default-constructed, with an empty destination and
    // no segments.
    folder->m_hasRecord = record.has_value();
    if (record)
        folder->record = *record;
    return folder;
}

QString RecordingFolder::filePath(const QString &name) const
{
    return QDir(m_path).filePath(name);
}

void RecordingFolder::save()
{
    // Written aside and renamed over the record in one step, so that a kill
    // at any moment leaves the old record or the new one. Not synced to
    // disk: what it guards against is the process ending, whose writes the
    // system keeps, and a sync would hold the main thread up behind the
    // recording's own writes.
    const QString path = filePath(recordName());
    const QString aside = path + QStringLiteral(".new");
    QFile file(aside);
    const QByteArray bytes = record.toJson();
    // A short write counts as a failure, just as a failed open does.
    bool written = file.open(QIODevice::WriteOnly | QIODevice::Truncate) && file.write(bytes) == bytes.size();
    // The bytes reach the file only as it is closed: a full disk shows
    // there, and the record in place is then kept.
    file.close();
    written = written && file.error() == QFileDevice::NoError;
    // On any failure the ".new" file is removed and recording.json keeps its previous content.
    if (!written || ::rename(QFile::encodeName(aside).constData(), QFile::encodeName(path).constData()) != 0) {
        qCDebug(lcRecording) << "could not write the record of" << m_path << file.errorString();
        QFile::remove(aside);
    }
}

void RecordingFolder::noteFailed()
{
    // No O_EXCL here, so noting a failure when the file already exists still succeeds; O_NOFOLLOW
    // still refuses a symbolic link at that name.
    const int fd = ::open(QFile::encodeName(filePath(failedName())).constData(),
                          O_WRONLY | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0)
        qCDebug(lcRecording) << "could not note the failure in" << m_path << ::strerror(errno);
    else
        ::close(fd);
}

bool RecordingFolder::failed() const
{
    return QFileInfo::exists(filePath(failedName()));
}

void RecordingFolder::remove()
{
    // The folder's parent and the held mark are passed along with its path.
    InUse::removeMarkedFolder(QFileInfo(m_path).absolutePath(), m_path, m_mark);
}

std::optional<Record> readRecord(const QString &recordingFolder)
{
    QFile file(QDir(recordingFolder).filePath(recordName()));
    // A record is a few hundred bytes; anything large is not one.
    if (!file.open(QIODevice::ReadOnly) || file.size() > 1024 * 1024)
        return std::nullopt;
    return Record::fromJson(file.readAll());
}

bool holdsSegmentFiles(const QString &recordingFolder)
{
    // Hidden entries are listed as well, but only names in the raw or video shape count;
    // recording.json and "failed" do not.
    const QStringList names = QDir(recordingFolder).entryList(QDir::Files | QDir::Hidden);
    return std::any_of(names.begin(), names.end(),
                       [](const QString &name) { return isRawName(name) || isVideoName(name); });
}

} // namespace veltrim::RecordingSegmentFiles

#include "recording/RecordingRecovery.h"

#include "platform/core/FileMoves.h"
#include "platform/core/InUse.h"
#include "recording/RecordingLog.h"
#include "recording/RecordingRules.h"
#include "recording/RecordingSegmentFiles.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <QLocale>
#include <QPointer>
#include <QThreadPool>

#include <algorithm>
#include <cmath>

namespace veltrim {

namespace Files = RecordingSegmentFiles;

QString recoveredDestination(const QString &folder, const QString &stem)
{
    return QDir(folder).filePath(stem + recoveredSuffix() + QStringLiteral(".mp4"));
}

QString recoveredStem(const QDateTime &when)
{
    return QStringLiteral("Veltrim-Demo-") +
           QLocale(QStringLiteral("en_US_POSIX")).toString(when, QStringLiteral("yyyyMMdd-HHmmss-zzz"));
}

QList<OriginPair> pairByOrigin(const QList<std::pair<QString, std::optional<double>>> &raws,
                               const QList<std::pair<QString, std::optional<double>>> &videos, double within)
{
    struct Found {
        OriginPair pair;
        std::optional<double> origin;
    };
    QList<Found> found;
    QList<bool> taken(raws.size(), false);
    for (const auto &[video, videoOrigin] : videos) {
        qsizetype best = -1;
        for (qsizetype i = 0; videoOrigin && i < raws.size(); ++i) {
            const std::optional<double> rawOrigin = raws[i].second;
            if (taken[i] || !rawOrigin || std::abs(*rawOrigin - *videoOrigin) > within)
                continue;
            if (best < 0 || std::abs(*rawOrigin - *videoOrigin) < std::abs(*raws[best].second - *videoOrigin))
                best = i;
        }
        if (best >= 0) {
            taken[best] = true;
            found.append({{raws[best].first, video}, raws[best].second});
        } else {
            found.append({{QString(), video}, videoOrigin});
        }
    }
    for (qsizetype i = 0; i < raws.size(); ++i) {
        if (!taken[i])
            found.append({{raws[i].first, QString()}, raws[i].second});
    }
    std::stable_sort(found.begin(), found.end(), [](const Found &a, const Found &b) {
        // Files without an origin last.
        if (a.origin.has_value() != b.origin.has_value())
            return a.origin.has_value();
        return a.origin && *a.origin < *b.origin;
    });
    QList<OriginPair> pairs;
    for (const Found &f : found)
        pairs.append(f.pair);
    return pairs;
}

namespace {

// When a file was made, as far as the file system tells.
QDateTime madeAt(const QString &path)
{
    const QFileInfo info(path);
    const QDateTime born = info.birthTime();
    return born.isValid() ? born : info.lastModified();
}

// A move into the save folder that may cross file systems: on a pool
// thread, since it may copy a whole file.
Result<void> moveFile(const QString &from, const QString &to)
{
    if (const std::optional<FileFailure> failed = FileMoves::moveWithoutReplacing(from, to))
        return Error::system(failed->error, failed->path);
    return {};
}

} // namespace

// What a probe found of one file.
struct RecordingRecovery::Probed {
    std::optional<MediaFileInfo> info;
    // Not one packet of media in it (or nothing at all): nothing to give back.
    bool holdsNothing = false;
};

// One recording to give back: a claimed recording folder, or a pair of loose
// files.
struct RecordingRecovery::Job {
    struct Segment {
        QString raw; // paths; either may be empty
        QString video;
        std::optional<MediaTicks> duration;
    };
    std::unique_ptr<Files::RecordingFolder> folder;
    std::vector<InUse::Mark> marks; // the loose files' own marks
    QString target;                 // where the recording goes
    QString stem;                   // its name before "-Recovered.mp4"
    QList<Segment> segments;
    QStringList files; // every segment file, probed before planning
    QHash<QString, Probed> probed;
    QStringList joinedFiles; // went into the joined file: removed once it is published
    QStringList asTheyAre;   // moved into the target as they are
    QStringList holdNothing; // removed
};

template <typename F>
auto RecordingRecovery::later(F f)
{
    return [this, life = std::weak_ptr<int>(m_life), f = std::move(f)](auto &&...args) mutable {
        if (!life.expired())
            f(std::forward<decltype(args)>(args)...);
    };
}

RecordingRecovery::RecordingRecovery(RecordingPlatform &platform)
    : m_platform(platform)
    , m_mainThread(std::make_unique<QObject>())
{}

RecordingRecovery::~RecordingRecovery()
{
    m_life.reset();
}

void RecordingRecovery::run(const std::optional<QString> &saveFolder, std::function<void(const Outcome &)> done)
{
    m_saveFolder = saveFolder;
    m_done = std::move(done);
    m_outcome = {};
    m_running = true;
    m_steps.clear();
    const Result<QString> segments = m_platform.segmentFolder();
    if (segments) {
        m_segmentFolder = *segments;
        for (InUse::Claimed &claimed : InUse::claimUnused(m_segmentFolder, {Files::recordingPrefix()})) {
            if (!QFileInfo(claimed.path).isDir())
                continue;
            auto job = std::make_shared<Job>();
            job->folder = Files::RecordingFolder::adopt(claimed.path, std::move(claimed.mark));
            m_steps.push_back([this, job] { startJob(job); });
        }
        m_steps.push_back([this] { collectLoose(m_segmentFolder); });
    }
    // Hidden join files are looked at last: by then every recording above
    // has published or removed its own.
    m_steps.push_back([this] {
        QStringList folders;
        if (m_saveFolder)
            folders << *m_saveFolder;
        for (const QString &folder : std::as_const(folders)) {
            const QStringList names = QDir(folder).entryList(QDir::Files | QDir::Hidden, QDir::Name);
            for (const QString &name : names) {
                if (Files::isJoinedName(name))
                    m_steps.push_back([this, path = QDir(folder).filePath(name)] { recoverHidden(path); });
            }
        }
        next();
    });
    QMetaObject::invokeMethod(m_mainThread.get(), later([this] { next(); }), Qt::QueuedConnection);
}

void RecordingRecovery::next()
{
    if (m_steps.empty())
        return finish();
    const std::function<void()> step = std::move(m_steps.front());
    m_steps.pop_front();
    step();
}

void RecordingRecovery::finish()
{
    m_running = false;
    if (!m_outcome.recovered.isEmpty())
        qCInfo(lcRecording).noquote() << "recovered:" << m_outcome.recovered.join(QStringLiteral(", "));
    if (!m_outcome.movedAsTheyAre.isEmpty())
        qCInfo(lcRecording).noquote() << "moved as they were, not joinable:"
                                      << m_outcome.movedAsTheyAre.join(QStringLiteral(", "));
    if (const auto done = m_done)
        done(m_outcome);
}

std::optional<QString> RecordingRecovery::targetFolder(const QString &recordedDestination) const
{
    if (m_saveFolder && QFileInfo(*m_saveFolder).isDir())
        return *m_saveFolder;
    const QString own = QFileInfo(recordedDestination).absolutePath();
    if (!recordedDestination.isEmpty() && QFileInfo(own).isDir())
        return own;
    return std::nullopt;
}

// The joined files that recordings in progress (this program's or another
// running copy's) are writing: named by the records of marked folders.
QStringList RecordingRecovery::joinedFilesInUse() const
{
    // Compared as the files they are: a save folder may be reached through
    // a link.
    QStringList joined;
    if (m_segmentFolder.isEmpty())
        return joined;
    const QStringList names = QDir(m_segmentFolder).entryList(QDir::Dirs | QDir::NoDotAndDotDot);
    for (const QString &name : names) {
        if (!name.startsWith(Files::recordingPrefix()))
            continue;
        if (const std::optional<Files::Record> record = Files::readRecord(QDir(m_segmentFolder).filePath(name));
            record && !record->joined.isEmpty())
            joined << QFileInfo(record->joined).canonicalFilePath();
    }
    return joined;
}

// Loose segment files of an older layout: probed, paired by origin, and
// each pair given back as a recording of its own.
void RecordingRecovery::collectLoose(const QString &segmentFolder)
{
    auto loose = std::make_shared<Job>();
    for (InUse::Claimed &claimed : InUse::claimUnused(segmentFolder, {Files::rawPrefix()})) {
        const QString name = QFileInfo(claimed.path).fileName();
        if (!Files::isRawName(name) && !Files::isVideoName(name))
            continue;
        loose->files << claimed.path;
        loose->marks.push_back(std::move(claimed.mark));
    }
    if (loose->files.isEmpty())
        return next();
    // Each pair becomes a job once every file is probed.
    m_steps.push_front([this, loose] {
        QList<std::pair<QString, std::optional<double>>> raws, videos;
        for (const QString &file : std::as_const(loose->files)) {
            const Probed &probed = loose->probed[file];
            const std::optional<double> origin = probed.info ? probed.info->origin : std::nullopt;
            (Files::isVideoName(QFileInfo(file).fileName()) ? videos : raws).append({file, origin});
        }
        const QList<OriginPair> pairs = pairByOrigin(raws, videos);
        // In reverse, so that the first pair runs first.
        for (auto it = pairs.rbegin(); it != pairs.rend(); ++it) {
            auto job = std::make_shared<Job>();
            job->segments.append({it->raw, it->video, std::nullopt});
            for (const QString &file : {it->raw, it->video}) {
                if (!file.isEmpty()) {
                    job->files << file;
                    job->probed.insert(file, loose->probed.value(file));
                }
            }
            job->stem = recoveredStem(madeAt(it->video.isEmpty() ? it->raw : it->video));
            m_steps.push_front([this, job] {
                const std::optional<QString> target = targetFolder(QString());
                if (!target)
                    return endJob(job);
                job->target = *target;
                planJob(job);
            });
        }
        // The marks go with the last pair's job done; keep them meanwhile.
        m_steps.push_back([loose, this] { next(); });
        next();
    });
    probeFiles(loose, 0);
}

void RecordingRecovery::startJob(std::shared_ptr<Job> job)
{
    Files::RecordingFolder &folder = *job->folder;
    const Files::Record &record = folder.record;
    // Saved already; only the segment files were left when the program
    // ended.
    if (!record.published.isEmpty() && QFileInfo::exists(record.published)) {
        folder.remove();
        return endJob(job);
    }
    const std::optional<QString> target = targetFolder(record.destination);
    if (!target) {
        qCDebug(lcRecording) << "no folder to recover" << folder.path() << "into";
        return endJob(job);
    }
    job->target = *target;
    job->stem = folder.hasRecord() && !record.destination.isEmpty() ? QFileInfo(record.destination).completeBaseName()
                                                                    : recoveredStem(madeAt(folder.path()));

    // The segments as recorded, then files the record does not name.
    QStringList named;
    for (const Files::Record::Segment &segment : record.segments) {
        Job::Segment kept{folder.filePath(segment.raw), folder.filePath(segment.video), segment.duration};
        if (!QFileInfo::exists(kept.raw))
            kept.raw.clear();
        if (!QFileInfo::exists(kept.video))
            kept.video.clear();
        named << segment.raw << segment.video;
        if (kept.raw.isEmpty() && kept.video.isEmpty())
            continue;
        job->segments.append(kept);
    }
    for (const QString &name : QDir(folder.path()).entryList(QDir::Files | QDir::Hidden, QDir::Name)) {
        if (Files::isRawName(name) || Files::isVideoName(name))
            job->files << folder.filePath(name);
    }

    const QString joined = record.joined;
    if (!joined.isEmpty() && QFileInfo::exists(joined)) {
        if (record.joinedComplete) {
            // Joined but not yet moved to its name: that file is the
            // recording; the segments went into it.
            for (const QString &file : std::as_const(job->files))
                job->joinedFiles << file;
            job->segments.clear();
            job->files.clear();
            return publishJoined(job, joined);
        }
        // Cut short while it was written: made again from the segments.
        QFile::remove(joined);
    }

    m_steps.push_front([this, job, named] {
        // Files the record does not name, in pairs after the recorded ones.
        QList<std::pair<QString, std::optional<double>>> raws, videos;
        for (const QString &file : std::as_const(job->files)) {
            const QString name = QFileInfo(file).fileName();
            if (named.contains(name))
                continue;
            const Probed &probed = job->probed[file];
            (Files::isVideoName(name) ? videos : raws).append({file, probed.info ? probed.info->origin : std::nullopt});
        }
        for (const OriginPair &pair : pairByOrigin(raws, videos))
            job->segments.append({pair.raw, pair.video, std::nullopt});
        planJob(job);
    });
    probeFiles(job, 0);
}

// Probes the job's files one after the other, then goes on with the next
// step.
void RecordingRecovery::probeFiles(const std::shared_ptr<Job> &job, qsizetype index)
{
    if (index == job->files.size())
        return next();
    const QString file = job->files[index];
    if (QFileInfo(file).size() == 0) {
        job->probed.insert(file, Probed{std::nullopt, true});
        return probeFiles(job, index + 1);
    }
    m_platform.probe(file, later([this, job, index, file](Result<MediaFileInfo> info) {
                         Probed probed;
                         if (info) {
                             probed.info = *info;
                         } else {
                             // The probe's own error means it found not one packet (a file
                             // cut off before its first fragment); the system's or FFmpeg's
                             // mean a file that may still hold something for other tools.
                             probed.holdsNothing = info.error().domain == QLatin1String("VeltrimRecording");
                             qCDebug(lcRecording) << "recovery: could not read" << file << info.error().message;
                         }
                         job->probed.insert(file, probed);
                         probeFiles(job, index + 1);
                     }));
}

void RecordingRecovery::planJob(const std::shared_ptr<Job> &job)
{
    const auto unjoinable = [job](const QString &file) {
        if (file.isEmpty())
            return;
        if (job->probed.value(file).holdsNothing)
            job->holdNothing << file;
        else
            job->asTheyAre << file;
    };
    QList<SegmentMedia> media;
    QStringList joinable;
    for (const Job::Segment &segment : std::as_const(job->segments)) {
        const std::optional<MediaFileInfo> video =
            segment.video.isEmpty() ? std::nullopt : job->probed.value(segment.video).info;
        const std::optional<MediaFileInfo> raw =
            segment.raw.isEmpty() ? std::nullopt : job->probed.value(segment.raw).info;
        const bool pictured = video && !video->tracksOf(MediaTrack::Kind::video).isEmpty();
        const MediaFileInfo sound = raw.value_or(MediaFileInfo{});
        const MediaTicks length = pictured ? segment.duration.value_or(playableLength(sound, *video)) : MediaTicks(0);
        if (!pictured || length <= shortestKeptSegment) {
            unjoinable(segment.raw);
            unjoinable(segment.video);
            continue;
        }
        media.append(SegmentMedia{raw ? segment.raw : QString(), segment.video, length, sound, *video});
        joinable << segment.video;
        if (raw)
            joinable << segment.raw;
        else
            unjoinable(segment.raw);
    }
    const Result<JoinPlan> plan = media.isEmpty() ? Result<JoinPlan>(recordingError(QString())) : planJoin(media);
    if (!plan) {
        for (const QString &file : std::as_const(joinable))
            unjoinable(file);
        return moveAsTheyAre(job);
    }
    const QString joined = joinedTemporaryPath(recoveredDestination(job->target, job->stem));
    if (job->folder) {
        job->folder->record.joined = joined;
        job->folder->record.joinedComplete = false;
        job->folder->save();
    }
    m_platform.join(*plan, joined, later([this, job, joined, joinable, unjoinable](Result<void> written) mutable {
        if (!written) {
            qCDebug(lcRecording) << "recovery: could not join" << written.error().message;
            QFile::remove(joined);
            for (const QString &file : std::as_const(joinable))
                unjoinable(file);
            return moveAsTheyAre(job);
        }
        if (job->folder) {
            job->folder->record.joinedComplete = true;
            job->folder->save();
        }
        job->joinedFiles = joinable;
        publishJoined(job, joined);
    }));
}

// Moves the joined file to its recovered name beside it; only then do the
// files that went into it go.
void RecordingRecovery::publishJoined(const std::shared_ptr<Job> &job, const QString &joined)
{
    const QString folder = QFileInfo(joined).absolutePath();
    const Result<QString> published = publishWithoutReplacing(
        joined, recoveredDestination(folder, job->stem),
        [this](const QString &from, const QString &to) { return m_platform.moveWithoutReplacing(from, to); });
    if (!published) {
        qCDebug(lcRecording) << "recovery: could not publish" << joined << published.error().message;
        QFile::remove(joined);
        job->asTheyAre << job->joinedFiles;
        job->joinedFiles.clear();
        return moveAsTheyAre(job);
    }
    m_outcome.recovered << *published;
    if (job->folder) {
        job->folder->record.published = *published;
        job->folder->save();
    }
    for (const QString &file : std::as_const(job->joinedFiles))
        QFile::remove(file);
    moveAsTheyAre(job);
}

void RecordingRecovery::moveAsTheyAre(const std::shared_ptr<Job> &job)
{
    for (const QString &file : std::as_const(job->holdNothing))
        QFile::remove(file);
    if (job->asTheyAre.isEmpty() || job->target.isEmpty())
        return endJob(job);
    const QStringList files = job->asTheyAre;
    const QString target = job->target;
    QPointer<QObject> receiver = m_mainThread.get();
    auto deliver = later([this, job](const QStringList &moved) {
        m_outcome.movedAsTheyAre << moved;
        endJob(job);
    });
    QThreadPool::globalInstance()->start([files, target, receiver, deliver]() mutable {
        QStringList moved;
        for (const QString &file : files) {
            const Result<QString> name =
                publishWithoutReplacing(file, QDir(target).filePath(QFileInfo(file).fileName()), moveFile);
            if (name)
                moved << *name;
            else
                qCDebug(lcRecording) << "recovery: could not move" << file << name.error().message;
        }
        if (receiver)
            QMetaObject::invokeMethod(
                receiver, [deliver, moved]() mutable { deliver(moved); }, Qt::QueuedConnection);
    });
}

void RecordingRecovery::endJob(const std::shared_ptr<Job> &job)
{
    // A folder without segment files is done with; one that still holds
    // some (no folder to recover into) stays for a later start.
    if (job->folder && !Files::holdsSegmentFiles(job->folder->path()))
        job->folder->remove();
    job->folder.reset();
    job->marks.clear();
    next();
}

// A hidden join file no record accounts for (an older version's, or one
// whose record could not be written): published when it plays, else
// removed.
void RecordingRecovery::recoverHidden(const QString &hidden)
{
    const auto inUse = [this, hidden] {
        const QString file = QFileInfo(hidden).canonicalFilePath();
        return file.isEmpty() || joinedFilesInUse().contains(file);
    };
    if (inUse())
        return next();
    m_platform.probe(
        hidden, later([this, hidden, inUse](Result<MediaFileInfo> info) {
            // Looked at again: a recording may have begun saving meanwhile.
            if (inUse())
                return next();
            const bool plays = info && !info->tracksOf(MediaTrack::Kind::video).isEmpty() && info->duration > 0;
            if (!plays) {
                QFile::remove(hidden);
                return next();
            }
            const Result<QString> published = publishWithoutReplacing(
                hidden, recoveredDestination(QFileInfo(hidden).absolutePath(), recoveredStem(madeAt(hidden))),
                [this](const QString &from, const QString &to) { return m_platform.moveWithoutReplacing(from, to); });
            if (published)
                m_outcome.recovered << *published;
            next();
        }));
}

} // namespace veltrim

#include "recording/RecordingRecovery.h"

#include "common/FileProblems.h"
#include "platform/core/FileMoves.h"
#include "recording/RecordingLog.h"
#include "recording/RecordingRules.h"
#include "recording/RecordingSegmentFiles.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <QLocale>
#include <QPointer>
#include <QThreadPool>

#include <sys/stat.h>

#include <algorithm>
#include <cmath>
#include <numeric>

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

Pairing pairByOrigin(const QList<PairingClue> &raws, const QList<PairingClue> &videos, double within, double madeWithin)
{
    // Every file with an origin is a node; a picture and a sound that could
    // belong together are linked. A group of exactly one picture and one
    // sound is a pair; a lone file stands alone; anything larger is in doubt.
    QList<PairingClue> files = raws + videos;
    const qsizetype rawCount = raws.size();
    std::vector<qsizetype> group(size_t(files.size()));
    std::iota(group.begin(), group.end(), 0);
    const auto root = [&](qsizetype i) {
        while (group[size_t(i)] != i)
            i = group[size_t(i)] = group[size_t(group[size_t(i)])];
        return i;
    };
    for (qsizetype r = 0; r < rawCount; ++r) {
        for (qsizetype v = rawCount; v < files.size(); ++v) {
            const PairingClue &raw = files[r], &video = files[v];
            if (!raw.origin || !video.origin || std::abs(*raw.origin - *video.origin) > within)
                continue;
            if (raw.made.isValid() && video.made.isValid() &&
                std::abs(raw.made.msecsTo(video.made)) > qint64(madeWithin * 1000))
                continue;
            group[size_t(root(r))] = root(v);
        }
    }
    struct Found {
        OriginPair pair;
        std::optional<double> origin;
    };
    QList<Found> found;
    QHash<qsizetype, QList<qsizetype>> members;
    for (qsizetype i = 0; i < files.size(); ++i) {
        if (files[i].origin)
            members[root(i)].append(i);
        else
            found.append({i < rawCount ? OriginPair{files[i].path, {}} : OriginPair{{}, files[i].path}, {}});
    }
    Pairing pairing;
    for (const QList<qsizetype> &group : std::as_const(members)) {
        const qsizetype pictures =
            std::count_if(group.begin(), group.end(), [&](qsizetype i) { return i >= rawCount; });
        if (group.size() > 2 || (group.size() == 2 && pictures != 1)) {
            for (const qsizetype i : group)
                pairing.uncertain << files[i].path;
            continue;
        }
        OriginPair pair;
        std::optional<double> origin;
        for (const qsizetype i : group) {
            (i < rawCount ? pair.raw : pair.video) = files[i].path;
            origin = origin ? std::min(*origin, *files[i].origin) : *files[i].origin;
        }
        found.append({pair, origin});
    }
    std::stable_sort(found.begin(), found.end(), [](const Found &a, const Found &b) {
        // Files without an origin last.
        if (a.origin.has_value() != b.origin.has_value())
            return a.origin.has_value();
        return a.origin && *a.origin < *b.origin;
    });
    for (const Found &f : std::as_const(found))
        pairing.pairs.append(f.pair);
    std::sort(pairing.uncertain.begin(), pairing.uncertain.end());
    return pairing;
}

namespace {

// When a file was made, as far as the file system tells.
QDateTime madeAt(const QString &path)
{
    const QFileInfo info(path);
    const QDateTime born = info.birthTime();
    return born.isValid() ? born : info.lastModified();
}

// The mode a recording is made with: 0666 less the umask.
mode_t recordingMode()
{
    QFile status(QStringLiteral("/proc/self/status"));
    if (status.open(QIODevice::ReadOnly)) {
        for (const QByteArray &line : status.readAll().split('\n')) {
            bool ok = false;
            const uint mask = line.startsWith("Umask:") ? line.mid(6).trimmed().toUInt(&ok, 8) : 0;
            if (ok)
                return 0666 & ~mode_t(mask);
        }
    }
    return 0644;
}

// A move into the save folder that may cross file systems: on a pool
// thread, since it may copy a whole file.
Result<void> moveFile(const QString &from, const QString &to)
{
    if (const std::optional<FileFailure> failed = FileMoves::moveWithoutReplacing(from, to))
        return Error::system(failed->error, failed->path);
    return {};
}

// Moves `files` into `target` under their own names (or the next free
// ones), all or none: when one cannot go, those moved already go back.
// Moved files get the mode of a recording. Answers their new names.
Result<QStringList> moveTogether(const QStringList &files, const QString &target)
{
    QList<std::pair<QString, QString>> moved;
    for (const QString &file : files) {
        const Result<QString> name =
            publishWithoutReplacing(file, QDir(target).filePath(QFileInfo(file).fileName()), moveFile);
        if (!name) {
            for (auto it = moved.rbegin(); it != moved.rend(); ++it) {
                if (const Result<void> back = moveFile(it->second, it->first); !back)
                    qCWarning(lcRecording)
                        << "recovery: could not move" << it->second << "back to" << it->first << back.error().message;
            }
            return name.error();
        }
        ::chmod(QFile::encodeName(*name).constData(), recordingMode());
        moved.append({file, *name});
    }
    QStringList names;
    for (const auto &[from, to] : std::as_const(moved))
        names << to;
    return names;
}

bool fullDisk(const Error &error)
{
    return FileProblems::isFullDisk(error.domain, error.code, error.message);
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
    std::vector<InUse::Mark> marks; // the loose files' and the joined file's own marks
    QString target;                 // where the recording goes
    QString stem;                   // its name before "-Recovered.mp4"
    bool failed = false;            // its saving failed, rather than the program ending
    QList<Segment> segments;
    QStringList files; // every segment file, probed before planning
    QHash<QString, Probed> probed;
    QStringList named;       // the files in its folder that its record names
    QStringList outside;     // files the record names, found outside its folder: never removed
    QString joined;          // a join the record says is complete, to be checked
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
    if (!m_outcome.recovered.isEmpty() || !m_outcome.savedAfterFailure.isEmpty())
        qCInfo(lcRecording).noquote() << "recovered:"
                                      << (m_outcome.recovered + m_outcome.savedAfterFailure).join(u", ");
    if (!m_outcome.movedAsTheyAre.isEmpty())
        qCInfo(lcRecording).noquote() << "moved as they were, not joinable:" << m_outcome.movedAsTheyAre.join(u", ");
    if (!m_outcome.waitingForSpace.isEmpty())
        qCInfo(lcRecording).noquote() << "waiting for space in:" << m_outcome.waitingForSpace.join(u", ");
    if (const auto done = m_done)
        done(m_outcome);
}

std::optional<QString> RecordingRecovery::targetFolder(const QString &recordedDestination) const
{
    const QString own = QFileInfo(recordedDestination).absolutePath();
    if (!recordedDestination.isEmpty() && QFileInfo(own).isDir())
        return own;
    if (m_saveFolder && QFileInfo(*m_saveFolder).isDir())
        return *m_saveFolder;
    return std::nullopt;
}

// A file a record names that is not in its folder: where an earlier version
// moved it as it was (the recording's folder or the save folder), if there.
QString RecordingRecovery::foundElsewhere(const QString &name, const QString &target) const
{
    QStringList folders{target};
    if (m_saveFolder)
        folders << *m_saveFolder;
    for (const QString &folder : std::as_const(folders)) {
        const QFileInfo file(QDir(folder).filePath(name));
        if (file.isFile() && !file.isSymLink())
            return file.filePath();
    }
    return {};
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
// each pair given back as a recording of its own; files that could belong
// to more than one are moved as they are, together.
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
        QList<PairingClue> raws, videos;
        for (const QString &file : std::as_const(loose->files)) {
            const Probed &probed = loose->probed[file];
            const std::optional<double> origin = probed.info ? probed.info->origin : std::nullopt;
            (Files::isVideoName(QFileInfo(file).fileName()) ? videos : raws).append({file, origin, madeAt(file)});
        }
        const Pairing pairing = pairByOrigin(raws, videos);
        QList<std::shared_ptr<Job>> jobs;
        for (const OriginPair &pair : pairing.pairs) {
            auto job = std::make_shared<Job>();
            job->segments.append({pair.raw, pair.video, std::nullopt});
            for (const QString &file : {pair.raw, pair.video}) {
                if (!file.isEmpty()) {
                    job->files << file;
                    job->probed.insert(file, loose->probed.value(file));
                }
            }
            job->stem = recoveredStem(madeAt(pair.video.isEmpty() ? pair.raw : pair.video));
            jobs.append(job);
        }
        if (!pairing.uncertain.isEmpty()) {
            auto job = std::make_shared<Job>();
            job->asTheyAre = pairing.uncertain;
            jobs.append(job);
        }
        // In reverse, so that the first job runs first.
        for (auto it = jobs.rbegin(); it != jobs.rend(); ++it) {
            m_steps.push_front([this, job = *it] {
                const std::optional<QString> target = targetFolder(QString());
                if (!target)
                    return endJob(job);
                job->target = *target;
                if (job->segments.isEmpty())
                    return moveAsTheyAre(job);
                planJob(job);
            });
        }
        // The marks go with the last job done; keep them meanwhile.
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
    job->failed = folder.failed();

    // The segments as recorded, then files the record does not name.
    QStringList recordedNames;
    for (const Files::Record::Segment &segment : record.segments) {
        Job::Segment kept{folder.filePath(segment.raw), folder.filePath(segment.video), segment.duration};
        for (QString *file : {&kept.raw, &kept.video}) {
            if (QFileInfo::exists(*file))
                continue;
            *file = foundElsewhere(QFileInfo(*file).fileName(), job->target);
            if (!file->isEmpty()) {
                job->outside << *file;
                job->files << *file;
            }
        }
        recordedNames << segment.raw << segment.video;
        for (const QString &file : {kept.raw, kept.video}) {
            if (!file.isEmpty() && !job->outside.contains(file))
                job->named << file;
        }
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
        InUse::Mark mark = InUse::Mark::take(joined);
        if (!mark.held()) {
            // Something still writes it: the recording is left for a later
            // start.
            qCDebug(lcRecording) << "recovery:" << joined << "is in use";
            return endJob(job);
        }
        job->marks.push_back(std::move(mark));
        // Joined but not yet moved to its name: that file is the recording
        // once it shows that it holds the segments. Cut short while it was
        // written: made again from them.
        if (record.joinedComplete)
            job->joined = joined;
        else
            QFile::remove(joined);
    }

    m_steps.push_front([this, job, recordedNames] {
        // Files the record does not name, in pairs after the recorded ones.
        QList<PairingClue> raws, videos;
        for (const QString &file : std::as_const(job->files)) {
            const QString name = QFileInfo(file).fileName();
            if (recordedNames.contains(name) || job->outside.contains(file))
                continue;
            const Probed &probed = job->probed[file];
            (Files::isVideoName(name) ? videos : raws)
                .append({file, probed.info ? probed.info->origin : std::nullopt, madeAt(file)});
        }
        const Pairing pairing = pairByOrigin(raws, videos);
        for (const OriginPair &pair : pairing.pairs)
            job->segments.append({pair.raw, pair.video, std::nullopt});
        job->asTheyAre << pairing.uncertain;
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
        // Sound that is there but cannot be read is never left out of a
        // joined file: the segment goes as it is, picture and sound.
        const bool soundUnread = !segment.raw.isEmpty() && !raw && !job->probed.value(segment.raw).holdsNothing;
        const bool pictured = video && !video->tracksOf(MediaTrack::Kind::video).isEmpty();
        const MediaFileInfo sound = raw.value_or(MediaFileInfo{});
        const MediaTicks length = pictured ? segment.duration.value_or(playableLength(sound, *video)) : MediaTicks(0);
        if (!pictured || soundUnread || length <= shortestKeptSegment) {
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
        joinable.clear();
    }
    if (!job->joined.isEmpty())
        return checkJoined(job, plan ? *plan : JoinPlan{}, joinable);
    if (!plan)
        return moveAsTheyAre(job);
    joinAnew(job, *plan, joinable);
}

// A join the record says is complete is published only once it shows, read
// to its end, that it holds what the segments give; else it is made again.
void RecordingRecovery::checkJoined(const std::shared_ptr<Job> &job, const JoinPlan &plan, const QStringList &joinable)
{
    const QString joined = std::exchange(job->joined, QString());
    const bool planned = !plan.video.isEmpty();
    const auto checked = later([this, job, plan, joinable, joined, planned](Result<MediaFileInfo> info) {
        const QList<MediaTrack> pictures = info ? info->tracksOf(MediaTrack::Kind::video) : QList<MediaTrack>();
        const bool holds =
            info && (planned ? holdsJoin(*info, plan) : !pictures.isEmpty() && pictures.first().duration > 0);
        if (!holds) {
            qCDebug(lcRecording) << "recovery:" << joined << "does not hold its recording; joined again";
            QFile::remove(joined);
            if (!planned)
                return moveAsTheyAre(job);
            return joinAnew(job, plan, joinable);
        }
        // The recorder joined every segment its record names, those that
        // cannot be read now too; what the record does not name goes as it
        // is.
        job->joinedFiles = joinable;
        for (const QString &file : std::as_const(job->asTheyAre)) {
            if (job->named.contains(file))
                job->joinedFiles << file;
        }
        for (const QString &file : std::as_const(job->joinedFiles))
            job->asTheyAre.removeAll(file);
        for (const QString &file : std::as_const(job->outside))
            job->joinedFiles.removeAll(file);
        // Its mark is among the job's.
        publishJoined(job, joined, InUse::Mark());
    });
    m_platform.probeWhole(joined, checked);
}

void RecordingRecovery::joinAnew(const std::shared_ptr<Job> &job, const JoinPlan &plan, const QStringList &joinable)
{
    // Nothing is moved when there is no room to join: the files stay
    // together for a later start.
    const auto failed = [this, job, joinable](const Error &error) {
        qCDebug(lcRecording) << "recovery: could not join" << error.message;
        if (fullDisk(error))
            return waitForSpace(job);
        for (const QString &file : joinable)
            job->asTheyAre << file;
        moveAsTheyAre(job);
    };
    Result<Files::JoinedFile> made = Files::createJoined(recoveredDestination(job->target, job->stem));
    if (!made)
        return failed(made.error());
    const QString joined = made->path;
    // Marked until it has its name, so that no start of another copy takes
    // it for a leftover meanwhile.
    auto mark = std::make_shared<InUse::Mark>(std::move(made->mark));
    if (job->folder) {
        job->folder->record.joined = joined;
        job->folder->record.joinedComplete = false;
        job->folder->save();
    }
    const auto answered = later([this, job, joined, joinable, failed, mark](Result<void> written) {
        if (!written) {
            QFile::remove(joined);
            return failed(written.error());
        }
        if (job->folder) {
            job->folder->record.joinedComplete = true;
            job->folder->save();
        }
        job->joinedFiles = joinable;
        for (const QString &file : std::as_const(job->outside))
            job->joinedFiles.removeAll(file);
        publishJoined(job, joined, std::move(*mark));
    });
    m_platform.join(plan, joined, answered);
}

// Moves the joined file to its recovered name beside it; the files that went
// into it go only once it is on disk there.
void RecordingRecovery::publishJoined(const std::shared_ptr<Job> &job, const QString &joined, InUse::Mark mark)
{
    const QString folder = QFileInfo(joined).absolutePath();
    const Result<QString> published = publishWithoutReplacing(
        joined, recoveredDestination(folder, job->stem),
        [this](const QString &from, const QString &to) { return m_platform.moveWithoutReplacing(from, to); });
    mark.release();
    if (!published) {
        qCDebug(lcRecording) << "recovery: could not publish" << joined << published.error().message;
        QFile::remove(joined);
        if (fullDisk(published.error()))
            return waitForSpace(job);
        job->asTheyAre << job->joinedFiles;
        job->joinedFiles.clear();
        return moveAsTheyAre(job);
    }
    (job->failed ? m_outcome.savedAfterFailure : m_outcome.recovered) << *published;
    if (job->folder) {
        job->folder->record.published = *published;
        job->folder->save();
    }
    m_platform.syncToDisk(*published, later([this, job](Result<void> synced) {
        // Not known to be on disk: the segment files stay with the record
        // that names the saved file, and a later start removes them once
        // the file is there.
        if (!synced) {
            qCWarning(lcRecording) << "recovery: could not sync to disk:" << synced.error().message;
            job->asTheyAre.clear();
            return endJob(job);
        }
        for (const QString &file : std::as_const(job->joinedFiles))
            QFile::remove(file);
        moveAsTheyAre(job);
    }));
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
    auto deliver = later([this, job](const Result<QStringList> &moved) {
        if (moved) {
            m_outcome.movedAsTheyAre << *moved;
        } else {
            qCDebug(lcRecording) << "recovery: could not move" << job->asTheyAre << moved.error().message;
            if (fullDisk(moved.error()))
                m_outcome.waitingForSpace << job->target;
        }
        endJob(job);
    });
    QThreadPool::globalInstance()->start([files, target, receiver, deliver]() mutable {
        Result<QStringList> moved = moveTogether(files, target);
        if (receiver)
            QMetaObject::invokeMethod(
                receiver, [deliver, moved]() mutable { deliver(moved); }, Qt::QueuedConnection);
    });
}

// No room for the joined file: everything stays where it is, and the user
// is told which folder needs room.
void RecordingRecovery::waitForSpace(const std::shared_ptr<Job> &job)
{
    m_outcome.waitingForSpace << job->target;
    job->asTheyAre.clear();
    job->holdNothing.clear();
    endJob(job);
}

void RecordingRecovery::endJob(const std::shared_ptr<Job> &job)
{
    // A folder without segment files is done with; one that still holds
    // some (no folder to recover into, or no room) stays for a later start.
    if (job->folder && !Files::holdsSegmentFiles(job->folder->path()))
        job->folder->remove();
    job->folder.reset();
    job->marks.clear();
    next();
}

// A hidden join file no record accounts for (an older version's, or one
// whose record could not be written): published when it plays to its end,
// else removed. One that a running copy marks is being written or published
// by it, and is left alone.
void RecordingRecovery::recoverHidden(const QString &hidden)
{
    auto mark = std::make_shared<InUse::Mark>(InUse::Mark::take(hidden));
    if (!mark->held() || joinedFilesInUse().contains(QFileInfo(hidden).canonicalFilePath()))
        return next();
    // Made a moment ago and not yet marked by its maker, or left empty: its
    // maker, if any, makes another.
    if (QFileInfo(hidden).size() == 0) {
        QFile::remove(hidden);
        return next();
    }
    m_platform.probeWhole(
        hidden, later([this, hidden, mark](Result<MediaFileInfo> info) {
            const QList<MediaTrack> pictures = info ? info->tracksOf(MediaTrack::Kind::video) : QList<MediaTrack>();
            if (pictures.isEmpty() || pictures.first().duration <= 0) {
                QFile::remove(hidden);
                return next();
            }
            const Result<QString> published = publishWithoutReplacing(
                hidden, recoveredDestination(QFileInfo(hidden).absolutePath(), recoveredStem(madeAt(hidden))),
                [this](const QString &from, const QString &to) { return m_platform.moveWithoutReplacing(from, to); });
            mark->release();
            if (!published)
                return next();
            m_outcome.recovered << *published;
            m_platform.syncToDisk(*published, later([this](Result<void>) { next(); }));
        }));
}

} // namespace veltrim

// What a recording survives: the program killed, the sound server killed, the
// recorded window destroyed, the save folder gone or read-only at saving, a
// full disk. Each ends with its message and the list of the files kept for
// recovery, and no recorded file is deleted; a recording kept on a full disk
// is given back whole by a later start, once there is room.
#include "RecordingE2e.h"

#include "common/FileProblems.h"
#include "recording/RecordingRecovery.h"
#include "recording/RecordingSegmentFiles.h"

#include <QProcess>

#include <cerrno>
#include <map>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

using namespace veltrim;
using namespace veltrim::test;

namespace {

// The faults do not depend on the picture's size: the smallest display that
// holds the moving pattern keeps each recording cheap, so a busy machine
// still runs it in real time.
constexpr QRect screen(0, 0, 640, 360);
#define ON_SMALL_DISPLAY() VELTRIM_E2E_ON_OWN_DISPLAY(QStringLiteral("--size"), QStringLiteral("640x360"))

// A failure's text: the message, then the heading and the kept files.
struct FailureReport {
    QString message;
    QStringList recovery;
};

FailureReport parse(const QString &text)
{
    QStringList lines = text.split(u'\n');
    FailureReport report{lines.takeFirst(), {}};
    if (!lines.isEmpty() && lines.takeFirst() == QStringLiteral("Recording files for recovery"))
        report.recovery = lines;
    return report;
}

// The uptime a segment file records as its time 0.
double originOf(const FileInfo &info)
{
    const auto tag = info.metadata.find(RecordingSegmentFiles::originTag);
    return tag == info.metadata.end() ? 0.0 : std::stod(tag->second);
}

// Whether this process holds the file open.
bool openHere(const QString &path)
{
    const QString file = QFileInfo(path).canonicalFilePath();
    QDirIterator it(QStringLiteral("/proc/self/fd"), QDir::Files | QDir::System);
    while (it.hasNext())
        if (QFileInfo(it.next()).symLinkTarget() == file)
            return true;
    return false;
}

// The disk running full during a recording: when, and how far each segment
// file's media reached then (seconds of the file).
struct DiskFull {
    double at = 0;
    std::map<QString, double> reached;
};

// The recording failed with `message` (the whole message, or its beginning
// when `exact` is false); every file of it is kept, listed and readable, and
// made of whole boxes (no fragment cut short). After a full disk, each file
// still plays everything it held then but the fragment being written.
void expectFailedKeepingEverything(const RecorderRun &run, const QString &message, bool exact = true,
                                   const std::optional<DiskFull> &full = std::nullopt)
{
    ASSERT_TRUE(run.outcome) << run.story().toStdString();
    ASSERT_TRUE(run.outcome->error) << "the recording did not fail";
    EXPECT_FALSE(run.outcome->file);
    EXPECT_EQ(run.completions, 1);
    EXPECT_EQ(run.recorder->phase(), DemoRecorder::Phase::idle);
    std::printf("The recording failed with:\n%s\n", qPrintable(*run.outcome->error));
    const FailureReport report = parse(*run.outcome->error);
    if (exact)
        EXPECT_EQ(report.message, message);
    else
        EXPECT_TRUE(report.message.contains(message)) << report.message.toStdString();
    // The segment's sound file and its picture, both kept.
    const bool sound = std::any_of(report.recovery.begin(), report.recovery.end(), [](const QString &path) {
        return QFileInfo(path).fileName().startsWith(RecordingSegmentFiles::rawPrefix()) &&
               !QFileInfo(path).fileName().startsWith(RecordingSegmentFiles::videoPrefix());
    });
    const bool picture = std::any_of(report.recovery.begin(), report.recovery.end(), [](const QString &path) {
        return QFileInfo(path).fileName().startsWith(RecordingSegmentFiles::videoPrefix());
    });
    EXPECT_TRUE(sound && picture) << run.outcome->error->toStdString();
    // Nothing recorded is deleted: the list is every segment file there is,
    // and each plays.
    QStringList segmentFiles;
    for (const QString &file : filesIn(run.segmentFolder())) {
        const QString name = QFileInfo(file).fileName();
        if (RecordingSegmentFiles::isRawName(name) || RecordingSegmentFiles::isVideoName(name))
            segmentFiles << file;
    }
    EXPECT_EQ(report.recovery, segmentFiles);
    // Writers still holding sound or frames complete their files a moment
    // after the failure.
    for (const QString &path : report.recovery) {
        const bool plays = waitUntil(
            [&] {
                const FileInfo info = readFile(path);
                return !info.tracks.empty() && info.tracks.front().end > 0;
            },
            10);
        EXPECT_TRUE(plays) << path.toStdString();
        // Such a writer is done once it has closed the file; a file cut back
        // after a failed write is cut right after its closing.
        EXPECT_TRUE(waitUntil([&] { return !openHere(path) && topLevelBoxes(path).whole; }, 30))
            << "a fragment is cut short in " << path.toStdString();
        if (full && full->reached.count(path)) {
            // A fragment is a quarter of a second, cut where the next frame
            // would make it longer.
            const FileInfo info = readFile(path);
            const double ends = double(info.tracks.empty() ? 0 : info.tracks.front().end) / 60000;
            std::printf("%s plays to %.2f s before the disk ran full (%.2f s before what it held then)\n",
                        qPrintable(QFileInfo(path).fileName()), full->at - originOf(info) - ends,
                        full->reached.at(path) - ends);
            EXPECT_GT(ends, full->reached.at(path) - 0.25 - 1.0 / 30) << path.toStdString();
        }
    }
}

// Runs a command; true when it ran and succeeded.
bool run(const QString &program, const QStringList &arguments)
{
    QProcess process;
    process.start(program, arguments);
    return process.waitForFinished(20000) && process.exitStatus() == QProcess::NormalExit && process.exitCode() == 0;
}

// How far the media of a file being written reaches, in seconds of the
// file (quietly: -1 while it does not open yet).
double mediaReach(const QString &path)
{
    AVFormatContext *raw = nullptr;
    if (avformat_open_input(&raw, QFile::encodeName(path).constData(), nullptr, nullptr) < 0)
        return -1;
    media::InputContext input(raw);
    media::Packet packet(av_packet_alloc());
    double reach = -1;
    while (av_read_frame(raw, packet.get()) >= 0) {
        if (packet->pts != AV_NOPTS_VALUE)
            reach = std::max(reach, double(packet->pts + packet->duration) *
                                        av_q2d(raw->streams[packet->stream_index]->time_base));
        av_packet_unref(packet.get());
    }
    return reach;
}

// Writes `path` until the file system has no room left, then gives `leave`
// bytes back. Only a small file system of the test's own is filled: never
// the machine's.
bool fillUp(const QString &path, off_t leave = 0)
{
    struct statvfs disk {};
    if (::statvfs(QFile::encodeName(QFileInfo(path).absolutePath()).constData(), &disk) != 0 ||
        double(disk.f_blocks) * double(disk.f_frsize) > 64.0 * 1024 * 1024) {
        ADD_FAILURE() << QFileInfo(path).absolutePath().toStdString() << " is not on a small disk of the test's own";
        return false;
    }
    const int fd = ::open(QFile::encodeName(path).constData(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (fd < 0)
        return false;
    const std::vector<char> block(1 << 16, 0);
    bool full = false;
    off_t total = 0;
    // Large blocks, then single pages for what is left.
    for (const size_t size : {block.size(), size_t(4096), size_t(1)}) {
        for (;;) {
            const ssize_t written = ::write(fd, block.data(), size);
            if (written < 0 && errno == EINTR)
                continue;
            if (written < 0) {
                full = errno == ENOSPC;
                break;
            }
            total += written;
        }
    }
    const bool gaveBack = ::ftruncate(fd, std::max<off_t>(total - leave, 0)) == 0;
    ::close(fd);
    return full && gaveBack;
}

// A small file system of its own at `path` (root only), gone again with
// the object.
class SmallDisk
{
public:
    SmallDisk(const QString &path, const QString &size)
        : m_path(path)
    {
        QDir().mkpath(path);
        m_mounted = ::geteuid() == 0 &&
                    run(QStringLiteral("mount"), {QStringLiteral("-t"), QStringLiteral("tmpfs"), QStringLiteral("-o"),
                                                  QStringLiteral("size=") + size, QStringLiteral("tmpfs"), path});
    }
    ~SmallDisk()
    {
        if (m_mounted)
            run(QStringLiteral("umount"), {QStringLiteral("-l"), m_path});
    }
    bool mounted() const { return m_mounted; }
    bool makeReadOnly()
    {
        return run(QStringLiteral("mount"), {QStringLiteral("-o"), QStringLiteral("remount,ro"), m_path});
    }

private:
    QString m_path;
    bool m_mounted = false;
};

// The segment files below `folder`, each with its size.
std::map<QString, qint64> segmentFilesIn(const QString &folder)
{
    std::map<QString, qint64> files;
    for (const QString &file : filesIn(folder)) {
        const QString name = QFileInfo(file).fileName();
        if (RecordingSegmentFiles::isRawName(name) || RecordingSegmentFiles::isVideoName(name))
            files[file] = QFileInfo(file).size();
    }
    return files;
}

// Waits until the writers of the recording are done with its segment files
// (writers still holding sound or frames complete them a moment after a
// failure, and a file cut short is cut back right after its closing).
bool segmentFilesClosed(const QString &folder)
{
    return waitUntil(
        [&] {
            const std::map<QString, qint64> files = segmentFilesIn(folder);
            return std::all_of(files.begin(), files.end(), [](const auto &file) {
                return !openHere(file.first) && topLevelBoxes(file.first).whole;
            });
        },
        30);
}

// The next start of the program, as far as giving back recordings goes:
// the recovery on the recorder's own back ends, into `saveFolder`.
RecordingRecovery::Outcome recoverAtStart(RecorderRun &run, const QString &saveFolder)
{
    RecordingRecovery recovery(*run.recorder->platform());
    std::optional<RecordingRecovery::Outcome> outcome;
    recovery.run(saveFolder, [&](const RecordingRecovery::Outcome &o) { outcome = o; });
    EXPECT_TRUE(waitUntil([&] { return outcome.has_value(); }, 120)) << "the recovery did not end";
    return outcome.value_or(RecordingRecovery::Outcome{});
}

// A recovered recording plays its picture (every frame shows the screen) and
// its sound (the microphone's tone) side by side, for more than a second.
void expectPictureAndSound(const QString &path)
{
    const FileInfo info = readFile(path);
    const Track *picture = firstTrack(info, AVMEDIA_TYPE_VIDEO);
    const Track *sound = firstTrack(info, AVMEDIA_TYPE_AUDIO);
    ASSERT_TRUE(picture && sound) << path.toStdString() << " lacks its picture or its sound";
    EXPECT_GT(double(picture->end) / 60000, 1.0);
    EXPECT_NEAR(double(sound->end) / 60000, double(picture->end) / 60000, 0.5);
    int frames = 0, screens = 0;
    forEachFrame(path, [&](double, const QImage &image) {
        ++frames;
        screens += squareAt(image) >= 0;
    });
    EXPECT_GT(frames, 0);
    EXPECT_EQ(screens, frames);
    const DecodedSound heard = decodeSound(path);
    ASSERT_GT(heard.samples.size(), size_t(heard.rate));
    EXPECT_GT(toneStrength(heard.samples, heard.rate, OwnPulse::microphoneFrequency, heard.samples.size() / 2,
                           size_t(heard.rate / 4)),
              0.1);
}

TEST(RecordingFaults, TheProgramKilledLeavesSegmentFilesThatPlayToWithinASecondOfTheKill)
{
    ON_SMALL_DISPLAY();
    // A microphone that delivers steadily (one that delivers seconds at a
    // time holds that much back in the server, out of the program's reach)
    // with a tone in it.
    OwnPulse pulse(OwnPulse::Microphone::steady);
    ASSERT_TRUE(pulse.ready());
    pulse.playTone(OwnPulse::microphoneFrequency, 60, QStringLiteral("veltrim_mic"));
    MovingPattern pattern(screen);
    QTemporaryDir cache;
    RecordingChild child(pulse, cache.path());
    // Four seconds into the recording, as the child tells it.
    const bool recorded =
        child.waitFor([&] { return child.startedAt && child.now - *child.startedAt >= 4.0; }, 120);
    ASSERT_TRUE(recorded) << child.said().toStdString();
    const double killedAt = child.kill();

    // The segment's two files, each playing up to less than a second before
    // the kill (uptimes: each file records the one of its time 0), in the
    // recording's folder beside its record.
    QStringList files;
    for (const QString &file : filesIn(cache.path())) {
        if (QFileInfo(file).fileName() != RecordingSegmentFiles::recordName())
            files << file;
    }
    ASSERT_EQ(files.size(), 2) << files.join(u' ').toStdString();
    QString soundFile, pictureFile;
    for (const QString &file : files)
        (QFileInfo(file).fileName().startsWith(RecordingSegmentFiles::videoPrefix()) ? pictureFile : soundFile) = file;
    ASSERT_FALSE(soundFile.isEmpty());
    ASSERT_FALSE(pictureFile.isEmpty());

    const FileInfo sound = readFile(soundFile);
    ASSERT_EQ(tracksOf(sound, AVMEDIA_TYPE_AUDIO).size(), 1u);
    const DecodedSound decoded = decodeSound(soundFile);
    const double soundEnds = originOf(sound) + double(decoded.samples.size()) / 48000;
    EXPECT_GT(soundEnds, killedAt - 1.0);
    EXPECT_LT(soundEnds, killedAt + 0.1);
    ASSERT_GT(decoded.samples.size(), 48000u);
    EXPECT_GT(
        toneStrength(decoded.samples, 48000, OwnPulse::microphoneFrequency, decoded.samples.size() - 48000, 24000), 0.1)
        << "the microphone is heard to the end";

    const FileInfo picture = readFile(pictureFile);
    ASSERT_EQ(tracksOf(picture, AVMEDIA_TYPE_VIDEO).size(), 1u);
    double lastFrame = -1;
    SquareMotion motion;
    const int frames = forEachFrame(pictureFile, [&](double t, const QImage &image) {
        lastFrame = t;
        motion.add(t, squareAt(image));
    });
    EXPECT_GT(frames, 60);
    EXPECT_EQ(motion.frames(), frames) << "every frame that plays shows the screen";
    motion.expectKeepingUp();
    EXPECT_GT(originOf(picture) + lastFrame, killedAt - 1.0);
    EXPECT_LT(originOf(picture) + lastFrame, killedAt);

    if (HasFailure())
        std::printf("The child said:\n%s\n", qPrintable(child.said()));
}

TEST(RecordingFaults, TheSoundServerGoneEndsTheRecordingKeepingItsFiles)
{
    ON_SMALL_DISPLAY();
    RecorderRun recording;
    ASSERT_TRUE(recording.pulse.ready());
    MovingPattern pattern(screen);
    ASSERT_TRUE(recording.startRecording(recording.request()));
    RecorderRun::recordFor(1.5);
    recording.pulse.kill();
    ASSERT_TRUE(recording.waitForOutcome(30));
    expectFailedKeepingEverything(recording, QStringLiteral("The sound server stopped during the recording."));
}

TEST(RecordingFaults, TheRecordedWindowDestroyedEndsTheRecordingKeepingItsFiles)
{
    ON_SMALL_DISPLAY();
    RecorderRun recording;
    ASSERT_TRUE(recording.pulse.ready());
    Client other;
    const ::Window window = other.window(QRect(20, 20, 320, 240), sceneGreen);
    recording.chosenWindow = quint32(window);
    RecordingRequest request = recording.request();
    request.windowOnly = true;
    ASSERT_TRUE(recording.startRecording(request));
    RecorderRun::recordFor(1.5);
    other.destroy(window);
    ASSERT_TRUE(recording.waitForOutcome(30));
    expectFailedKeepingEverything(recording, QStringLiteral("The recorded window was closed."));
}

TEST(RecordingFaults, ASaveFolderGoneOrReadOnlyAtSavingKeepsTheSegments)
{
    ON_SMALL_DISPLAY();
    struct Case {
        const char *name;
        std::function<bool(RecorderRun &, std::optional<SmallDisk> &)> spoil;
        const char *reason;
    };
    const bool root = ::geteuid() == 0;
    const std::vector<Case> cases{
        {"removed", [](RecorderRun &r, std::optional<SmallDisk> &) { return QDir().rmdir(r.saveFolder()); },
         "No such file or directory"},
        // Root may write into a folder whatever its mode: a file system
        // mounted read-only stops it. Anyone else: the folder's mode.
        {"read-only",
         [root](RecorderRun &r, std::optional<SmallDisk> &disk) {
             if (!root)
                 return QFile::setPermissions(r.saveFolder(), QFileDevice::ReadOwner | QFileDevice::ExeOwner);
             disk.emplace(r.saveFolder(), QStringLiteral("16m"));
             return disk->mounted() && disk->makeReadOnly();
         },
         root ? "Read-only file system" : "Permission denied"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        std::optional<SmallDisk> disk;
        RecorderRun recording;
        ASSERT_TRUE(recording.pulse.ready());
        MovingPattern pattern(screen);
        ASSERT_TRUE(recording.startRecording(recording.request()));
        RecorderRun::recordFor(1.5);
        ASSERT_TRUE(c.spoil(recording, disk));
        recording.recorder->stop(Clock::systemUptime());
        ASSERT_TRUE(recording.waitForOutcome(60));
        expectFailedKeepingEverything(recording, QString::fromLatin1(c.reason), false);
        EXPECT_FALSE(QFileInfo::exists(recording.destination()));
    }
}

TEST(RecordingFaults, AFullDiskEndsTheRecordingKeepingWhatWasRecorded)
{
    ON_SMALL_DISPLAY();
    if (::geteuid() != 0)
        GTEST_SKIP() << "a full disk needs a small file system of its own, which only root can mount here";
    // A microphone that delivers steadily (one that delivers seconds at a
    // time holds that much back in the server, out of the program's reach).
    RecorderRun recording(OwnPulse::Microphone::steady);
    ASSERT_TRUE(recording.pulse.ready());
    recording.pulse.playTone(OwnPulse::microphoneFrequency, 60, QStringLiteral("veltrim_mic"));
    // The segment files on a small disk of their own, filled up by the test
    // once both files of the segment hold whole fragments: the disk runs
    // out at a moment the test chooses, in the middle of the next fragment
    // written. (Left to the recording alone, which of
    // its writers reaches the disk first depends on the machine's load: on
    // a busy machine the sound could fill it before the encoder had put a
    // single picture on it.)
    SmallDisk disk(recording.segmentFolder(), QStringLiteral("16m"));
    ASSERT_TRUE(disk.mounted()) << "could not mount a small file system";
    MovingPattern pattern(screen);
    ASSERT_TRUE(recording.startRecording(recording.request()));
    // A fragment is a quarter of a second and written whole, the next one
    // only after it: media past half a second means the first is complete.
    const bool recorded = waitUntil(
        [&] {
            QStringList files = filesIn(recording.segmentFolder());
            files.removeIf(
                [](const QString &file) { return QFileInfo(file).fileName() == RecordingSegmentFiles::recordName(); });
            return files.size() == 2 &&
                   std::all_of(files.begin(), files.end(), [](const QString &file) { return mediaReach(file) > 0.5; });
        },
        30);
    ASSERT_TRUE(recorded) << filesIn(recording.segmentFolder()).join(u' ').toStdString();
    DiskFull full;
    for (const QString &file : filesIn(recording.segmentFolder()))
        full.reached[file] = mediaReach(file);
    const QString filler = QDir(recording.segmentFolder()).filePath(QStringLiteral("filler"));
    full.at = Clock::systemUptime();
    // A page is left, less than a fragment: the next one written is cut
    // short where the disk runs full, in the middle.
    ASSERT_TRUE(fillUp(filler, 4096));
    ASSERT_TRUE(recording.waitForOutcome(60));
    // What the recording kept is checked without the filler.
    ASSERT_TRUE(QFile::remove(filler));
    // The message says which folder has no room left.
    expectFailedKeepingEverything(
        recording,
        FileProblems::fullDiskText(QDir(recording.segmentFolder()).filePath(QStringLiteral("Veltrim/Segments"))), true,
        full);
}

// A full disk ends a recording with the disk's message and keeps its files;
// the next start, while the disk is still full, moves nothing of it (never
// the sound without its picture, nor the picture without its sound) and
// tells that it waits for room in the save folder; the start after room was
// made saves it there whole, picture and sound, as a recording whose saving
// had failed. The disk holds the cache and the save folder, and runs full
// while the recording runs; or it holds the save folder alone, runs full
// before the saving, and has room for one of the two files but not both.
TEST(RecordingFaults, AFullDiskKeepsTheRecordingWholeUntilThereIsRoom)
{
    ON_SMALL_DISPLAY();
    if (::geteuid() != 0)
        GTEST_SKIP() << "a full disk needs a small file system of its own, which only root can mount here";
    for (const bool cacheOnTheDisk : {true, false}) {
        SCOPED_TRACE(cacheOnTheDisk ? "cache and save folder on the disk" : "the save folder alone on the disk");
        RecorderRun recording(OwnPulse::Microphone::steady);
        ASSERT_TRUE(recording.pulse.ready());
        recording.pulse.playTone(OwnPulse::microphoneFrequency, 60, QStringLiteral("veltrim_mic"));
        SmallDisk disk(cacheOnTheDisk ? recording.segmentFolder() : recording.saveFolder(), QStringLiteral("16m"));
        ASSERT_TRUE(disk.mounted()) << "could not mount a small file system";
        const QString saveFolder = cacheOnTheDisk ? QDir(recording.segmentFolder()).filePath(QStringLiteral("Videos"))
                                                  : recording.saveFolder();
        ASSERT_TRUE(QDir().mkpath(saveFolder));
        const QString segments = QDir(recording.segmentFolder()).filePath(QStringLiteral("Veltrim/Segments"));
        const QString filler =
            QDir(cacheOnTheDisk ? recording.segmentFolder() : saveFolder).filePath(QStringLiteral("filler"));
        MovingPattern pattern(screen);
        RecordingRequest request = recording.request();
        request.destination = QUrl::fromLocalFile(QDir(saveFolder).filePath(QStringLiteral("Veltrim-Demo-test.mp4")));
        ASSERT_TRUE(recording.startRecording(request));
        if (cacheOnTheDisk) {
            // More than a second of both in the files, then the disk runs
            // full: the recording ends by itself.
            ASSERT_TRUE(waitUntil(
                [&] {
                    const std::map<QString, qint64> files = segmentFilesIn(segments);
                    return files.size() == 2 && std::all_of(files.begin(), files.end(), [](const auto &file) {
                               return mediaReach(file.first) > 1.2;
                           });
                },
                30));
            ASSERT_TRUE(fillUp(filler));
        } else {
            RecorderRun::recordFor(2.5);
            ASSERT_TRUE(fillUp(filler));
            recording.recorder->stop(Clock::systemUptime());
        }
        ASSERT_TRUE(recording.waitForOutcome(60));
        ASSERT_TRUE(recording.outcome->error) << "the recording did not fail";
        EXPECT_EQ(parse(*recording.outcome->error).message,
                  FileProblems::fullDiskText(cacheOnTheDisk ? segments : saveFolder));
        ASSERT_TRUE(segmentFilesClosed(segments));
        const std::map<QString, qint64> kept = segmentFilesIn(segments);
        ASSERT_EQ(kept.size(), 2u);
        if (!cacheOnTheDisk) {
            // Room for the smaller of the two files alone (the sound or the
            // picture, as the screen and the microphone gave them).
            const qint64 smaller = std::min(kept.begin()->second, kept.rbegin()->second);
            const qint64 larger = std::max(kept.begin()->second, kept.rbegin()->second);
            ASSERT_GT(larger, smaller + (1 << 14)) << "the two files must tell apart by size";
            QFile fill(filler);
            ASSERT_TRUE(fill.resize(fill.size() - smaller - (larger - smaller) / 2));
        }

        const RecordingRecovery::Outcome full = recoverAtStart(recording, saveFolder);
        EXPECT_EQ(full.waitingForSpace, QStringList{saveFolder});
        EXPECT_TRUE(full.recovered.isEmpty() && full.savedAfterFailure.isEmpty() && full.movedAsTheyAre.isEmpty())
            << (full.recovered + full.savedAfterFailure + full.movedAsTheyAre).join(u' ').toStdString();
        EXPECT_EQ(segmentFilesIn(segments), kept) << "the recording's files moved or changed";
        QStringList saved = filesIn(saveFolder);
        saved.removeAll(filler);
        EXPECT_TRUE(saved.isEmpty()) << saved.join(u' ').toStdString();

        ASSERT_TRUE(QFile::remove(filler));
        const RecordingRecovery::Outcome room = recoverAtStart(recording, saveFolder);
        const QString recovered = QDir(saveFolder).filePath(QStringLiteral("Veltrim-Demo-test-Recovered.mp4"));
        EXPECT_EQ(room.savedAfterFailure, QStringList{recovered});
        EXPECT_TRUE(room.recovered.isEmpty() && room.waitingForSpace.isEmpty() && room.movedAsTheyAre.isEmpty());
        expectPictureAndSound(recovered);
        EXPECT_TRUE(segmentFilesIn(segments).empty());
    }
}

} // namespace

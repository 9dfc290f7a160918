// What a recording survives: the program killed, the sound server killed, the
// recorded window destroyed, the save folder gone or read-only at saving, a
// full disk. Each ends with its message and the list of the files kept for
// recovery, and no recorded file is deleted.
#include "RecordingE2e.h"

#include "common/FileProblems.h"
#include "recording/RecordingSegmentFiles.h"

#include <QProcess>

#include <cerrno>
#include <csignal>
#include <map>
#include <fcntl.h>
#include <sys/stat.h>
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
        if (QFileInfo(file).fileName() != RecordingSegmentFiles::recordName())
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
// bytes back.
bool fillUp(const QString &path, off_t leave = 0)
{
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
    QProcess child;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("XDG_CACHE_HOME"), cache.path());
    child.setProcessEnvironment(env);
    child.start(QStringLiteral(VELTRIM_RECORDING_CHILD), {pulse.server(), QStringLiteral("veltrim_mic.monitor")});
    ASSERT_TRUE(child.waitForStarted(10000));

    std::optional<double> startedAt;
    double lastNow = 0;
    QByteArray pending, said;
    const auto readLines = [&] {
        const QByteArray more = child.readAllStandardOutput();
        said += more;
        pending += more;
        for (int end; (end = pending.indexOf('\n')) >= 0; pending.remove(0, end + 1)) {
            const QList<QByteArray> words = pending.left(end).split(' ');
            if (words[0] == "recording" && words.size() == 2)
                startedAt = words[1].toDouble();
            else if (words[0] == "now" && words.size() == 2)
                lastNow = words[1].toDouble();
            else if (words[0] == "failed")
                ADD_FAILURE() << pending.left(end).toStdString();
        }
    };
    // Four seconds into the recording, as the child tells it.
    const bool recorded = waitUntil(
        [&] {
            child.waitForReadyRead(50);
            readLines();
            return startedAt && lastNow - *startedAt >= 4.0;
        },
        120);
    ASSERT_TRUE(recorded) << said.toStdString() << child.readAllStandardError().toStdString();
    const double killedAt = Clock::systemUptime();
    ::kill(pid_t(child.processId()), SIGKILL);
    ASSERT_TRUE(child.waitForFinished(10000));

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
        std::printf("The child said:\n%s\n", said.right(2000).constData());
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

} // namespace

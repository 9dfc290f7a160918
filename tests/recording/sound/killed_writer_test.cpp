// Segment files after the program writing them is killed: both play, up to
// less than a second before the kill.
#include "MediaTestSupport.h"
#include "OwnPulse.h"

#include <QProcess>
#include <QTemporaryDir>

#include <csignal>

using namespace veltrim;
using namespace veltrim::test;

TEST(SegmentFiles, SigkillLeavesSoundAndVideoFilesThatPlayToWithinOneSecond)
{
    // A microphone that delivers steadily: one that delivers seconds at a
    // time holds its sound back that long, in the server, out of reach.
    OwnPulse pulse(OwnPulse::Microphone::steady);
    ASSERT_TRUE(pulse.ready());
    pulse.playTone(OwnPulse::microphoneFrequency, 30, QStringLiteral("veltrim_mic"));
    QTemporaryDir folder;
    QProcess child;
    child.start(QStringLiteral(VELTRIM_KILL_CHILD),
                {pulse.server(), folder.path(), QStringLiteral("veltrim_mic.monitor")});
    ASSERT_TRUE(child.waitForStarted(10000));

    QString soundFile, videoFile;
    double soundOrigin = 0, videoOrigin = 0, lastNow = 0, videoTaken = 0;
    bool haveOrigins = false;
    QByteArray pending, said;
    const auto readLines = [&] {
        const QByteArray more = child.readAllStandardOutput();
        said += more;
        pending += more;
        for (int end; (end = pending.indexOf('\n')) >= 0; pending.remove(0, end + 1)) {
            const QList<QByteArray> words = pending.left(end).split(' ');
            if (words[0] == "files" && words.size() == 3) {
                soundFile = QString::fromLocal8Bit(words[1]);
                videoFile = QString::fromLocal8Bit(words[2]);
            } else if (words[0] == "origins" && words.size() == 3) {
                soundOrigin = words[1].toDouble();
                videoOrigin = words[2].toDouble();
                haveOrigins = true;
            } else if (words[0] == "now" && words.size() == 2) {
                lastNow = words[1].toDouble();
            } else if (words[0] == "video" && words.size() == 2) {
                videoTaken = words[1].toDouble();
            } else if (words[0] == "failed") {
                ADD_FAILURE() << pending.left(end).toStdString();
            }
        }
    };
    // Four seconds into the recording and into the picture, as the child
    // itself tells it (by then the sound writer knows how promptly the
    // microphone delivers).
    const bool recorded = waitUntil(
        [&] {
            child.waitForReadyRead(50);
            readLines();
            return haveOrigins && lastNow - soundOrigin >= 4.0 && videoTaken >= 4.0;
        },
        120);
    ASSERT_TRUE(recorded) << child.readAllStandardError().toStdString();
    ::kill(pid_t(child.processId()), SIGKILL);
    ASSERT_TRUE(child.waitForFinished(10000));
    readLines();

    // The kill came after the last time the child told; files of 1 s less
    // than that still count as playing to within a second of it. The
    // picture is measured against the frames the encoder had taken.
    const FileInfo sound = readFile(soundFile);
    ASSERT_EQ(sound.tracks.size(), 1u);
    const double soundSeconds = double(sound.tracks[0].end) / 60000;
    EXPECT_GT(soundSeconds, lastNow - soundOrigin - 1.0);
    EXPECT_LT(soundSeconds, lastNow - soundOrigin + 0.5);
    const DecodedSound decoded = decodeSound(soundFile);
    EXPECT_GT(double(decoded.samples.size()) / 48000, lastNow - soundOrigin - 1.0);
    // The microphone's tone is there up to the end of the file.
    const size_t lastSecond = decoded.samples.size() - 48000;
    EXPECT_GT(toneStrength(decoded.samples, 48000, OwnPulse::microphoneFrequency, lastSecond, 24000), 0.1);

    const FileInfo video = readFile(videoFile);
    ASSERT_EQ(video.tracks.size(), 1u);
    const double videoSeconds = double(video.tracks[0].end) / 60000;
    EXPECT_GT(videoSeconds, videoTaken - 1.0);
    EXPECT_LT(videoSeconds, videoTaken + 0.5);
    const std::vector<DecodedFrame> frames = decodeVideo(videoFile);
    ASSERT_FALSE(frames.empty());
    EXPECT_GT(frames.back().time, videoTaken - 1.0);

    if (HasFailure()) {
        std::printf("The child said:\n%s\nand wrote to stderr:\n%s\n", said.right(2000).constData(),
                    child.readAllStandardError().right(4000).constData());
    }
}

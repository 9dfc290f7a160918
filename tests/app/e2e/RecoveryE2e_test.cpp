// A recording whose program was killed (kill -9, as a crash or a logout that
// takes the display away ends it) is given back at the next start: the
// program joins what plays of its files, saves it in the save folder as
// "<name>-Recovered.mp4" and says so once on the settings window with "Show
// in Folder"; what earlier runs left of exports and saves goes, what another
// running copy uses stays.
#include "../../e2e/OwnDisplay.h"
#include "../../recording/media/MediaTestSupport.h"
#include "../../recording/sound/OwnPulse.h"
#include "XScreen.h"

#include "app/AppDelegate.h"
#include "common/AppLanguage.h"
#include "common/SettingsKeys.h"
#include "platform/core/Clock.h"
#include "platform/core/InUse.h"
#include "platform/core/Paths.h"
#include "platform/core/UserDefaults.h"
#include "platform/media/FFmpeg.h"
#include "recording/RecordingResultSheet.h"
#include "recording/RecordingSegmentFiles.h"
#include "settings/SettingsWindow.h"

#include "WaitFor.h"

#include <QDir>
#include <QDirIterator>
#include <QFileInfo>
#include <QProcess>
#include <QPushButton>
#include <QTemporaryDir>
#include <QUuid>
#include <gtest/gtest.h>

#include <csignal>

using namespace veltrim;
using namespace veltrim::e2e;
using veltrim::test::OwnPulse;
using veltrim::test::waitFor;

namespace {

QString uuid()
{
    return QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper();
}

void write(const QString &path, const QByteArray &bytes)
{
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(bytes);
}

// The recording helper program (the recorder on the real back ends),
// recording the screen with the test's microphone into the save folder until
// it is killed; answers once its first segment has begun.
bool recordInAnotherProcess(QProcess &child, const OwnPulse &pulse, const QString &saveFolder)
{
    child.start(QStringLiteral(VELTRIM_RECORDING_CHILD),
                {pulse.server(), QStringLiteral("veltrim_mic.monitor"), saveFolder});
    if (!child.waitForStarted(10000))
        return false;
    bool recording = false;
    QByteArray said;
    veltrim::test::waitUntil(
        [&] {
            child.waitForReadyRead(50);
            said += child.readAllStandardOutput();
            if (said.contains("failed"))
                ADD_FAILURE() << said.toStdString();
            recording = said.contains("recording ");
            return recording || child.state() == QProcess::NotRunning;
        },
        120);
    return recording;
}

// How many packets of its first track a file being written holds so far
// (quietly: a file being written may not open yet).
int packetsIn(const QString &path)
{
    AVFormatContext *raw = nullptr;
    if (avformat_open_input(&raw, QFile::encodeName(path).constData(), nullptr, nullptr) < 0)
        return 0;
    media::InputContext input(raw);
    media::Packet packet(av_packet_alloc());
    int count = 0;
    while (av_read_frame(raw, packet.get()) >= 0) {
        count += packet->stream_index == 0;
        av_packet_unref(packet.get());
    }
    return count;
}

double originOf(const veltrim::test::FileInfo &info)
{
    const auto tag = info.metadata.find(RecordingSegmentFiles::originTag);
    return tag == info.metadata.end() ? 0.0 : std::stod(tag->second);
}

// What a folder holds, but for the locks that mark what is in use.
QStringList entriesIn(const QString &folder)
{
    QStringList entries = QDir(folder).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden, QDir::Name);
    entries.removeIf(InUse::isLockFileName);
    return entries;
}

} // namespace

TEST(RecoveryE2e, AKilledRecordingIsGivenBackAtTheNextStart)
{
    VELTRIM_E2E_ON_OWN_DISPLAY(QStringLiteral("--sound"));
    XScreen x;
    ASSERT_EQ(x.error(), QString());
    TestWindow backdrop(QRect(QPoint(0, 0), x.size()), QColor(0, 128, 128), QStringLiteral("backdrop"));
    QString error;
    ASSERT_TRUE(backdrop.start(&error)) << error.toStdString();
    // A microphone that delivers steadily, playing a tone.
    OwnPulse pulse(OwnPulse::Microphone::steady);
    ASSERT_TRUE(pulse.ready());
    pulse.playTone(OwnPulse::microphoneFrequency, 120, QStringLiteral("veltrim_mic"));

    QTemporaryDir saves;
    UserDefaults::standard().set(SettingsKeys::recordingDirectory.key(), saves.path());
    // What earlier runs left: an export's and a render's folders, a
    // temporary copy where older versions kept it, and half a join file of
    // a save cut short; and a render folder another running copy uses.
    const QString cache = Paths::cacheDir();
    const QString render = QDir(cache).filePath(QStringLiteral("Veltrim-Render-") + uuid());
    const QString exported = QDir(cache).filePath(QStringLiteral("Veltrim-Edit-") + uuid());
    const QString older = QDir(cache).filePath(QStringLiteral("Veltrim/Veltrim-Edit-") + uuid() + ".mp4");
    const QString used = QDir(cache).filePath(QStringLiteral("Veltrim-Render-") + uuid());
    for (const QString &folder : {render, exported, used, QFileInfo(older).absolutePath()})
        ASSERT_TRUE(QDir().mkpath(folder));
    write(QDir(render).filePath(QStringLiteral("render.mp4")), QByteArray(1 << 20, 'r'));
    write(older, "old copy");
    const InUse::Mark otherCopy = InUse::Mark::take(used);
    ASSERT_TRUE(otherCopy.held());
    const QString halfJoined = QDir(saves.path()).filePath(QStringLiteral(".Veltrim-") + uuid() + ".mp4");
    write(halfJoined, QByteArray(4096, '\0'));

    // Recording, killed once its picture holds a couple of seconds (on a
    // busy machine the encoder runs behind the sound).
    QProcess child;
    ASSERT_TRUE(recordInAnotherProcess(child, pulse, saves.path())) << child.readAllStandardError().toStdString();
    const QString segments = QDir(cache).filePath(QStringLiteral("Segments"));
    const auto segmentFile = [&](bool picture) {
        QDirIterator it(segments, {picture ? QStringLiteral("Veltrim-Video-*") : QStringLiteral("Veltrim-????????" "-*")},
                        QDir::Files, QDirIterator::Subdirectories);
        return it.hasNext() ? it.next() : QString();
    };
    ASSERT_TRUE(veltrim::test::waitUntil(
        [&] { return packetsIn(segmentFile(true)) >= 60 && packetsIn(segmentFile(false)) >= 60; }, 120));
    const double killedAt = Clock::systemUptime();
    ::kill(pid_t(child.processId()), SIGKILL);
    ASSERT_TRUE(child.waitForFinished(10000));
    ASSERT_EQ(entriesIn(segments).size(), 1) << "one recording's folder is left";

    // What plays of the two segment files, on the sound's timeline (each
    // file records the uptime of its time 0).
    const QString soundFile = segmentFile(false), pictureFile = segmentFile(true);
    const double soundOrigin = originOf(veltrim::test::readFile(soundFile));
    const veltrim::test::DecodedSound leftSound = veltrim::test::decodeSound(soundFile);
    const double soundLeft = leftSound.start + double(leftSound.samples.size()) / leftSound.rate;
    double lastFrame = 0;
    veltrim::test::forEachFrame(pictureFile, [&](double t, const QImage &) { lastFrame = std::max(lastFrame, t); });
    const double pictureLeft = originOf(veltrim::test::readFile(pictureFile)) - soundOrigin + lastFrame + 1.0 / 30;
    const double plays = pictureLeft;
    std::printf("killed %.3f s into the recording; its files play %.3f s of picture and %.3f s of sound\n",
                killedAt - soundOrigin, pictureLeft, soundLeft);

    // The next start.
    AppDelegate app;
    app.applicationDidFinishLaunching();
    QWidget *window = app.settings().window()->settingsWindow;
    ASSERT_TRUE(waitFor([&] { return window && window->isVisible(); }, 10000));
    ASSERT_TRUE(waitFor([&] { return app.recording().resultSheet() != nullptr; }, 60000)) << "nothing was told";
    RecordingResultSheet *sheet = app.recording().resultSheet();
    EXPECT_EQ(sheet->message(), AppLanguage::text("Recording recovered"));
    const QString recovered = QDir(saves.path()).filePath(QStringLiteral("Veltrim-Demo-killed-Recovered.mp4"));
    EXPECT_EQ(sheet->informativeText(),
              AppLanguage::text("Veltrim ended before this recording was saved. It is saved now:") + u'\n' + recovered);
    ASSERT_EQ(sheet->buttons().size(), 2);
    EXPECT_EQ(sheet->buttons()[1]->text(), AppLanguage::text("Show in Folder"));
    QTest::qWait(500);
    saveArtifact(x.grab(QRect(window->mapToGlobal(QPoint(0, 0)), window->size())).image,
                 QStringLiteral("recovery-sheet"));

    // The recording: what plays of its picture, with the sound its file
    // holds; every frame shows the screen and the microphone is heard to the
    // end.
    EXPECT_EQ(entriesIn(saves.path()), QStringList{QFileInfo(recovered).fileName()})
        << "the half join file is gone, the recording is there";
    const veltrim::test::FileInfo info = veltrim::test::readFile(recovered);
    const veltrim::test::Track *picture = veltrim::test::firstTrack(info, AVMEDIA_TYPE_VIDEO);
    const veltrim::test::Track *sound = veltrim::test::firstTrack(info, AVMEDIA_TYPE_AUDIO);
    ASSERT_TRUE(picture && sound);
    // Within a frame of the picture or a packet of the sound.
    EXPECT_NEAR(double(picture->end) / 60000, plays, 0.05);
    EXPECT_NEAR(double(sound->end) / 60000, std::min(soundLeft, plays), 0.05);
    int frames = 0, teal = 0;
    veltrim::test::forEachFrame(recovered, [&](double, const QImage &image) {
        ++frames;
        const QColor c = image.pixelColor(image.width() / 4, image.height() / 4);
        if (std::abs(c.red()) + std::abs(c.green() - 128) + std::abs(c.blue() - 128) < 60)
            ++teal;
    });
    EXPECT_GT(frames, 0);
    EXPECT_EQ(teal, frames);
    const veltrim::test::DecodedSound heard = veltrim::test::decodeSound(recovered);
    ASSERT_GT(heard.samples.size(), size_t(heard.rate));
    EXPECT_GT(veltrim::test::toneStrength(heard.samples, heard.rate, OwnPulse::microphoneFrequency,
                                          heard.samples.size() - size_t(heard.rate), size_t(heard.rate / 2)),
              0.1);

    // The segment files are gone; so is what the earlier runs left, but not
    // what another copy uses.
    EXPECT_TRUE(entriesIn(segments).isEmpty()) << entriesIn(segments).join(u' ').toStdString();
    EXPECT_TRUE(waitFor([&] { return !QFileInfo::exists(render) && !QFileInfo::exists(older); }, 10000));
    EXPECT_FALSE(QFileInfo::exists(exported));
    EXPECT_TRUE(QFileInfo::exists(used));

    sheet->buttons()[0]->click();
    EXPECT_TRUE(waitFor([&] { return app.recording().resultSheet() == nullptr; }, 5000));
    app.applicationWillTerminate();
}

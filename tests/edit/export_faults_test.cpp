// The whole export as the editor runs it (a job rendering on its worker
// thread, then the guarded publishing), and what bad input and faults do:
// the right message, nothing partial at the destination, no render folder
// left, the source never touched.
#include "EditTestSupport.h"
#include "TestMedia.h"
#include "TestSupport.h"

#include "edit/RecordingEditExporter.h"
#include "edit/RecordingEditOutput.h"
#include "edit/RecordingEditReaders.h"
#include "edit/RecordingMediaInput.h"
#include "platform/core/InUse.h"

#include <QCoreApplication>
#include <QCryptographicHash>
#include <QDirIterator>
#include <QElapsedTimer>
#include <QFile>
#include <QRandomGenerator>

#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <thread>

using namespace veltrim;

namespace {

// What a folder holds, hidden entries too, but for the lock that keeps the
// folder's makers and sweeps apart (InUse).
QStringList entriesIn(const QString &folder)
{
    QStringList entries = QDir(folder).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden);
    entries.removeIf(InUse::isLockFileName);
    return entries;
}

QByteArray digest(const QString &path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return {};
    QCryptographicHash hash(QCryptographicHash::Sha256);
    hash.addData(&file);
    return hash.result();
}

class ExportFaultsTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(dir.isValid());
        renderParent = dir.filePath(QStringLiteral("cache"));
        ASSERT_TRUE(QDir().mkpath(renderParent));
        source = dir.filePath(QStringLiteral("Recording.mp4"));
        test::TestMovie movie;
        movie.sounds = {test::TestSound{0, 3, 48000, 2, {1.0}}};
        test::writeMovie(source, movie);
        sourceDigest = digest(source);
        temporary = dir.filePath(QStringLiteral("Veltrim-Edit.mp4"));
    }
    void TearDown() override
    {
        EXPECT_TRUE(RecordingEditExporter::waitForStoppedRenders(30000));
        QStringList left;
        QDirIterator it(dir.path(), {RecordingEditExporter::renderFolderPrefix() + u'*'}, QDir::AllEntries,
                        QDirIterator::Subdirectories);
        while (it.hasNext())
            left.append(it.next());
        EXPECT_TRUE(left.isEmpty()) << left.join(u' ').toStdString();
    }

    // Runs a real export job to its end; the failure, if any.
    std::optional<EditError> runJob(const QString &from, const QList<RecordingEdit> &edits, bool cancelAtOnce = false)
    {
        RecordingEditExportJob::Environment environment = RecordingEditExportJob::rendering(from, 3, edits);
        environment.renderParent = renderParent;
        RecordingEditExportJob job(temporary, environment);
        bool done = false;
        std::optional<EditError> failure;
        job.finished = [&] { done = true; };
        job.failed = [&](const EditError &error) { done = true, failure = error; };
        job.start();
        if (cancelAtOnce)
            job.cancel();
        // A cap, not a measurement: the render of 3 s of 160 x 96 takes well
        // under a second.
        QElapsedTimer waited;
        waited.start();
        while (!done && waited.elapsed() < 120000)
            QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 100);
        EXPECT_TRUE(done);
        return failure;
    }

    QTemporaryDir dir;
    QString renderParent, source, temporary;
    QByteArray sourceDigest;
};

} // namespace

TEST_F(ExportFaultsTest, AnExportIsRenderedAndPublished)
{
    const QString destination = dir.filePath(QStringLiteral("Recording-edited.mp4"));
    const RecordingEditOutput output(destination, {source});
    const std::optional<EditError> failure = runJob(source, {RecordingEdit::cut({0.5, 1.5})});
    ASSERT_FALSE(failure) << failure->localizedDescription().toStdString();
    output.publish(temporary);
    const test::ReadMovie read = test::readMovie(destination);
    EXPECT_NEAR(read.videoDuration, 2, 0.001);
    ASSERT_FALSE(read.pictures.isEmpty());
    EXPECT_EQ(test::readIndex(read.pictures[15]), 45);
    EXPECT_EQ(test::clickTimes(read.sound, read.sampleRate).size(), 0) << "the click lay in the cut";
    EXPECT_EQ(digest(source), sourceDigest);
}

TEST_F(ExportFaultsTest, ACancelledExportLeavesNothing)
{
    const std::optional<EditError> failure = runJob(source, {}, true);
    ASSERT_TRUE(failure);
    EXPECT_TRUE(RecordingEditExporter::isCancellation(*failure));
    EXPECT_FALSE(QFileInfo::exists(temporary));
    EXPECT_EQ(digest(source), sourceDigest);
}

// Sources that are cut short or damaged fail with a message, before or
// while rendering, and nothing is left.
TEST_F(ExportFaultsTest, DamagedSourcesFailCleanly)
{
    const QString notAMovie = QStringLiteral("This file is not a movie that Veltrim can open.");
    QFile whole(source);
    ASSERT_TRUE(whole.open(QIODevice::ReadOnly));
    const QByteArray bytes = whole.readAll();
    whole.close();

    // Damaged sample data inside an intact index: the decoder meets it.
    QByteArray scrambled = bytes;
    const qsizetype media = scrambled.indexOf("mdat") + 4;
    QRandomGenerator random(7);
    for (qsizetype i = media + 2000; i < media + 12000 && i < scrambled.size(); ++i)
        scrambled[i] = char(random.generate());

    struct Case {
        const char *name;
        QByteArray content;
    };
    const Case cases[] = {
        {"cut short", bytes.left(bytes.size() / 2)},
        {"a header only", bytes.left(64)},
        {"scrambled samples", scrambled},
    };
    for (const Case &c : cases) {
        const QString damaged = dir.filePath(QStringLiteral("damaged.mp4"));
        QFile file(damaged);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
        file.write(c.content);
        file.close();
        const QByteArray before = digest(damaged);
        const std::optional<EditError> failure = runJob(damaged, {RecordingEdit::cut({0.2, 0.4})});
        ASSERT_TRUE(failure) << c.name;
        EXPECT_FALSE(RecordingEditExporter::isCancellation(*failure)) << c.name;
        EXPECT_TRUE(failure->domain() == u"FFmpeg" || failure->localizedDescription() == notAMovie)
            << c.name << ": " << failure->localizedDescription().toStdString();
        EXPECT_FALSE(QFileInfo::exists(temporary)) << c.name;
        EXPECT_EQ(digest(damaged), before) << c.name;
    }
}

// The source vanishes, or is cut short, after the export has loaded it.
TEST_F(ExportFaultsTest, ASourceThatVanishesOrChangesDuringTheExportFails)
{
    // The index at the front, so that the file still opens when cut short.
    test::TestMovie movie;
    movie.sounds = {test::TestSound{}};
    movie.faststart = true;
    ASSERT_TRUE(QFile::remove(source));
    test::writeMovie(source, movie);
    const QString render = dir.filePath(QStringLiteral("render.mp4"));
    const auto session = RecordingEditExporter::makeSession(source, 3, {});

    const QString moved = dir.filePath(QStringLiteral("moved.mp4"));
    ASSERT_TRUE(QFile::rename(source, moved));
    RecordingEditRenderControl control;
    try {
        session->exportTo(render, control);
        ADD_FAILURE() << "rendered a vanished source";
    } catch (const EditError &error) {
        EXPECT_EQ(error.localizedDescription(), QStringLiteral("This file is not a movie that Veltrim can open."));
    }
    QFile::remove(render);

    // Back, but cut short: the index promises samples that are not there.
    ASSERT_TRUE(QFile::rename(moved, source));
    ASSERT_TRUE(QFile::resize(source, QFileInfo(source).size() / 2));
    try {
        session->exportTo(render, control);
        ADD_FAILURE() << "rendered a source cut short";
    } catch (const EditError &error) {
        EXPECT_FALSE(RecordingEditExporter::isCancellation(error));
        EXPECT_TRUE(error.localizedDescription().startsWith(QStringLiteral("\u201CRecording.mp4\u201D")))
            << error.localizedDescription().toStdString();
    }
}

// A full disk under the render folder or under the destination: the
// system's message, nothing partial left.
TEST_F(ExportFaultsTest, AFullDiskFailsWithTheSystemsMessage)
{
    const QString full = dir.filePath(QStringLiteral("full"));
    test::SmallDisk disk(full);
    if (!disk.mounted())
        GTEST_SKIP() << disk.why();

    // A picture that does not compress renders into more than the disk holds.
    test::TestMovie noisy;
    noisy.size = {320, 180};
    noisy.seconds = 2;
    noisy.paint = [](QImage &image, int index) {
        QRandomGenerator random{quint32(index)};
        for (int y = 0; y < image.height(); ++y) {
            auto *line = reinterpret_cast<QRgb *>(image.scanLine(y));
            for (int x = 0; x < image.width(); ++x)
                line[x] = random.generate() | 0xff000000u;
        }
    };
    const QString noise = dir.filePath(QStringLiteral("Noise.mp4"));
    test::writeMovie(noise, noisy);
    const QByteArray before = digest(noise);

    renderParent = full;
    std::optional<EditError> failure = runJob(noise, {});
    ASSERT_TRUE(failure);
    EXPECT_EQ(failure->code(), ENOSPC) << failure->localizedDescription().toStdString();
    EXPECT_EQ(failure->domain(), QStringLiteral("POSIX"));
    EXPECT_TRUE(entriesIn(full).isEmpty()) << entriesIn(full).join(u' ').toStdString();
    EXPECT_FALSE(QFileInfo::exists(temporary));
    EXPECT_EQ(digest(noise), before);

    // Rendered elsewhere, then published onto the full disk.
    renderParent = dir.filePath(QStringLiteral("cache"));
    failure = runJob(noise, {});
    ASSERT_FALSE(failure) << failure->localizedDescription().toStdString();
    const QString destination = full + QStringLiteral("/Noise-edited.mp4");
    const RecordingEditOutput output(destination, {noise});
    try {
        output.publish(temporary);
        ADD_FAILURE() << "published onto a full disk";
    } catch (const EditError &error) {
        EXPECT_EQ(error.code(), ENOSPC) << error.localizedDescription().toStdString();
    }
    EXPECT_TRUE(entriesIn(full).isEmpty()) << entriesIn(full).join(u' ').toStdString();
}

// Cancelling stops a render on its way; FFmpeg's own reads and writes ask
// the same stop (its interrupt callback) and give up at once.
TEST_F(ExportFaultsTest, CancellingStopsARenderOnItsWay)
{
    test::TestMovie movie;
    movie.size = {320, 180};
    movie.seconds = 10;
    movie.sounds = {test::TestSound{0, 10}};
    const QString longer = dir.filePath(QStringLiteral("Longer.mp4"));
    test::writeMovie(longer, movie);
    const auto session = RecordingEditExporter::makeSession(longer, 10, {});
    const QString render = dir.filePath(QStringLiteral("render.mp4"));

    RecordingEditRenderControl control;
    std::atomic<bool> ended{false};
    std::optional<EditError> failure;
    std::thread rendering([&] {
        try {
            session->exportTo(render, control);
        } catch (const EditError &error) {
            failure = error;
        }
        ended = true;
    });
    while (control.progress.load() == 0 && !ended.load())
        std::this_thread::yield();
    control.cancelled = true;
    rendering.join();
    ASSERT_TRUE(failure) << "the render finished before it was cancelled";
    EXPECT_TRUE(RecordingEditExporter::isCancellation(*failure)) << failure->localizedDescription().toStdString();
    EXPECT_LT(control.fraction(), 0.9);

    std::atomic<bool> stopped{true};
    render::Stop stop;
    stop.cancelled = &stopped;
    // Without the stop the file opens; with it, FFmpeg's reading gives up.
    const AVIOInterruptCB interrupt{&render::Stop::interrupted, &stop};
    EXPECT_THROW(openRecordingMedia(longer, &interrupt), EditError);
    try {
        render::VideoReader(longer, 0, 0, 1, stop);
        ADD_FAILURE() << "read while stopped";
    } catch (const EditError &error) {
        EXPECT_TRUE(RecordingEditExporter::isCancellation(error)) << error.localizedDescription().toStdString();
    }
}

// The editor with the libmpv player on a video whose frames show their own
// number: the frame on screen at rest is the one the export shows at the
// editor's position, and a mark set while a frame is on screen, after a
// seek between two frames or after pausing playback, lies at that frame's
// start, so the cut begins or ends exactly there.
#include "EditorFakes.h"
#include "MediaFixtures.h"
#include "OpenEditor.h"
#include "WaitFor.h"

#include "editor/MpvEditPlayer.h"

#include <QApplication>
#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QScreen>

#include <cmath>

using namespace veltrim;
using namespace veltrim::test;

namespace {

// Waits long enough for mpv on a busy machine.
constexpr int patience = 20000;

// The editor over `recording` with the libmpv player, shown.
std::unique_ptr<RecordingEditor> openWithMpv(const QString &recording)
{
    auto platform = std::make_shared<FakeEditorPlatform>();
    platform->screen = QApplication::primaryScreen()->availableGeometry().size();
    auto opened = openEditor(recording, [platform] {
        return RecordingEditor::Services{std::make_unique<MpvEditPlayer>(), platform, {}};
    });
    if (!opened) {
        ADD_FAILURE() << opened.error().message.toStdString();
        return nullptr;
    }
    (*opened)->show();
    EXPECT_TRUE(waitFor([&] { return std::isfinite((*opened)->player()->currentTime()); }, patience));
    return std::move(*opened);
}

// The number of the frame the preview shows, once the X server shows the
// same one twice in a row a little apart.
int frameOnScreen(RecordingEditPreview &preview)
{
    const RecordingRect video = preview.videoRect();
    const QPoint origin = preview.mapToGlobal(QPoint(0, 0));
    const auto grab = [&] {
        return frameNumberIn(preview.screen()
                                 ->grabWindow(0, origin.x() + int(video.x), origin.y() + int(video.y), int(video.width),
                                              int(video.height))
                                 .toImage());
    };
    int seen = grab();
    for (int settled = 0; settled < 3;) {
        QDeadlineTimer pause(60);
        while (!pause.hasExpired())
            QApplication::processEvents(QEventLoop::AllEvents, 10);
        const int now = grab();
        settled = now == seen ? settled + 1 : 0;
        seen = now;
    }
    return seen;
}

void seekAndWait(RecordingEditor &editor, double to)
{
    editor.seekPlayback(to, false);
    ASSERT_TRUE(waitFor([&] { return !editor.seekTarget; }, patience)) << "the seek to " << to << " did not end";
}

} // namespace

TEST(EditorFrames, MarksSetOnTheFrameOnScreenCutAtThatFrame)
{
    const std::unique_ptr<RecordingEditor> opened =
        openWithMpv(frameNumberClip(QStringLiteral("frame-numbers.mp4"), 4));
    ASSERT_TRUE(opened);
    RecordingEditor &editor = *opened;
    RecordingEditPreview &preview = *editor.preview;

    // Seeks between frames and onto them: the frame on screen is the one
    // that covers the time asked (the export's), and the position read back
    // is that frame's start.
    const struct {
        double to;
        int frame;
    } seeks[] = {{1.01, 30}, {1.0333, 30}, {1.05, 31}, {2.0, 60}, {0.99, 29}};
    for (const auto &s : seeks) {
        seekAndWait(editor, s.to);
        EXPECT_EQ(frameOnScreen(preview), s.frame) << "after a seek to " << s.to;
        EXPECT_NEAR(editor.currentPosition(), s.frame / 30.0, 1e-5) << "after a seek to " << s.to;
    }

    // The start mark on a frame reached by a seek between frames.
    seekAndWait(editor, 1.01);
    const int first = frameOnScreen(preview);
    editor.markStart();
    ASSERT_TRUE(editor.startMark);
    EXPECT_NEAR(*editor.startMark, first / 30.0, 1e-5);

    // The end mark on the frame on screen after playing and pausing.
    seekAndWait(editor, 2.2);
    editor.togglePlayback();
    QDeadlineTimer playing(450);
    while (!playing.hasExpired())
        QApplication::processEvents(QEventLoop::AllEvents, 10);
    editor.togglePlayback();
    ASSERT_TRUE(waitFor([&] { return editor.player()->isPaused(); }, patience));
    const int last = frameOnScreen(preview);
    ASSERT_GT(last, 66) << "playback moved on";
    editor.markEnd();
    ASSERT_TRUE(editor.endMark);
    EXPECT_NEAR(*editor.endMark, last / 30.0, 1e-5);

    // Cut: the frames from the first marked one up to the one before the
    // last are gone; at the join the last marked frame shows.
    editor.addCut();
    ASSERT_EQ(editor.edits.size(), 1);
    editor.togglePlayback();
    const double join = first / 30.0;
    seekAndWait(editor, join);
    EXPECT_EQ(frameOnScreen(preview), last);
    seekAndWait(editor, join - 0.001);
    EXPECT_EQ(frameOnScreen(preview), first - 1);
    const QList<RecordingEditRange> kept = RecordingEditPlan::keptRanges(editor.duration, editor.edits);
    ASSERT_EQ(kept.size(), 2);
    EXPECT_EQ(recordingMediaTime(kept[0].end), recordingMediaTime(first / 30.0));
    EXPECT_EQ(recordingMediaTime(kept[1].start), recordingMediaTime(last / 30.0));

    editor.savedEdits = editor.edits;
    editor.window()->close();
    waitFor([] { return false; }, 100);
}

// Two recordings joined by FFmpeg's concat demuxer: the picture starts 21 ms
// after the sound, and rounding to 1/60000 s once put the end of that
// stretch without picture after the first frame, so the preview was black
// on opening. The first frame shows from 0.
TEST(EditorFrames, AJoinedRecordingShowsItsFirstFrameOnOpening)
{
    const QString part = colourClip(QStringLiteral("joined-part.mp4"), 2);
    const QString list = QDir(scratchDir()).filePath(QStringLiteral("joined.txt"));
    QFile listing(list);
    ASSERT_TRUE(listing.open(QIODevice::WriteOnly));
    listing.write(QStringLiteral("file '%1'\nfile '%1'\n").arg(part).toUtf8());
    listing.close();
    const QString joined =
        makeMedia(QStringLiteral("joined.mp4"),
                  {QStringLiteral("-f"), QStringLiteral("concat"), QStringLiteral("-safe"), QStringLiteral("0"),
                   QStringLiteral("-i"), list, QStringLiteral("-c"), QStringLiteral("copy")});
    const std::unique_ptr<RecordingEditor> opened = openWithMpv(joined);
    ASSERT_TRUE(opened);
    RecordingEditor &editor = *opened;
    EXPECT_GT(editor.media.tracks.video.available.duration, 0);
    EXPECT_EQ(editor.media.tracks.video.available.start, 0) << "the picture covers the start";
    RecordingEditPreview &preview = *editor.preview;
    const QPoint centre = preview.mapToGlobal(QPoint(preview.width() / 2, preview.height() / 2));
    QColor shown;
    EXPECT_TRUE(waitFor(
        [&] {
            shown = preview.screen()->grabWindow(0, centre.x(), centre.y(), 1, 1).toImage().pixelColor(0, 0);
            return shown.red() > 200 && shown.green() < 60 && shown.blue() < 60;
        },
        5000))
        << "the preview shows " << shown.name().toStdString() << " on opening, not the first frame (red)";
    editor.window()->close();
    waitFor([] { return false; }, 100);
}

// Pictures of the editor on the X display with the real player, in English
// and German: a selected text overlay over a mask, and a mask being drawn.
// Kept in VELTRIM_ARTIFACTS (default: artifacts/ in the source tree) to be
// looked at; the test checks what can be checked on them.
#include "EditorFakes.h"
#include "MediaFixtures.h"
#include "OpenEditor.h"

#include "editor/MpvEditPlayer.h"
#include "platform/core/UserDefaults.h"

#include <QApplication>
#include <QDeadlineTimer>
#include <QDir>
#include <QScreen>

#include <cmath>

using namespace veltrim;
using namespace veltrim::test;

namespace {

template <class Condition>
bool waitFor(Condition done, int ms = 20000)
{
    QDeadlineTimer deadline(ms);
    while (!done() && !deadline.hasExpired())
        QApplication::processEvents(QEventLoop::AllEvents, 10);
    return done();
}

void settle(int turns)
{
    for (int i = 0; i < turns; ++i)
        QApplication::processEvents(QEventLoop::AllEvents, 20);
}

QString artifacts()
{
    const QString folder = qEnvironmentVariableIsEmpty("VELTRIM_ARTIFACTS")
                               ? QStringLiteral(VELTRIM_SOURCE_DIR "/artifacts")
                               : qEnvironmentVariable("VELTRIM_ARTIFACTS");
    QDir().mkpath(folder);
    return folder;
}

// What the screen shows of a widget, as the X server has it.
QImage onScreen(QWidget *widget)
{
    const QPoint origin = widget->mapToGlobal(QPoint(0, 0));
    return widget->screen()->grabWindow(0, origin.x(), origin.y(), widget->width(), widget->height()).toImage();
}

bool near(const QColor &a, const QColor &b, int tolerance = 40)
{
    return std::abs(a.red() - b.red()) < tolerance && std::abs(a.green() - b.green()) < tolerance &&
           std::abs(a.blue() - b.blue()) < tolerance;
}

} // namespace

TEST(EditorScreenshots, SelectedOverlayAndMaskBeingDrawn)
{
    // Seconds: red, lime, blue, yellow, magenta, cyan.
    const QString clip = colourClip(QStringLiteral("shots.mp4"), 6);
    for (const QString code : {QStringLiteral("en"), QStringLiteral("de")}) {
        UserDefaults::standard().set(QStringLiteral("appLanguage"), code);
        auto platform = std::make_shared<FakeEditorPlatform>();
        platform->screen = QApplication::primaryScreen()->availableGeometry().size();
        auto opened = openEditor(clip, [platform] {
            return RecordingEditor::Services{std::make_unique<MpvEditPlayer>(), platform, {}};
        });
        ASSERT_TRUE(opened) << opened.error().message.toStdString();
        RecordingEditor &editor = **opened;
        editor.show();
        RecordingEditPreview &preview = *editor.preview;
        ASSERT_TRUE(waitFor([&] { return std::isfinite(editor.player()->currentTime()); }));

        // A mask over the lower left for seconds 1–4, and a text overlay over
        // the same seconds, selected, shown paused on second 2.5 (blue).
        bool seeked = false;
        editor.player()->seek(1, [&](bool) { seeked = true; });
        ASSERT_TRUE(waitFor([&] { return seeked; }));
        settle(5);
        editor.markStart();
        editor.endMark = 4.0;
        editor.updateSelection();
        editor.toggleMask();
        editor.placeMask({0.05, 0.45, 0.3, 0.3});
        ASSERT_EQ(editor.edits.size(), 1);
        editor.addText();
        platform->answerText(code == u"de" ? QStringLiteral("Willkommen bei Veltrim")
                                           : QStringLiteral("Welcome to Veltrim"));
        ASSERT_EQ(editor.edits.size(), 2);
        editor.seekPlayback(2.5, false);
        ASSERT_TRUE(waitFor([&] { return !editor.seekTarget; }));
        settle(20);
        ASSERT_TRUE(preview.selectedPlacement()) << "the overlay's handles show";

        // The picture of second 2.5 (blue) fills the video rect; the mask is
        // black over it. Grabbed once the X server shows both.
        const RecordingRect video = preview.videoRect();
        const QPoint free =
            QPointF(video.x + video.width * 0.8, preview.height() - (video.y + video.height * 0.8)).toPoint();
        const QPoint masked =
            QPointF(video.x + video.width * 0.2, preview.height() - (video.y + video.height * 0.6)).toPoint();
        QImage picture;
        EXPECT_TRUE(waitFor([&] {
            picture = onScreen(&preview);
            return near(picture.pixelColor(free), Qt::blue) && near(picture.pixelColor(masked), Qt::black, 12);
        })) << picture.pixelColor(free).name().toStdString()
            << " " << picture.pixelColor(masked).name().toStdString();
        const QImage overlay = onScreen(editor.window());
        overlay.save(QDir(artifacts()).filePath(QStringLiteral("editor-overlay-%1.png").arg(code)));
        EXPECT_TRUE(editor.window()->windowTitle().startsWith(code == u"de" ? QStringLiteral("Video-Editor")
                                                                            : QStringLiteral("Video Editor")));

        // Drawing a second mask, the rectangle half-way through its drag.
        editor.toggleMask();
        preview.pressAt({video.x + video.width * 0.55, video.y + video.height * 0.55});
        preview.dragTo({video.x + video.width * 0.9, video.y + video.height * 0.9});
        EXPECT_FALSE(preview.selectedPlacement()) << "no handles while drawing";
        // The rectangle being drawn darkens the blue under it.
        const QPoint inside =
            QPointF(video.x + video.width * 0.7, preview.height() - (video.y + video.height * 0.7)).toPoint();
        EXPECT_TRUE(waitFor([&] {
            const QColor c = onScreen(&preview).pixelColor(inside);
            return c.blue() > 60 && c.blue() < 160 && c.red() < 30 && c.green() < 30;
        }));
        const QImage drawing = onScreen(editor.window());
        drawing.save(QDir(artifacts()).filePath(QStringLiteral("editor-mask-%1.png").arg(code)));

        editor.stopDrawing();
        editor.savedEdits = editor.edits;
        editor.window()->close();
        settle(5);
    }
    UserDefaults::standard().remove(QStringLiteral("appLanguage"));
}

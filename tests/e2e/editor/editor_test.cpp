// The recording editor from end to end, with its real player, dialogs and
// exporter, on an X display and a sound server of its own, driven by XTest:
// open a recording, cut a range, add a text overlay and a mask, save the
// project, close, open the project again (the same edits), export, and look
// at the edited copy: its length, the overlay's pixels and the masked black
// area on known frames.
#include "OwnDisplay.h"
#include "XScreen.h"
#include "../../editor/OpenEditor.h"

#include "edit/RecordingEditExporter.h"
#include "editor/RecordingEditor.h"
#include "editor/RecordingMediaFacts.h"
#include "platform/core/UserDefaults.h"

#include "TestSupport.h"

#include <QApplication>
#include <QDeadlineTimer>
#include <QDialog>
#include <QDialogButtonBox>
#include <QDir>
#include <QFile>
#include <QFileDialog>
#include <QLabel>
#include <QPainter>
#include <QPlainTextEdit>
#include <QProcess>
#include <QPushButton>
#include <QTemporaryDir>

#include <X11/keysym.h>

#include <cmath>
#include <functional>

using namespace veltrim;
using namespace veltrim::e2e;

namespace {

// The recording: six seconds of 640 × 360 at 30 frames a second, one colour
// a second, over a 440 Hz tone.
const char *const colourNames[] = {"red", "lime", "blue", "yellow", "magenta", "cyan"};
const QColor colours[] = {Qt::red, QColor(0, 255, 0), Qt::blue, Qt::yellow, Qt::magenta, Qt::cyan};
constexpr int recordingSeconds = 6;
const QSize recordingSize(640, 360);

bool ffmpeg(const QStringList &arguments, QString *output = nullptr)
{
    QProcess process;
    process.setProcessChannelMode(QProcess::MergedChannels);
    process.start(QStringLiteral("ffmpeg"),
                  QStringList{QStringLiteral("-v"), QStringLiteral("error"), QStringLiteral("-y")} + arguments);
    const bool done = process.waitForFinished(120000) && process.exitCode() == 0;
    if (output)
        *output = QString::fromUtf8(process.readAll());
    return done;
}

bool makeRecording(const QString &path)
{
    QString filter;
    for (int i = 0; i < recordingSeconds; ++i)
        filter += QStringLiteral("color=c=%1:s=640x360:r=30:d=1[c%2];").arg(QLatin1String(colourNames[i])).arg(i);
    for (int i = 0; i < recordingSeconds; ++i)
        filter += QStringLiteral("[c%1]").arg(i);
    filter += QStringLiteral("concat=n=%1:v=1:a=0[v]").arg(recordingSeconds);
    return ffmpeg({QStringLiteral("-f"),
                   QStringLiteral("lavfi"),
                   QStringLiteral("-i"),
                   QStringLiteral("sine=f=440:r=48000:d=%1").arg(recordingSeconds),
                   QStringLiteral("-filter_complex"),
                   filter,
                   QStringLiteral("-map"),
                   QStringLiteral("[v]"),
                   QStringLiteral("-map"),
                   QStringLiteral("0:a"),
                   QStringLiteral("-c:v"),
                   QStringLiteral("libx264"),
                   QStringLiteral("-preset"),
                   QStringLiteral("ultrafast"),
                   QStringLiteral("-pix_fmt"),
                   QStringLiteral("yuv420p"),
                   QStringLiteral("-g"),
                   QStringLiteral("15"),
                   QStringLiteral("-c:a"),
                   QStringLiteral("aac"),
                   path});
}

// The frame of a movie shown at `seconds`.
QImage frameAt(const QString &movie, double seconds, const QString &folder)
{
    const QString png = QDir(folder).filePath(QStringLiteral("frame-%1.png").arg(seconds));
    QString output;
    if (!ffmpeg({QStringLiteral("-ss"), QString::number(seconds, 'f', 3), QStringLiteral("-i"), movie,
                 QStringLiteral("-frames:v"), QStringLiteral("1"), png},
                &output)) {
        ADD_FAILURE() << "no frame at " << seconds << ": " << output.toStdString();
        return {};
    }
    return QImage(png).convertToFormat(QImage::Format_RGB32);
}

// Runs Qt's events until `done` holds or `ms` pass.
bool waitFor(const std::function<bool()> &done, int ms = 20000)
{
    QDeadlineTimer deadline(ms);
    while (!done() && !deadline.hasExpired())
        QApplication::processEvents(QEventLoop::AllEvents, 10);
    return done();
}

void settle()
{
    for (int i = 0; i < 5; ++i)
        QApplication::processEvents(QEventLoop::AllEvents, 10);
}

void clickAt(XScreen &x, QPoint global)
{
    x.moveTo(global);
    x.click(1);
    settle();
}

void clickOn(XScreen &x, QWidget *widget)
{
    ASSERT_TRUE(widget && widget->isVisible() && widget->isEnabled());
    clickAt(x, widget->mapToGlobal(widget->rect().center()));
}

// Clicks a widget and waits for what the click does: Qt reads the X
// server's events on its own time.
void clickFor(XScreen &x, QWidget *widget, const std::function<bool()> &done, const char *what)
{
    clickOn(x, widget);
    ASSERT_TRUE(waitFor(done)) << what;
}

// Clicks the playback slider where it shows edited time `seconds`: on the
// first pixel at or after that time, since a click lands on the start of
// the frame under it and a pixel just before would be the frame before.
void clickTimeline(XScreen &x, RecordingEditor &editor, double seconds)
{
    const auto axis = editor.timeline->axis(editor.timeline);
    ASSERT_TRUE(axis);
    const int at = int(std::ceil(axis->x + seconds * axis->width / editor.timeline->maximum()));
    clickAt(x, editor.timeline->mapToGlobal(QPoint(at, editor.timeline->height() / 2)));
    ASSERT_TRUE(waitFor([&] { return std::abs(editor.currentPosition() - seconds) < 0.02; }))
        << "the slider did not go to " << seconds << " (it is at " << editor.currentPosition() << ")";
}

// A point of the picture in the preview: fractions of its width and of its
// height from the top.
QPoint onPicture(RecordingEditor &editor, double across, double down)
{
    const RecordingRect video = editor.preview->videoRect();
    const QRectF shown = video.toQtRect(editor.preview->height());
    return editor.preview->mapToGlobal(QPoint(int(std::lround(shown.x() + across * shown.width())),
                                              int(std::lround(shown.y() + down * shown.height()))));
}

// The visible dialog, if one is open.
QDialog *openDialog()
{
    for (QWidget *top : QApplication::topLevelWidgets()) {
        if (auto *dialog = qobject_cast<QDialog *>(top); dialog && dialog->isVisible())
            return dialog;
    }
    return nullptr;
}

// Accepts the file chooser with the name it proposes.
void acceptChooser(XScreen &x)
{
    ASSERT_TRUE(waitFor([] { return qobject_cast<QFileDialog *>(openDialog()) != nullptr; })) << "no chooser";
    auto *chooser = qobject_cast<QFileDialog *>(openDialog());
    auto *buttons = chooser->findChild<QDialogButtonBox *>();
    ASSERT_TRUE(buttons);
    QPushButton *save = buttons->button(QDialogButtonBox::Save);
    ASSERT_TRUE(waitFor([save] { return save && save->isEnabled(); }));
    clickOn(x, save);
    ASSERT_TRUE(waitFor([] { return openDialog() == nullptr; })) << "the chooser stayed open";
}

// Mean difference per channel of two pictures over an area.
double meanDifference(const QImage &a, const QImage &b, const QRect &area)
{
    double sum = 0;
    int count = 0;
    for (int y = area.top(); y <= area.bottom(); ++y) {
        for (int x = area.left(); x <= area.right(); ++x) {
            const QRgb p = a.pixel(x, y), q = b.pixel(x, y);
            sum += std::abs(qRed(p) - qRed(q)) + std::abs(qGreen(p) - qGreen(q)) + std::abs(qBlue(p) - qBlue(q));
            ++count;
        }
    }
    return count ? sum / (3.0 * count) : 0;
}

// The brightest channel over an area.
int brightest(const QImage &image, const QRect &area)
{
    int most = 0;
    for (int y = area.top(); y <= area.bottom(); ++y) {
        for (int x = area.left(); x <= area.right(); ++x) {
            const QRgb p = image.pixel(x, y);
            most = std::max({most, qRed(p), qGreen(p), qBlue(p)});
        }
    }
    return most;
}

// The editor as the program holds it: opened from a file, shown, forgotten
// once it has closed.
struct Editing {
    std::unique_ptr<RecordingEditor> editor;
    bool closed = false;

    explicit Editing(const QString &path)
    {
        auto opened = test::openEditor(path);
        if (!opened) {
            ADD_FAILURE() << "could not open " << path.toStdString() << ": " << opened.error().message.toStdString();
            return;
        }
        editor = std::move(*opened);
        editor->closed = [this] { closed = true; };
        editor->show();
    }
};

} // namespace

TEST(EditorEndToEnd, EditSaveReopenAndExport)
{
    VELTRIM_E2E_ON_OWN_DISPLAY(QStringLiteral("--sound"));
    XScreen x;
    ASSERT_TRUE(x.error().isEmpty()) << x.error().toStdString();
    UserDefaults::standard().set(QStringLiteral("appLanguage"), QStringLiteral("en"));
    // The desktop's opener of folders (the reveal's way without a file
    // manager on the bus) writes down what it opens.
    const test::TestOpener opener(test::TestOpener::Answer::opens);
    qputenv("PATH", QFile::encodeName(opener.folder()) + ':' + qgetenv("PATH"));

    QTemporaryDir folder;
    ASSERT_TRUE(folder.isValid());
    const QString recording = folder.filePath(QStringLiteral("demo.mp4"));
    ASSERT_TRUE(makeRecording(recording));

    // ----- Edit: cut the second second, a text overlay over source 3–5 s,
    // a mask over the whole recording.
    QList<RecordingEdit> made;
    {
        Editing editing(recording);
        ASSERT_TRUE(editing.editor);
        RecordingEditor &editor = *editing.editor;
        ASSERT_TRUE(waitFor([&] {
            return editor.window()->isVisible() && std::isfinite(editor.player()->currentTime());
        })) << "the recording did not load";

        clickTimeline(x, editor, 1.0);
        clickFor(
            x, editor.markStartButton, [&] { return editor.startMark.has_value(); }, "no start mark");
        clickTimeline(x, editor, 2.0);
        clickFor(
            x, editor.markEndButton, [&] { return editor.endMark.has_value(); }, "no end mark");
        clickFor(
            x, editor.cutButton, [&] { return editor.edits.size() == 1; }, "no cut");
        EXPECT_NEAR(editor.playback.duration, 5, 0.02);

        // Edited 2–4 s is source 3–5 s.
        clickTimeline(x, editor, 2.0);
        clickFor(
            x, editor.markStartButton, [&] { return std::abs(*editor.startMark - 3) < 0.02; }, "no start mark");
        clickTimeline(x, editor, 4.0);
        clickFor(
            x, editor.markEndButton, [&] { return std::abs(*editor.endMark - 5) < 0.02; }, "no end mark");
        clickFor(
            x, editor.textButton, [] { return openDialog() != nullptr; }, "no text question");
        QDialog *question = openDialog();
        auto *field = question->findChild<QPlainTextEdit *>();
        ASSERT_TRUE(field);
        ASSERT_TRUE(waitFor([field] { return field->hasFocus(); }));
        x.moveTo(field->mapToGlobal(field->rect().center()));
        x.type(QStringLiteral("Hello"));
        ASSERT_TRUE(waitFor([field] { return field->toPlainText() == QStringLiteral("Hello"); }))
            << field->toPlainText().toStdString();
        QPushButton *add = nullptr;
        for (QPushButton *button : question->findChildren<QPushButton *>()) {
            if (button->text() == QStringLiteral("Add text"))
                add = button;
        }
        clickFor(
            x, add, [&] { return editor.edits.size() == 2; }, "no text overlay");

        // The mask over everything: drawn after "Select all" on the picture's
        // upper left.
        clickFor(
            x, editor.selectAllButton, [&] { return !editor.startMark && !editor.endMark; }, "marks kept");
        clickFor(
            x, editor.maskButton, [&] { return editor.preview->drawing(); }, "not drawing");
        x.moveTo(onPicture(editor, 0.1, 0.1));
        settle();
        x.press(1);
        for (int step = 1; step <= 10; ++step) {
            x.moveTo(onPicture(editor, 0.1 + 0.03 * step, 0.1 + 0.03 * step));
            settle();
        }
        x.release(1);
        ASSERT_TRUE(waitFor([&] { return editor.edits.size() == 3; })) << "no mask";
        settle();
        saveArtifact(x.grab(QRect(editor.window()->mapToGlobal(QPoint(0, 0)), editor.window()->size())).image,
                     QStringLiteral("editor-end-to-end"));

        // Saved as the proposed "demo" beside the recording.
        clickOn(x, editor.projectButton);
        acceptChooser(x);
        ASSERT_TRUE(waitFor([&] { return editor.projectFile.has_value(); }));
        EXPECT_EQ(editor.status->text(), QStringLiteral("Project saved \u00B7 demo.veltrim-project"));
        EXPECT_FALSE(editor.window()->isWindowModified());
        made = editor.edits;

        // Ctrl+W closes at once: nothing is unsaved.
        editor.window()->activateWindow();
        x.moveTo(editor.window()->mapToGlobal(QPoint(20, 20)));
        ASSERT_TRUE(waitFor([&] { return editor.window()->isActiveWindow(); }));
        x.key(XK_w, true);
        ASSERT_TRUE(waitFor([&] { return editing.closed; })) << "Ctrl+W did not close the editor";
        EXPECT_FALSE(editor.window()->isVisible());
    }

    // ----- The project again: the same edits.
    const QString project = folder.filePath(QStringLiteral("demo.veltrim-project"));
    Editing editing(project);
    ASSERT_TRUE(editing.editor);
    RecordingEditor &editor = *editing.editor;
    ASSERT_EQ(editor.edits.size(), made.size());
    EXPECT_EQ(editor.edits[0], made[0]) << "the cut";
    EXPECT_EQ(editor.edits[2], made[2]) << "the mask";
    const RecordingOverlay text = editor.edits[1].overlayValue();
    EXPECT_EQ(text.content, made[1].overlayValue().content);
    EXPECT_EQ(text.range, made[1].overlayValue().range);
    EXPECT_EQ(text.graphic.rect, made[1].overlayValue().graphic.rect);
    EXPECT_FALSE(editor.window()->isWindowModified());
    ASSERT_TRUE(waitFor([&] { return std::isfinite(editor.player()->currentTime()); }));

    // ----- Export, as proposed: "demo-edited.mp4" beside the recording.
    clickOn(x, editor.exportButton);
    acceptChooser(x);
    ASSERT_TRUE(editor.exportTask);
    ASSERT_TRUE(waitFor([&] { return !editor.exportTask; }, 60000)) << "the export did not end";
    const QString exported = folder.filePath(QStringLiteral("demo-edited.mp4"));
    ASSERT_EQ(editor.status->text(), QStringLiteral("Saved: demo-edited.mp4"));
    ASSERT_TRUE(waitFor([&] { return !opener.asked().isEmpty(); }, 10000)) << "the copy was not shown";
    EXPECT_EQ(opener.asked(), QStringList{folder.path()});

    // ----- The edited copy.
    const RecordingMediaFacts facts = probeRecording(exported);
    EXPECT_NEAR(facts.duration, 5, 0.05);
    EXPECT_EQ(facts.displaySize, QSizeF(recordingSize));
    const RecordingRect whole{0, 0, double(recordingSize.width()), double(recordingSize.height())};
    const QRect masked = RecordingRect{editor.edits[2].maskValue().rect.x * whole.width,
                                       editor.edits[2].maskValue().rect.y * whole.height,
                                       editor.edits[2].maskValue().rect.width * whole.width,
                                       editor.edits[2].maskValue().rect.height * whole.height}
                             .toQtRect(whole.height)
                             .toAlignedRect();
    const QRect badge = text.graphic.frame(whole).toQtRect(whole.height).toAlignedRect();
    ASSERT_GT(masked.width(), 50);
    ASSERT_FALSE(masked.intersects(badge));
    // Edited time, source second shown there, whether the badge shows.
    const struct {
        double edited;
        int second;
        bool badge;
    } frames[] = {{0.5, 0, false}, {1.5, 2, false}, {2.5, 3, true}, {3.5, 4, true}, {4.5, 5, false}};
    for (const auto &f : frames) {
        const QImage frame = frameAt(exported, f.edited, folder.path());
        ASSERT_EQ(frame.size(), recordingSize) << f.edited;
        QImage expected(recordingSize, QImage::Format_RGB32);
        expected.fill(colours[f.second]);
        // Around the mask and the badge, the source's own colour.
        EXPECT_LT(meanDifference(frame, expected, QRect(masked.right() + 8, masked.top(), 40, masked.height())), 6)
            << f.edited;
        // The mask: black to its edges.
        EXPECT_LT(brightest(frame, masked.adjusted(1, 1, -1, -1)), 24) << f.edited;
        // The badge: the text's picture over the colour, where it shows.
        if (f.badge) {
            QPainter painter(&expected);
            painter.setRenderHint(QPainter::SmoothPixmapTransform);
            painter.drawImage(text.graphic.frame(whole).toQtRect(whole.height), *text.graphic.image);
        }
        EXPECT_LT(meanDifference(frame, expected, badge), 12) << f.edited;
        if (f.badge)
            saveArtifact(frame, QStringLiteral("editor-end-to-end-export-%1s").arg(f.edited));
    }
    EXPECT_TRUE(RecordingEditExporter::waitForStoppedRenders(30000));
}

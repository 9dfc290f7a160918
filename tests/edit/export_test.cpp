#include "EditTestSupport.h"
#include "TestMedia.h"

#include "edit/RecordingEditExportSession.h"
#include "edit/RecordingEditFramePainter.h"
#include "edit/RecordingEditMedia.h"

#include <QFile>

#include <cmath>
#include <functional>

using namespace veltrim;

namespace {

const QString keepSome = QStringLiteral("Keep at least part of the recording.");

// Exports `edits` of `source` into `output` through a session.
void exportMovie(const QString &source, double duration, const QList<RecordingEdit> &edits, const QString &output)
{
    const auto session = RecordingEditExporter::makeSession(source, duration, edits);
    RecordingEditRenderControl control;
    session->exportTo(output, control);
    EXPECT_EQ(control.progress.load(), 1000000);
}

QString failure(const std::function<void()> &run)
{
    try {
        run();
    } catch (const EditError &error) {
        return error.localizedDescription();
    }
    return {};
}

RecordingBitmap solid(QSize size, QColor color)
{
    QImage image(size, QImage::Format_ARGB32_Premultiplied);
    image.fill(color);
    return std::make_shared<const QImage>(image);
}

RecordingEdit overlay(RecordingEditRange range, RecordingBitmap bitmap, RecordingRect rect, double opacity = 1)
{
    return RecordingEdit::overlay({range, {std::move(bitmap), rect, opacity}, RecordingOverlay::Content::text("x")});
}

bool isRed(QRgb c)
{
    return qRed(c) > 180 && qGreen(c) < 80 && qBlue(c) < 80;
}
bool isBlack(QRgb c)
{
    return qRed(c) < 40 && qGreen(c) < 40 && qBlue(c) < 40;
}

// Where a source instant lands on the edited timeline, if it is kept.
std::optional<double> editedTime(double source, const QList<RecordingEditRange> &kept)
{
    double sum = 0;
    for (const RecordingEditRange &k : kept) {
        if (source >= k.start && source < k.end)
            return sum + source - k.start;
        sum += k.end - k.start;
    }
    return std::nullopt;
}

// The source instant shown at an edited instant.
double sourceTime(double edited, const QList<RecordingEditRange> &kept)
{
    double sum = 0;
    for (const RecordingEditRange &k : kept) {
        if (edited < sum + (k.end - k.start))
            return k.start + edited - sum;
        sum += k.end - k.start;
    }
    return kept.last().end;
}

class ExportTest : public ::testing::Test
{
protected:
    void SetUp() override { ASSERT_TRUE(dir.isValid()); }
    QString path(const QString &name) const { return dir.filePath(name); }

    QTemporaryDir dir;
};

} // namespace

// Three cuts between and inside frames: the output shows exactly the kept
// source frames for exactly their kept time, and the sound of two tracks
// (one resampled from 44.1 kHz) stays on the frames it belongs to.
TEST_F(ExportTest, CutsKeepTheSourceFramesAndTheSoundInStep)
{
    test::TestMovie movie;
    movie.seconds = 4;
    movie.sounds = {test::TestSound{0, 4, 48000, 2, {0.2, 1.2, 2.0, 3.0, 3.6}},
                    test::TestSound{0, 4, 44100, 1, {0.35, 2.2, 3.45}}};
    const QString source = path(QStringLiteral("source.mp4"));
    test::writeMovie(source, movie);

    const QList<RecordingEdit> edits{RecordingEdit::cut({2.6, 3.3}), RecordingEdit::cut({0.41, 0.9}),
                                     RecordingEdit::cut({1.5, 1.817})};
    const QList<RecordingEditRange> kept = RecordingEditPlan::keptRanges(4, edits);
    const QString output = path(QStringLiteral("edited.mp4"));
    exportMovie(source, 4, edits, output);
    const test::ReadMovie read = test::readMovie(output);

    // Every frame of every kept range, from the one showing at its start,
    // at its own time: nothing re-timed to a constant rate.
    QList<double> times;
    QList<int> indices;
    double sum = 0;
    for (const RecordingEditRange &k : kept) {
        const int first = int(std::floor(k.start * 30 + 1e-9));
        times.append(sum);
        indices.append(first);
        for (int f = first + 1; f / 30.0 < k.end - 1e-9; ++f) {
            times.append(sum + f / 30.0 - k.start);
            indices.append(f);
        }
        sum += k.end - k.start;
    }
    ASSERT_EQ(read.times.size(), times.size());
    for (int i = 0; i < times.size(); ++i) {
        EXPECT_NEAR(read.times[i], times[i], 1.0 / 60000) << "frame " << i;
        EXPECT_EQ(test::readIndex(read.pictures[i]), indices[i]) << "frame " << i;
    }
    EXPECT_NEAR(read.videoDuration, 2.493, 1.0 / 60000);
    EXPECT_NEAR(read.audioDuration, 2.493, 0.001);
    EXPECT_EQ(read.audioStreams, 1);
    EXPECT_EQ(read.size, QSize(160, 96));

    // The clicks of both tracks in kept parts, where they belong.
    QList<double> expected;
    for (double click : {0.2, 0.35, 1.2, 2.0, 2.2, 3.0, 3.45, 3.6}) {
        if (const auto at = editedTime(click, kept))
            expected.append(*at);
    }
    std::sort(expected.begin(), expected.end());
    const QList<double> heard = test::clickTimes(read.sound, read.sampleRate);
    ASSERT_EQ(heard.size(), expected.size())
        << ::testing::PrintToString(std::vector<double>(heard.begin(), heard.end())) << " vs "
        << ::testing::PrintToString(std::vector<double>(expected.begin(), expected.end()));
    for (int i = 0; i < heard.size(); ++i) {
        EXPECT_NEAR(heard[i], expected[i], 0.001) << "click " << i;
        // The frame on screen at the click is the source frame of that
        // instant, within one frame.
        const int shown =
            int(std::upper_bound(read.times.begin(), read.times.end(), heard[i]) - read.times.begin()) - 1;
        ASSERT_GE(shown, 0);
        const int frame = int(std::floor(sourceTime(heard[i], kept) * 30 + 1e-9));
        EXPECT_LE(std::abs(test::readIndex(read.pictures[shown]) - frame), 1) << "click " << i;
    }
}

// Overlays and masks on the edited timeline: shown on the frames whose time
// lies from the start of a piece up to (not including) its end, on both
// sides of a cut, masks over overlays, the picture below untouched. The
// copy of a constant-rate source keeps its constant rate with exactly the
// kept frames, also where a mask appears in the middle of a frame (such a
// frame once was shown twice, before and after).
TEST_F(ExportTest, OverlaysAndMasksShowExactlyDuringTheirPieces)
{
    // The index bars below, plain grey above, where the drawings go.
    test::TestMovie movie;
    movie.paint = [](QImage &image, int index) {
        test::paintIndex(image, index);
        QPainter(&image).fillRect(0, 0, image.width(), image.height() / 2, QColor(128, 128, 128));
    };
    const QString source = path(QStringLiteral("source.mp4"));
    test::writeMovie(source, movie);

    const double appears = 0.2 + 1.0 / 120; // inside the frame at 0.2
    const QList<RecordingEdit> edits{
        RecordingEdit::cut({1.0, 2.0}),
        // The top-left box (80 x 24 pixels of 160 x 96): a 4:1 picture fits
        // it as 80 x 20.
        overlay({0.5, 2.5}, solid({32, 8}, Qt::red), {0, 0.75, 0.5, 0.25}),
        // Over the right half of the overlay and beyond it.
        RecordingEdit::mask({{0.8, 2.2}, {0.25, 0.75, 0.5, 0.25}}),
        // Top right corner, appearing mid-frame.
        RecordingEdit::mask({{appears, 0.3}, {0.75, 0.75, 0.25, 0.25}}),
    };
    const QString output = path(QStringLiteral("edited.mp4"));
    exportMovie(source, 3, edits, output);
    const test::ReadMovie read = test::readMovie(output);
    const QList<RecordingEditRange> kept = RecordingEditPlan::keptRanges(3, edits);

    // Kept: 0–1 s and 2–3 s, 60 frames of 1/30 s.
    ASSERT_EQ(read.times.size(), 60);
    for (int i = 0; i < read.times.size(); ++i) {
        EXPECT_NEAR(read.times[i], i / 30.0, 1.0 / 60000) << "frame " << i;
        const double t = read.times[i];
        const QImage &picture = read.pictures[i];
        const bool overlayShows = t >= 0.5 - 1e-6 && t < 1.5 - 1e-6;
        const bool maskShows = t >= 0.8 - 1e-6 && t < 1.2 - 1e-6;
        const bool cornerShows = t >= appears - 1e-6 && t < 0.3 - 1e-6;
        EXPECT_EQ(isRed(picture.pixel(20, 12)), overlayShows) << "left of the overlay at " << t;
        if (maskShows)
            EXPECT_TRUE(isBlack(picture.pixel(60, 12))) << "mask over the overlay at " << t;
        else
            EXPECT_EQ(isRed(picture.pixel(60, 12)), overlayShows) << "right of the overlay at " << t;
        EXPECT_EQ(isBlack(picture.pixel(100, 12)), maskShows) << "mask beside the overlay at " << t;
        EXPECT_EQ(isBlack(picture.pixel(150, 4)), cornerShows) << "corner mask at " << t;
        EXPECT_FALSE(isBlack(picture.pixel(150, 40)) || isRed(picture.pixel(150, 40))) << "below the drawings at " << t;
        // Below the drawings the picture is the source's.
        EXPECT_EQ(test::readIndex(picture, 80), int(std::floor(sourceTime(t, kept) * 30 + 1e-6))) << t;
    }
    EXPECT_NEAR(read.videoDuration, 2, 1.0 / 60000);
}

// The mask geometry, without encoding: the box rounded outward to whole
// pixels and cut to the frame; everything else keeps its value.
TEST(RecordingEditFramePainter, MasksBlackOutTheWholePixelsTheyTouchInsideTheFrame)
{
    EXPECT_EQ(RecordingEditFramePainter::maskPixels({0.1, 0.2, 0.3333, 0.25}, {1920, 1080}),
              QRect(192, 1080 - 486, 640, 270));

    struct Case {
        const char *name;
        RecordingRect rect;
        QRect black; // y-down pixels of a 64 x 36 frame
    };
    const Case cases[] = {
        {"fractional edges", {0.1, 0.2, 0.3333, 0.25}, QRect(QPoint(6, 19), QPoint(27, 28))},
        {"past the left and top edges", {-0.1, 0.9, 0.3, 0.3}, QRect(QPoint(0, 0), QPoint(12, 3))},
        {"negative width", {0.5, 0.5, -0.25, 0.25}, QRect(QPoint(16, 9), QPoint(31, 17))},
        {"wholly outside", {1.2, 0, 0.1, 0.1}, QRect()},
        {"not a number", {qQNaN(), 0, 0.5, 0.5}, QRect()},
    };
    for (const Case &c : cases) {
        media::Frame frame = test::greyFrame({64, 36}, 120);
        RecordingEditFramePainter painter({}, {{{0, 1}, c.rect}}, {64, 36}, {});
        EXPECT_EQ(painter.drawsAt(0), !c.black.isEmpty()) << c.name;
        painter.draw(frame.get(), 0);
        for (int y = 0; y < 36; ++y) {
            for (int x = 0; x < 64; ++x) {
                const int luma = frame->data[0][y * frame->linesize[0] + x];
                if (c.black.contains(x, y))
                    ASSERT_EQ(luma, 16) << c.name << " at " << x << "," << y;
                else
                    ASSERT_NEAR(luma, 120, 1) << c.name << " at " << x << "," << y;
            }
        }
    }
}

// Overlays fitted into their boxes keeping their aspect, faded by their
// opacity, later ones on top, masks over all of them; without encoding.
TEST(RecordingEditFramePainter, OverlaysAreFittedFadedAndStackedInListOrder)
{
    const QSize size(192, 108);
    media::Frame frame = test::greyFrame(size, 126);

    // A 2:1 picture in the top right quarter: the box (96, 54, 96, 54) from
    // the lower-left, the picture 96 x 48 centred in it, columns 96 to 191
    // and rows 3 to 50 from the top. A red square, half faded, in columns 0
    // to 47; a blue one, later in the list, in columns 45 to 98 (rows 0 to
    // 53); a mask over columns 96 to 143 of rows 0 to 10.
    const QList<RecordingEditExporter::ExportGraphic> overlays{
        {{0, 1}, {solid({200, 100}, Qt::green), {0.5, 0.5, 0.5, 0.5}, 1}},
        {{0, 1}, {solid({10, 10}, Qt::red), {0, 0.5, 0.25, 0.5}, 0.5}},
        {{0, 1}, {solid({10, 10}, Qt::blue), {0.125, 0.5, 0.5, 0.5}, 1}},
    };
    RecordingEditFramePainter painter(overlays, {{{0, 1}, {0.5, 0.9, 0.25, 0.1}}}, size, {});
    painter.draw(frame.get(), 0);

    QImage picture(size, QImage::Format_RGB32);
    media::ScaleContext toRgb(sws_getContext(size.width(), size.height(), AV_PIX_FMT_YUV420P, size.width(),
                                             size.height(), AV_PIX_FMT_BGRA, SWS_POINT, nullptr, nullptr, nullptr));
    const int *bt709 = sws_getCoefficients(SWS_CS_ITU709);
    sws_setColorspaceDetails(toRgb.get(), bt709, 0, bt709, 1, 0, 1 << 16, 1 << 16);
    uint8_t *to[1] = {picture.bits()};
    const int stride[1] = {int(picture.bytesPerLine())};
    sws_scale(toRgb.get(), frame->data, frame->linesize, 0, size.height(), to, stride);

    const auto near = [](QRgb got, QColor want) {
        return std::abs(qRed(got) - want.red()) <= 10 && std::abs(qGreen(got) - want.green()) <= 10 &&
               std::abs(qBlue(got) - want.blue()) <= 10;
    };
    const QColor grey(128, 128, 128), halfRed(191, 64, 64);
    struct Probe {
        const char *what;
        QPoint at;
        QColor want;
    };
    const Probe probes[] = {
        {"fitted picture, inside its top edge", {150, 4}, Qt::green},
        {"above the fitted picture, inside its box", {150, 1}, grey},
        {"fitted picture, inside its bottom edge", {180, 49}, Qt::green},
        {"below the fitted picture", {180, 52}, grey},
        {"half-faded red over grey", {10, 20}, halfRed},
        {"blue over the faded red", {46, 20}, Qt::blue},
        {"blue over the picture", {97, 20}, Qt::blue},
        {"the mask over the picture", {120, 8}, Qt::black},
        {"untouched", {60, 80}, grey},
    };
    for (const Probe &p : probes) {
        const QRgb got = picture.pixel(p.at);
        EXPECT_TRUE(near(got, p.want)) << p.what << ": " << qRed(got) << "," << qGreen(got) << "," << qBlue(got);
    }
}

TEST_F(ExportTest, KeptTotalMustBeLongerThanFiftyMilliseconds)
{
    test::TestMovie movie;
    movie.sounds = {test::TestSound{}};
    const QString source = path(QStringLiteral("source.mp4"));
    test::writeMovie(source, movie);

    // Refused before the file is even looked at.
    for (const QList<RecordingEdit> &edits :
         {QList<RecordingEdit>{RecordingEdit::cut({0, 2.95})}, QList<RecordingEdit>{RecordingEdit::cut({-1, 4})},
          QList<RecordingEdit>{RecordingEdit::cut({0, 1}), RecordingEdit::cut({1.02, 3})}}) {
        EXPECT_EQ(failure([&] { RecordingEditExporter::makeSession(path(QStringLiteral("missing.mp4")), 3, edits); }),
                  keepSome);
    }
    const QString output = path(QStringLiteral("short.mp4"));
    exportMovie(source, 3, {RecordingEdit::cut({0, 2.94})}, output);
    const test::ReadMovie read = test::readMovie(output);
    EXPECT_NEAR(read.videoDuration, 0.06, 1.0 / 60000);
    ASSERT_EQ(read.times.size(), 2);
    EXPECT_EQ(test::readIndex(read.pictures[0]), 88);
    EXPECT_EQ(test::readIndex(read.pictures[1]), 89);
}

TEST_F(ExportTest, ASoundOnlyRecordingHasNoVideo)
{
    test::TestMovie movie;
    movie.video = false;
    movie.sounds = {test::TestSound{}};
    const QString source = path(QStringLiteral("sound.mp4"));
    test::writeMovie(source, movie);
    EXPECT_EQ(failure([&] { RecordingEditExporter::makeSession(source, 3, {}); }),
              QStringLiteral("This recording has no video."));
}

// Colours drawn through the stream's own matrix come back as they were,
// also through the RGB pass of a frame that is drawn on; an untagged HD
// stream is read as BT.709. The output says which matrix it uses.
TEST_F(ExportTest, ColoursSurviveWithTheStreamsMatrix)
{
    const QList<QColor> bars{QColor(191, 191, 191), QColor(191, 191, 0), QColor(0, 191, 191), QColor(0, 191, 0),
                             QColor(191, 0, 191),   QColor(191, 0, 0),   QColor(0, 0, 191),   QColor(16, 16, 16)};
    const auto paintBars = [&](QImage &image, int) {
        QPainter painter(&image);
        const double w = image.width() / 4.0, h = image.height() / 2.0;
        for (int i = 0; i < 8; ++i)
            painter.fillRect(QRectF((i % 4) * w, (i / 4) * h, w, h), bars[i]);
    };
    struct Case {
        const char *name;
        QSize size;
        bool tagged;
        bool drawnOn;
    };
    const Case cases[] = {
        {"tagged BT.709, passed through", {160, 96}, true, false},
        {"tagged BT.709, drawn on", {160, 96}, true, true},
        {"untagged HD, drawn on", {1280, 720}, false, true},
    };
    for (const Case &c : cases) {
        test::TestMovie movie;
        movie.size = c.size;
        movie.seconds = 0.5;
        movie.tagged = c.tagged;
        movie.paint = paintBars;
        const QString source = path(QStringLiteral("bars.mp4"));
        QFile::remove(source);
        test::writeMovie(source, movie);
        QList<RecordingEdit> edits;
        // A clear picture over the whole frame sends every pixel through RGB.
        if (c.drawnOn)
            edits.append(overlay({0, 1}, solid(c.size, Qt::transparent), {0, 0, 1, 1}));
        const QString output = path(QStringLiteral("bars-edited.mp4"));
        QFile::remove(output);
        exportMovie(source, 0.5, edits, output);
        const test::ReadMovie read = test::readMovie(output);
        EXPECT_EQ(read.matrix, AVCOL_SPC_BT709) << c.name;
        EXPECT_EQ(read.range, AVCOL_RANGE_MPEG) << c.name;
        ASSERT_FALSE(read.pictures.isEmpty()) << c.name;
        const QImage &picture = read.pictures.last();
        for (int i = 0; i < 8; ++i) {
            const QRgb got =
                picture.pixel(int(((i % 4) + 0.5) * c.size.width() / 4), int(((i / 4) + 0.5) * c.size.height() / 2));
            const QColor want = bars[i];
            EXPECT_NEAR(qRed(got), want.red(), 6) << c.name << " bar " << i;
            EXPECT_NEAR(qGreen(got), want.green(), 6) << c.name << " bar " << i;
            EXPECT_NEAR(qBlue(got), want.blue(), 6) << c.name << " bar " << i;
        }
    }
}

// A recording with a display rotation comes out upright, without one; an
// odd-sized full-range picture comes out even-sized with its colours.
TEST_F(ExportTest, PicturesComeOutUprightAndEvenSized)
{
    // Stored: the left half red, the right half blue.
    const auto paintHalves = [](QImage &image, int) {
        QPainter painter(&image);
        painter.fillRect(QRect(0, 0, image.width() / 2, image.height()), QColor(200, 0, 0));
        painter.fillRect(QRect(image.width() / 2, 0, image.width() - image.width() / 2, image.height()),
                         QColor(0, 0, 200));
    };
    struct Case {
        const char *name;
        int rotation;
        const char *codec;
        QSize stored;
        QSize shown;
        QPoint redAt, blueAt;
    };
    const Case cases[] = {
        {"a quarter turn clockwise", 90, "libx264", {64, 32}, {32, 64}, {16, 8}, {16, 56}},
        {"half a turn", 180, "libx264", {64, 32}, {64, 32}, {56, 16}, {8, 16}},
        {"a quarter turn anticlockwise", 270, "libx264", {64, 32}, {32, 64}, {16, 56}, {16, 8}},
        {"odd size, full range", 0, "mjpeg", {99, 61}, {98, 60}, {10, 30}, {90, 30}},
    };
    for (const Case &c : cases) {
        test::TestMovie movie;
        movie.size = c.stored;
        movie.seconds = 0.5;
        movie.rotation = c.rotation;
        movie.codec = c.codec;
        movie.bFrames = false;
        movie.paint = paintHalves;
        const QString source = path(QStringLiteral("stored.mp4"));
        QFile::remove(source);
        test::writeMovie(source, movie);
        const QString output = path(QStringLiteral("upright.mp4"));
        QFile::remove(output);
        exportMovie(source, 0.5, {}, output);
        const test::ReadMovie read = test::readMovie(output);
        EXPECT_EQ(read.rotation, 0) << c.name;
        EXPECT_EQ(read.size, c.shown) << c.name;
        ASSERT_FALSE(read.pictures.isEmpty()) << c.name;
        const QImage &picture = read.pictures.first();
        const QRgb red = picture.pixel(c.redAt), blue = picture.pixel(c.blueAt);
        EXPECT_TRUE(qRed(red) > 170 && qBlue(red) < 40) << c.name << ": " << qRed(red) << "," << qBlue(red);
        EXPECT_TRUE(qBlue(blue) > 170 && qRed(blue) < 40) << c.name << ": " << qRed(blue) << "," << qBlue(blue);
    }
}

// The copy holds what the recording's streams hold, whatever its header
// declares: a first picture 21 ms after 0 shows from 0 (no black frame
// before it), a video track declared half as long as its frames keeps all
// of them, and a file claiming 235 minutes for 3 s exports its 3 s. The
// length is the one the edit model reads, as the editor passes it on.
TEST_F(ExportTest, TheCopyHoldsWhatTheStreamsHold)
{
    // When the first frame gives way to the second, and the copy's length,
    // case by case.
    const double firstFrameEnds[] = {1.0 / 30, 1.0 / 30, 0.021 + 1.0 / 30};
    const double lengths[] = {3, 3, 3.021};
    int n = 0;
    for (const test::DeclaredLengthCase &c : test::declaredLengthCases()) {
        const QString source = path(QStringLiteral("source%1.mp4").arg(n));
        const QString output = path(QStringLiteral("edited%1.mp4").arg(n));
        test::writeMovie(source, c.movie);
        c.damage(source);
        const double duration = RecordingEditMedia::load(source).duration;
        exportMovie(source, duration, {}, output);
        const test::ReadMovie read = test::readMovie(output);
        ASSERT_EQ(read.times.size(), 90) << c.name;
        EXPECT_NEAR(read.times[0], 0, 1e-6) << c.name;
        EXPECT_NEAR(read.times[1], firstFrameEnds[n], 0.001) << c.name;
        for (int i = 0; i < read.times.size(); ++i)
            ASSERT_EQ(test::readIndex(read.pictures[i]), i) << c.name << ", frame " << i;
        EXPECT_NEAR(read.videoDuration, lengths[n], 0.001) << c.name;
        EXPECT_NEAR(read.audioDuration, lengths[n], 0.001) << c.name;
        ++n;
    }
}

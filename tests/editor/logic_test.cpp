// The editor's rules that need no window: time mapping, the clock, typed
// times, edit titles, undo steps, window size, placement geometry and what
// libmpv is told to play.
#include "EditorFakes.h"

#include "editor/EditUndoHistory.h"
#include "editor/EditorGeometry.h"
#include "editor/EditorTime.h"
#include "editor/EditorTitles.h"
#include "editor/MpvTimeline.h"

#include <QLocale>

#include <cmath>

using namespace veltrim;
namespace G = EditorGeometry;

namespace {

RecordingEditTimeline timelineOf(QList<RecordingEditRange> ranges)
{
    return RecordingEditTimeline::of(ranges);
}

// A recording's tracks as loading finds them: the picture over `video`, one
// sound track over each of `sounds` (seconds).
RecordingEditMedia tracksOf(const QString &path, RecordingEditRange video, const QList<RecordingEditRange> &sounds)
{
    const auto span = [](RecordingEditRange range) {
        return RecordingMediaRange::fromTo(recordingMediaTime(range.start), recordingMediaTime(range.end));
    };
    RecordingEditMedia tracks;
    tracks.asset = path;
    tracks.video = {0, span(video)};
    for (const RecordingEditRange &sound : sounds)
        tracks.audio.append({int(tracks.audio.size()) + 1, span(sound)});
    return tracks;
}

RecordingEdit textOverlay(const QString &words)
{
    RecordingOverlay overlay;
    overlay.range = {0, 1};
    overlay.graphic = {std::make_shared<const QImage>(10, 10, QImage::Format_ARGB32), {0, 0, 1, 1}, 1};
    overlay.content = RecordingOverlay::Content::text(words);
    return RecordingEdit::overlay(overlay);
}

} // namespace

TEST(EditorTime, MapsBetweenSourceAndEditedTimeAtJoinsAndInsideCuts)
{
    // Kept 0–2 and 6–10 of a 12 s recording: a join at edited 2, the end cut.
    const RecordingEditTimeline t = timelineOf({{0, 2}, {6, 10}});
    const struct {
        double source, displayed;
    } forward[] = {{0, 0}, {1.5, 1.5}, {2, 2}, {4, 2}, {6, 2}, {7, 3}, {10, 6}, {11, 6}, {-1, 0}};
    for (const auto &c : forward)
        EXPECT_DOUBLE_EQ(EditorTime::displayedTime(t, c.source), c.displayed) << "source " << c.source;

    const struct {
        double edited, start, end;
    } back[] = {
        {0, 0, 0}, {1, 1, 1},   {2, 6, 2}, // the join: a start goes to the later range, an end stays in the earlier
        {3, 7, 7}, {6, 10, 10}, {7, 10, 10},
    };
    for (const auto &c : back) {
        EXPECT_DOUBLE_EQ(EditorTime::sourceTime(t, c.edited), c.start) << "edited " << c.edited;
        EXPECT_DOUBLE_EQ(EditorTime::sourceEndTime(t, c.edited), c.end) << "edited " << c.edited;
    }

    // An edit wholly inside a cut shows as an empty span at the join.
    const RecordingEditRange inside = EditorTime::displayedRange(t, {3, 5});
    EXPECT_DOUBLE_EQ(inside.start, 2);
    EXPECT_DOUBLE_EQ(inside.end, 2);
    // No kept range at all maps everything to 0.
    EXPECT_DOUBLE_EQ(EditorTime::displayedTime({}, 5), 0);
    EXPECT_DOUBLE_EQ(EditorTime::sourceTime({}, 5), 0);
    // With no cut the two clocks agree.
    const RecordingEditTimeline whole = timelineOf({{0, 10}});
    for (double x : {0.0, 3.25, 10.0})
        EXPECT_DOUBLE_EQ(EditorTime::sourceTime(whole, EditorTime::displayedTime(whole, x)), x);
}

TEST(EditorTime, ClockRoundsToHundredthsWithMinutesUnlimited)
{
    const struct {
        double seconds;
        const char *text;
    } cases[] = {{59.996, "01:00.00"}, {3725.5, "62:05.50"}, {-3, "00:00.00"},
                 {0.005, "00:00.01"},  {65.5, "01:05.50"},   {NAN, "00:00.00"}};
    for (const auto &c : cases)
        EXPECT_EQ(EditorTime::clock(c.seconds), QString::fromLatin1(c.text)) << c.seconds;
}

TEST(EditorTime, TypedTimesAreReadTheSameInEveryLocale)
{
    const struct {
        const char *text;
        std::optional<double> seconds;
    } cases[] = {
        {"75", 75.0},
        {"1:05.5", 65.5},
        {" 65.5\n", 65.5},
        {"0:75", std::nullopt},
        {"1:2:3", std::nullopt},
        {"", std::nullopt},
        {"1:", std::nullopt},
        {":5", std::nullopt},
        {"-1", std::nullopt},
        {"1: 05", std::nullopt},
        {"1,5", std::nullopt},
        {"inf", std::nullopt},
        {"nan", std::nullopt},
        {"5s", std::nullopt},
        {"0:59.99", 59.99},
    };
    const QLocale before;
    for (const char *locale : {"en_US", "de_DE", "pt_BR", "es_ES"}) {
        QLocale::setDefault(QLocale(QString::fromLatin1(locale)));
        for (const auto &c : cases) {
            const std::optional<double> got = EditorTime::parseTypedTime(QString::fromLatin1(c.text));
            EXPECT_EQ(got.has_value(), c.seconds.has_value()) << locale << " \"" << c.text << '"';
            if (got && c.seconds)
                EXPECT_DOUBLE_EQ(*got, *c.seconds) << locale << " \"" << c.text << '"';
        }
    }
    QLocale::setDefault(before);
}

TEST(EditorTime, TypedTimesMustLieInTheVideoAndKeepTheEditLongEnough)
{
    using B = EditorTime::Boundary;
    const RecordingEditRange shown{10, 20};
    const double length = 100;
    EXPECT_EQ(EditorTime::acceptTypedTime(QStringLiteral("100.005"), B::end, shown, length), 100.005);
    EXPECT_FALSE(EditorTime::acceptTypedTime(QStringLiteral("100.006"), B::end, shown, length));
    EXPECT_EQ(EditorTime::acceptTypedTime(QStringLiteral("19.95"), B::start, shown, length), 19.95);
    EXPECT_FALSE(EditorTime::acceptTypedTime(QStringLiteral("19.96"), B::start, shown, length));
    EXPECT_EQ(EditorTime::acceptTypedTime(QStringLiteral("0:10.05"), B::end, shown, length), 10.05);
    EXPECT_FALSE(EditorTime::acceptTypedTime(QStringLiteral("10.04"), B::end, shown, length));
    EXPECT_EQ(EditorTime::acceptTypedTime(QStringLiteral("75"), B::end, shown, length), 75);
}

TEST(EditorTitles, NameCutsMasksAndOverlays)
{
    const QString hundred = QString(100, u'x');
    const QList<RecordingEdit> edits{
        RecordingEdit::mask({{0, 1}, {0, 0, 1, 1}}), RecordingEdit::cut({2, 4}),
        RecordingEdit::mask({{0, 1}, {0, 0, 1, 1}}), textOverlay(QStringLiteral("\n\nSecond line\nthird")),
        RecordingEdit::mask({{0, 1}, {0, 0, 1, 1}}), textOverlay(hundred),
        textOverlay(QStringLiteral("\n \nx")),
    };
    const QStringList titles = EditorTitles::editTitles(edits);
    EXPECT_EQ(titles, QStringList({QStringLiteral("Mask 1"), QStringLiteral("Cut \u00B7 00:02.00 \u2013 00:04.00"),
                                   QStringLiteral("Mask 2"), QStringLiteral("Text \u00B7 Second line"),
                                   QStringLiteral("Mask 3"), QStringLiteral("Text \u00B7 ") + QString(80, u'x'),
                                   // A line of one space is not empty.
                                   QStringLiteral("Text \u00B7  ")}));

    RecordingOverlay picture;
    picture.content = RecordingOverlay::Content::image(QStringLiteral("logo.png"));
    EXPECT_EQ(EditorTitles::overlayName(picture), QStringLiteral("Image \u00B7 logo.png"));
}

TEST(EditorTitles, TheFirst80CharactersNeverSplitACharacter)
{
    // 79 letters, then characters made of several code units.
    const QString letters(79, u'a');
    const QString cases[] = {
        QStringLiteral("\U0001F600"),                 // a surrogate pair
        QStringLiteral("e\u0301\u0302"),              // a letter with two combining marks
        QStringLiteral("\U0001F469\u200D\U0001F4BB"), // a joined emoji sequence
        QStringLiteral("\U0001F1E9\U0001F1EA"),       // a flag
    };
    for (const QString &last : cases) {
        const QString cut = EditorTitles::leadingCharacters(letters + last + QStringLiteral("zz"), 80);
        EXPECT_EQ(cut, letters + last) << last.toStdString();
    }
    EXPECT_EQ(EditorTitles::leadingCharacters(QStringLiteral("short"), 80), QStringLiteral("short"));
}

TEST(EditUndoHistory, KeepsFiftyStepsAndOneStepPerGesture)
{
    EditUndoHistory history;
    for (int i = 0; i < 51; ++i)
        history.record({RecordingEdit::cut({double(i), double(i) + 1})}, i);
    EXPECT_EQ(history.size(), 50);
    // The oldest (step 0) went; the newest is step 50.
    EXPECT_EQ(history.last().selection, 50);
    int undone = 0;
    while (!history.isEmpty()) {
        EXPECT_EQ(history.last().selection, 50 - undone);
        history.removeLast();
        ++undone;
    }
    EXPECT_EQ(undone, 50);

    RecordingEditGesture drag;
    EXPECT_TRUE(history.record({}, 0, &drag));
    for (int i = 0; i < 20; ++i)
        EXPECT_FALSE(history.record({RecordingEdit::cut({0, 1})}, 0, &drag));
    EXPECT_EQ(history.size(), 1);
    RecordingEditGesture next;
    EXPECT_TRUE(history.record({}, 0, &next));
    EXPECT_EQ(history.size(), 2);
}

TEST(EditorGeometry, WindowSizeFollowsTheScreenWithinItsLimits)
{
    const struct {
        std::optional<QSizeF> screen;
        QSize window;
    } cases[] = {{QSizeF(1440, 875), {1080, 760}},
                 {QSizeF(1280, 775), {1080, 727}},
                 {QSizeF(800, 600), {850, 560}},
                 {std::nullopt, {1080, 752}}};
    for (const auto &c : cases)
        EXPECT_EQ(G::windowSize(c.screen), c.window);
}

TEST(EditorGeometry, NormalisedRectanglesMapIntoTheVideoRectYUp)
{
    const RecordingRect video = G::videoRect({960, 720}, {1920, 1080});
    EXPECT_EQ(video, (RecordingRect{0, 90, 960, 540}));
    EXPECT_EQ(G::toView(RecordingRect{0.5, 0.5, 0.25, 0.25}, video), (RecordingRect{480, 360, 240, 135}));
    EXPECT_EQ(G::toNormalised(RecordingRect{480, 360, 240, 135}, video), (RecordingRect{0.5, 0.5, 0.25, 0.25}));
    // The flip: a point 100 below the top of a 720-high widget is 620 up;
    // a y-up rectangle lands at the same place drawn in Qt's y-down terms.
    EXPECT_EQ(G::toModelPoint({10, 100}, 720), QPointF(10, 620));
    EXPECT_EQ((RecordingRect{480, 360, 240, 135}).toQtRect(720), QRectF(480, 225, 240, 135));
    // The handle sits on the top-right corner: y-up maximum y.
    const RecordingRect frame{100, 100, 50, 40};
    EXPECT_TRUE(G::grabsHandle(QPointF(150 + 10, 140), frame));
    EXPECT_FALSE(G::grabsHandle(QPointF(150 + 13, 140), frame));
    EXPECT_FALSE(G::grabsHandle(QPointF(150, 100), frame)); // bottom-right is not it
}

TEST(EditorGeometry, MovesAndResizesStayInsideTheVideo)
{
    const RecordingRect video{0, 90, 960, 540};
    const RecordingRect mask{100, 200, 80, 60};
    // Moving past an edge stops flush with it, the size unchanged.
    EXPECT_EQ(G::moved(mask, {2000, -500}, video), (RecordingRect{880, 90, 80, 60}));
    // Resizing a mask keeps its lower-left corner; dragging down and left
    // past it leaves 4 by 4; growing stops at the video's edge.
    EXPECT_EQ(G::resized(mask, {-500, -500}, video, false), (RecordingRect{100, 200, 4, 4}));
    EXPECT_EQ(G::resized(mask, {5000, 5000}, video, false), (RecordingRect{100, 200, 860, 430}));
    // A picture keeps its aspect ratio: the drag is projected on the
    // diagonal, and the longer side does not shrink below 10.
    const RecordingRect picture{100, 200, 80, 40};
    const RecordingRect grown = G::resized(picture, {80, 0}, video, true);
    EXPECT_DOUBLE_EQ(grown.x, 100);
    EXPECT_DOUBLE_EQ(grown.y, 200);
    EXPECT_DOUBLE_EQ(grown.width / grown.height, 2);
    EXPECT_DOUBLE_EQ(grown.width, 80 * (1 + 80.0 * 80 / (80 * 80 + 40 * 40)));
    EXPECT_DOUBLE_EQ(G::resized(picture, {-1000, -1000}, video, true).width, 10);
    const RecordingRect capped = G::resized(picture, {5000, 5000}, video, true);
    EXPECT_LE(capped.maxX(), video.maxX() + 1e-9);
    EXPECT_LE(capped.maxY(), video.maxY() + 1e-9);
    // A drawn rectangle ending outside the video keeps the part inside.
    EXPECT_EQ(G::spanned({900, 600}, {1200, 700}, video), (RecordingRect{900, 600, 60, 30}));
}

TEST(MpvTimeline, PlaysTheFileItselfOrAnEdlOfTheKeptRangesAsTheExportLaysThem)
{
    const RecordingEditMedia tracks = tracksOf(QStringLiteral("/rec/a;b,c%1.mp4"), {0, 10}, {{0, 10}});
    EditPlaybackItem item = EditPlaybackItem::of(tracks, 10, {{0, 10}}, {});
    EXPECT_EQ(MpvTimeline::url(item), item.source);
    item = EditPlaybackItem::of(tracks, 10, {{0, 2}, {4, 4}, {6.5, 10}}, {});
    // Paths are length-prefixed so ';' ',' '%' in them are not syntax; the
    // empty range is left out.
    EXPECT_EQ(MpvTimeline::url(item),
              QStringLiteral("edl://%16%/rec/a;b,c%1.mp4,0.000000,2.000000;%16%/rec/a;b,c%1.mp4,6.500000,3.500000"));
    EXPECT_DOUBLE_EQ(item.duration(), 5.5);
    EXPECT_EQ(item.audioTracks(), 1);
    // Starts and lengths are whole ticks of 1/60000 s, as the composition
    // counts them: a range shorter than half a tick is left out there too.
    item = EditPlaybackItem::of(tracks, 10, {{1.0 / 3, 1}, {5, 5.000001}, {7.0000083, 8}}, {});
    EXPECT_EQ(MpvTimeline::url(item),
              QStringLiteral("edl://%16%/rec/a;b,c%1.mp4,0.333333,0.666667;%16%/rec/a;b,c%1.mp4,7.000000,1.000000"));
    EXPECT_EQ(item.composition.duration, 40000 + 60000);
    // Lengths count bytes, not characters.
    item = EditPlaybackItem::of(tracksOf(QStringLiteral("/\u00E9.mp4"), {0, 10}, {}), 10, {{0, 5}}, {});
    EXPECT_TRUE(MpvTimeline::url(item).startsWith(QStringLiteral("edl://%7%/\u00E9.mp4,")));
    EXPECT_EQ(item.audioTracks(), 0);

    EXPECT_EQ(MpvTimeline::audioGraph(0), QString());
    EXPECT_EQ(MpvTimeline::audioGraph(1), QStringLiteral("[aid1]aresample=async=1[ao]"));
    EXPECT_EQ(MpvTimeline::audioGraph(3),
              QStringLiteral("[aid1][aid2][aid3]amix=inputs=3:duration=longest:normalize=0,aresample=async=1[ao]"));
}

// Where the recording has no picture, the player's picture is frames of a
// movie of black laid as the export lays its black, so that mpv finds a
// frame at every time and a seek there stays where it was sent.
TEST(MpvTimeline, LaysThePictureApartOverBlackWhereTheRecordingHasNone)
{
    const MpvTimeline::BlackMovie black{QStringLiteral("/b.mov"), 2000, 30}; // one second at 30 fps
    const QString part = QStringLiteral(";!new_stream;");
    const struct {
        const char *name;
        RecordingEditRange video;
        QList<RecordingEditRange> kept;
        QString sound;   // the kept ranges, as url(item) lists them
        QString picture; // the picture's part
    } cases[] = {
        {"a range past the picture, then one inside",
         {0, 3},
         {{2, 5.5}, {0, 1}},
         QStringLiteral("%8%/rec.mp4,2.000000,3.500000;%8%/rec.mp4,0.000000,1.000000"),
         QStringLiteral("%8%/rec.mp4,2.000000,1.000000;%6%/b.mov,0.000000,1.000000;%6%/b.mov,0.000000,1.000000;"
                        "%6%/b.mov,0.000000,0.500000;%8%/rec.mp4,0.000000,1.000000")},
        {"picture starts late",
         {0.5, 10},
         {{0, 2}},
         QStringLiteral("%8%/rec.mp4,0.000000,2.000000"),
         QStringLiteral("%6%/b.mov,0.000000,0.500000;%8%/rec.mp4,0.500000,1.500000")},
        {"the whole recording, its picture ending first",
         {0, 9.5},
         {{0, 10}},
         QStringLiteral("%8%/rec.mp4,0.000000,10.000000"),
         QStringLiteral("%8%/rec.mp4,0.000000,9.500000;%6%/b.mov,0.000000,0.500000")},
    };
    for (const auto &c : cases) {
        const EditPlaybackItem item =
            EditPlaybackItem::of(tracksOf(QStringLiteral("/rec.mp4"), c.video, {{0, 10}}), 10, c.kept, {});
        EXPECT_TRUE(MpvTimeline::hasBlack(item)) << c.name;
        EXPECT_EQ(MpvTimeline::url(item, black), QStringLiteral("edl://!new_stream;") + c.sound + part + c.picture)
            << c.name;
        // Without a movie of black, the kept ranges alone.
        EXPECT_EQ(MpvTimeline::url(item, {}), MpvTimeline::url(item)) << c.name;
    }
    // With a picture everywhere, nothing changes.
    const EditPlaybackItem covered =
        EditPlaybackItem::of(tracksOf(QStringLiteral("/rec.mp4"), {0, 10}, {{0, 10}}), 10, {{0, 2}, {4, 10}}, {});
    EXPECT_FALSE(MpvTimeline::hasBlack(covered));
    EXPECT_EQ(MpvTimeline::url(covered, black), MpvTimeline::url(covered));
}

// A seek into black goes to the start of the frame of black the export
// shows there: frames of the video's own rate from each black stretch's
// start.
TEST(EditPlaybackItem, FramesOfBlackStartAtTheStretchAtTheVideosRate)
{
    RecordingEditMedia tracks = tracksOf(QStringLiteral("/rec.mp4"), {0, 3}, {{0, 10}});
    tracks.videoFrame = 2400; // 25 fps
    // Edited: 0-1 picture, 1-3 black, 3-4 picture, 4-6 black (to the end).
    const EditPlaybackItem item = EditPlaybackItem::of(tracks, 10, {{2, 5}, {0, 1}, {6, 8}}, {});
    EXPECT_EQ(item.composition.blackFrame, 2400);
    const struct {
        double edited;
        std::optional<double> start;
    } cases[] = {{0.5, std::nullopt}, {1, 1},    {1.039, 1}, {2.05, 2.04}, {2.999, 2.96}, {3, std::nullopt},
                 {3.5, std::nullopt}, {4.01, 4}, {6, 5.96} /* the end */};
    for (const auto &c : cases) {
        const std::optional<double> start = item.blackFrameStart(c.edited);
        ASSERT_EQ(start.has_value(), c.start.has_value()) << c.edited;
        if (start)
            EXPECT_NEAR(*start, *c.start, 1e-9) << c.edited;
    }
}

// The preview shows no picture exactly where the export renders black.
TEST(EditPlaybackItem, PictureGapsAreWhereTheCompositionHasNoVideo)
{
    const struct {
        const char *name;
        RecordingEditRange video;
        QList<RecordingEditRange> sounds;
        QList<RecordingEditRange> kept;
        QList<RecordingEditRange> gaps;
        double duration;
    } cases[] = {
        {"covered", {0, 10}, {{0, 10}}, {{0, 2}, {4, 10}}, {}, 8},
        {"picture ends before the sound", {0, 6}, {{0, 10}}, {{0, 10}}, {{6, 10}}, 10},
        {"picture starts late", {0.5, 10}, {{0, 10}}, {{0, 2}, {4, 6}}, {{0, 0.5}}, 4},
        {"a range past the picture, then one inside", {0, 3}, {{0, 10}}, {{2, 5}, {0, 1}}, {{1, 3}}, 4},
        {"every track ends early: padded to the end", {0, 3}, {{0, 3}}, {{2, 5}}, {{1, 3}}, 3},
        {"silent recording", {0, 4}, {}, {{1, 2}, {3, 4}}, {}, 2},
    };
    for (const auto &c : cases) {
        const EditPlaybackItem item =
            EditPlaybackItem::of(tracksOf(QStringLiteral("/rec.mp4"), c.video, c.sounds), 10, c.kept, {});
        EXPECT_EQ(item.pictureGaps(), c.gaps) << c.name;
        EXPECT_DOUBLE_EQ(item.duration(), c.duration) << c.name;
        EXPECT_EQ(item.audioTracks(), c.sounds.size()) << c.name;
    }
}

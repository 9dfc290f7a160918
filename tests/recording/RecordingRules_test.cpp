// The recorder's pure decisions: sizes, regions, capture configuration,
// codecs, texts, deadlines, trimming, join placement, recovery lists, free
// names and stop keys.
#include "common/AppLanguage.h"
#include "recording/RecordingRules.h"
#include "recording/StopKeyMatcher.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

using namespace veltrim;

namespace {

// Runs once before any test and fixes the interface language to English, so the expected message,
// status and indicator strings below compare against English text.
struct English : testing::Environment {
    void SetUp() override { AppLanguage::setPreferredLanguagesForTesting({QStringLiteral("en")}); }
};
// gtest owns the environment; the pointer is kept only so that the registration call runs during
// static initialization.
const auto *english = testing::AddGlobalTestEnvironment(new English);

// One second in media ticks. The trimming case below, where 0.1 s equals 6000 ticks, shows the
// timescale is 60000, so second / 30 and second / 60 divide exactly.
constexpr MediaTicks second = mediaTimescale;

} // namespace

// recordingDimensions keeps the aspect ratio, caps Full HD at 1920 on the long side and 1080 on
// the short, 4K at 3840 and 2160, and original not at all, then gives even sides. For 3024×1964 at
// Full HD the short side sets the scale: 3024 × 1080 / 1964 ≈ 1662.9, whose nearest even is 1662.
// For 3840×1600 the long side sets it: half of each, 1920×800.
TEST(RecordingRules, OutputSizeTable)
{
    using R = RecordingResolution;
    struct Case {
        int width, height;
        QSize fullHD, fourK, original;
    };
    // Under every choice 1001×777 becomes 1000×776, and both 1×1 and a zero width end at 2 pixels,
    // the smallest side these rows produce.
    const Case cases[] = {
        {3024, 1964, {1662, 1080}, {3024, 1964}, {3024, 1964}},
        {5120, 2880, {1920, 1080}, {3840, 2160}, {5120, 2880}},
        {1964, 3024, {1080, 1662}, {1964, 3024}, {1964, 3024}},
        {3840, 1600, {1920, 800}, {3840, 1600}, {3840, 1600}},
        {1001, 777, {1000, 776}, {1000, 776}, {1000, 776}},
        {1, 1, {2, 2}, {2, 2}, {2, 2}},
        // The short side's bound is met exactly, and the long side lands on
        // its nearest even pixel (real arithmetic gave 1078 rows here).
        {3804, 2140, {1920, 1080}, {3804, 2140}, {3804, 2140}},
        {2140, 3804, {1080, 1920}, {2140, 3804}, {2140, 3804}},
        // Never enlarged.
        {2560, 1440, {1920, 1080}, {2560, 1440}, {2560, 1440}},
        {1280, 720, {1280, 720}, {1280, 720}, {1280, 720}},
        {0, 5000, {2, 1920}, {2, 3840}, {2, 5000}},
    };
    // SCOPED_TRACE tags any failure inside the loop with the input size, since every row is
    // checked by the same three lines.
    for (const Case &c : cases) {
        SCOPED_TRACE(testing::Message() << c.width << "x" << c.height);
        EXPECT_EQ(recordingDimensions(R::fullHD, c.width, c.height), c.fullHD);
        EXPECT_EQ(recordingDimensions(R::fourK, c.width, c.height), c.fourK);
        EXPECT_EQ(recordingDimensions(R::original, c.width, c.height), c.original);
    }
}

TEST(RecordingRules, RegionSourceRectangles)
{
    // NaN fails every comparison; the row that uses it checks that a coordinate which is not a
    // number is refused.
    const double nan = std::numeric_limits<double>::quiet_NaN();
    struct Case {
        RecordingRegion region;
        QSizeF display;
        std::optional<QRectF> rect;
    };
    // Among the refusals, 0.5 + 0.50001 overshoots the right edge by a hundred-thousandth, past
    // the tolerance; a negative x and a zero width are refused as well.
    const Case cases[] = {
        {{1, 0.25, 0.1, 0.5, 0.5}, {1512, 982}, QRectF(378, 98, 756, 492)},
        // Past the edge by less than a millionth: accepted, clipped.
        {{1, 0.5, 0, 0.5000005, 1}, {1512, 982}, QRectF(756, 0, 756, 982)},
        {{1, 0, 0, 1, 1}, {1001, 777}, QRectF(0, 0, 1001, 777)},
        {{1, 0.5, 0, 0.50001, 1}, {1512, 982}, std::nullopt},
        {{1, -0.1, 0, 0.5, 0.5}, {1512, 982}, std::nullopt},
        {{1, 0.1, 0.1, 0, 0.5}, {1512, 982}, std::nullopt},
        {{1, nan, 0.1, 0.5, 0.5}, {1512, 982}, std::nullopt},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(testing::Message() << c.region.x << "," << c.region.y << " " << c.region.width << "x"
                                        << c.region.height);
        EXPECT_EQ(c.region.sourceRect(c.display), c.rect);
    }
}

// displayCapture joins the shareable content with the user's choices. Display 1 is 1512×982 points
// at scale 2, so 3024×1964 pixels, which the default Full HD choice brings to 1662×1080; without a
// region no source rectangle is set.
TEST(RecordingRules, DisplayAndRegionCapture)
{
    ShareableContent content;
    content.displays = {CaptureDisplay{1, QSizeF(1512, 982), 2.0}, CaptureDisplay{2, QSizeF(1000, 1000), 1.0}};
    content.ownWindowIDs = {30, 10, 20, 40};
    CaptureChoices choices;
    choices.displayID = 1;
    choices.overlayWindowIDs = {10, 20, 99};
    choices.framesPerSecond = 60;
    choices.systemAudio = true;
    choices.microphoneID = QStringLiteral("alsa_input.usb");

    const Result<CaptureConfiguration> display = displayCapture(content, choices);
    ASSERT_TRUE(display);
    EXPECT_EQ(display->displayID, 1u);
    EXPECT_FALSE(display->sourceRect);
    // 3024×1964 pixels at Full HD.
    EXPECT_EQ(QSize(display->width, display->height), QSize(1662, 1080));
    // Only the program's windows that exist and were asked for, in stacking
    // order; 99 is not on screen.
    EXPECT_EQ(display->keptWindowIDs, (QList<quint32>{10, 20}));
    EXPECT_EQ(display->framesPerSecond, 60);
    EXPECT_TRUE(display->capturesSystemAudio);
    EXPECT_TRUE(display->capturesMicrophone);
    EXPECT_EQ(display->microphoneID, QStringLiteral("alsa_input.usb"));

    choices.framesPerSecond = 45;
    // A rate of 45 frames per second is not kept; the configuration uses 30 instead.
    EXPECT_EQ(displayCapture(content, choices)->framesPerSecond, 30);

    // A region: its rectangle in the display's pixels, its size decides the output.
    choices.region = RecordingRegion{1, 0.25, 0.1, 0.5, 0.5};
    // The region's 378,98,756,492 points at scale 2 give 756,196,1512,984 pixels; 1512×984 already
    // fits within 1920×1080, so the output keeps that size.
    const Result<CaptureConfiguration> region = displayCapture(content, choices);
    ASSERT_TRUE(region);
    EXPECT_EQ(region->sourceRect, QRect(756, 196, 1512, 984));
    EXPECT_EQ(QSize(region->width, region->height), QSize(1512, 984));

    // An odd region is scaled into the even output, not cropped.
    choices.displayID = 2;
    choices.resolution = RecordingResolution::original;
    choices.region = RecordingRegion{2, 0, 0, 0.101, 0.077};
    // On display 2 at scale 1, 0.101 × 1000 and 0.077 × 1000 give 101×77 pixels, and the original
    // resolution turns them into 100×76.
    const Result<CaptureConfiguration> odd = displayCapture(content, choices);
    ASSERT_TRUE(odd);
    EXPECT_EQ(odd->sourceRect, QRect(0, 0, 101, 77));
    EXPECT_EQ(QSize(odd->width, odd->height), QSize(100, 76));

    // A null text marks a choice that must succeed; any other text is the exact refusal message
    // expected.
    struct Refusal {
        quint32 displayID;
        std::optional<RecordingRegion> region;
        const char *text;
    };
    // Display 7 is not in the content. Since 40×31 points is refused while 32×32 passes, the
    // 31-point height is what fails. The fourth row names display 1 while display 2 is chosen, and
    // the last runs from x 0.5 with width 0.6, past the right edge.
    const Refusal refusals[] = {
        {7, std::nullopt, "The selected display is unavailable. Select a display again."},
        // 40 × 31 points: a valid region, but too low.
        {2, RecordingRegion{2, 0, 0, 0.04, 0.031}, "Select the capture region again."},
        {2, RecordingRegion{2, 0, 0, 0.032, 0.032}, nullptr},
        {2, RecordingRegion{1, 0, 0, 0.5, 0.5}, "Select the capture region again."},
        {2, RecordingRegion{2, 0.5, 0, 0.6, 0.5}, "Select the capture region again."},
    };
    for (const Refusal &r : refusals) {
        choices.displayID = r.displayID;
        choices.region = r.region;
        const Result<CaptureConfiguration> result = displayCapture(content, choices);
        if (!r.text) {
            EXPECT_TRUE(result);
            continue;
        }
        ASSERT_FALSE(result) << r.text;
        EXPECT_EQ(result.error().message, QString::fromUtf8(r.text));
        // Every refusal is checked for the same error domain as well as its message.
        EXPECT_EQ(result.error().domain, QStringLiteral("VeltrimRecording"));
    }
}

// windowCapture sizes the output from the window itself: 3000×2000 at scale 1 under the default
// Full HD choice is scaled by 1080 / 2000 to 1620×1080, and no other windows are kept.
TEST(RecordingRules, WindowCapture)
{
    CaptureChoices choices;
    choices.displayID = 3;
    const Result<CaptureConfiguration> window =
        windowCapture(CaptureWindow{0x400001, QSizeF(3000, 2000), 1.0}, choices);
    ASSERT_TRUE(window);
    EXPECT_EQ(window->windowID, 0x400001u);
    EXPECT_TRUE(window->keptWindowIDs.isEmpty());
    EXPECT_EQ(QSize(window->width, window->height), QSize(1620, 1080));

    // A default-constructed window is refused with the window picker message.
    const Result<CaptureConfiguration> none = windowCapture(CaptureWindow{}, choices);
    ASSERT_FALSE(none);
    EXPECT_EQ(none.error().message, QStringLiteral("Select one window in the window picker."));
}

// chooseCodec looks only at the larger side: above 1920 it picks HEVC when the list offers it. So
// 1920×1080 and its portrait form stay H.264, 1921 wide switches, and a list without HEVC keeps
// H.264.
TEST(RecordingRules, CodecByLargerSide)
{
    const QList<VideoCodec> both{VideoCodec::h264, VideoCodec::hevc};
    const QList<VideoCodec> h264{VideoCodec::h264};
    EXPECT_EQ(chooseCodec(1920, 1080, both), VideoCodec::h264);
    EXPECT_EQ(chooseCodec(1080, 1920, both), VideoCodec::h264);
    EXPECT_EQ(chooseCodec(1921, 1080, both), VideoCodec::hevc);
    EXPECT_EQ(chooseCodec(1921, 1080, h264), VideoCodec::h264);
    EXPECT_EQ(chooseCodec(2160, 3840, both), VideoCodec::hevc);
}

// recordingTime writes the elapsed seconds as minutes and seconds and, when the limit is above
// zero, the time left, which stops at 00:00. Minutes go past 99 without wrapping. The status line
// adds the audio sources, the camera message and a note when the global stop key is missing. The
// indicator puts two spaces after "Recording", leaves out audio, and shows only the camera message
// when one is given.
TEST(RecordingRules, StatusAndIndicatorTexts)
{
    struct Case {
        long long elapsed;
        int limit;
        bool systemAudio;
        std::optional<QString> camera;
        bool globalStop;
        const char *status;
        const char *indicator;
    };
    const QString unavailable = QStringLiteral("Camera unavailable");
    // In the first row 75 s is 01:15 and 300 − 75 = 225 s is 03:45 left; in the third, 400 s
    // against a 300 s limit shows 00:00 left rather than a negative time.
    const Case cases[] = {
        {75, 300, false, std::nullopt, true, "● Recording 01:15 · 03:45 left · Microphone audio",
         "● Recording  01:15 · 03:45 left"},
        {0, 0, false, std::nullopt, true, "● Recording 00:00 · Microphone audio", "● Recording  00:00"},
        {400, 300, true, std::nullopt, true, "● Recording 06:40 · 00:00 left · Microphone + system audio",
         "● Recording  06:40 · 00:00 left"},
        {6000, 0, false, std::nullopt, false, "● Recording 100:00 · Microphone audio · Stop shortcut unavailable",
         "● Recording  100:00"},
        {61, 0, false, unavailable, true, "● Recording 01:01 · Microphone audio · Camera unavailable",
         "● Camera unavailable"},
    };
    for (const Case &c : cases) {
        const QString time = recordingTime(c.elapsed, c.limit);
        EXPECT_EQ(recordingStatusLine(time, true, c.systemAudio, c.camera, c.globalStop), QString::fromUtf8(c.status));
        EXPECT_EQ(recordingIndicatorText(time, c.camera), QString::fromUtf8(c.indicator));
    }

    // The countdown names the stop key chosen for the recording in the form shown to the user.
    EXPECT_EQ(countdownStatus(3, RecordingStopKey::doubleEscape),
              QStringLiteral("3 seconds until recording · Stop: Double-press Esc"));
    EXPECT_EQ(countdownStatus(1, RecordingStopKey::commandEscape),
              QStringLiteral("1 seconds until recording · Stop: Super+Esc"));
    EXPECT_EQ(countdownStatus(10, RecordingStopKey::f8),
              QStringLiteral("10 seconds until recording · Stop: F8 (Fn + F8 on some keyboards)"));
    EXPECT_EQ(countdownIndicatorText(5), QStringLiteral("● 5 seconds until recording"));

    // The paused total is cut to whole seconds: 61.9 s + 10.5 s.
    EXPECT_EQ(pausedIndicatorText(mediaTicks(61.9) + mediaTicks(10.5)), QStringLiteral("● Recording paused  01:12"));
    // A paused total of 6000 s is shown as 100:00, without wrapping the minutes.
    EXPECT_EQ(pausedIndicatorText(6000 * second), QStringLiteral("● Recording paused  100:00"));
}

// autoStopDeadline adds to the start time what remains of the limit plus 0.08 s. For 300 − 290 =
// 10 the deadline is 10.08 s after the start, a recording already at 310 s stops 0.08 s after it,
// and a limit of 0 gives no deadline.
TEST(RecordingRules, AutomaticStopDeadlines)
{
    struct Case {
        int limit;
        MediaTicks recorded;
        std::optional<double> afterStart;
    };
    const Case cases[] = {
        {300, 290 * second, 10.08}, {300, 0, 300.08},     {300, 310 * second, 0.08}, // already past the limit
        {60, 20 * second, 40.08},   {0, 0, std::nullopt},
    };
    for (const Case &c : cases) {
        // 500.0 is the start time, so each expected value is the deadline's distance from it;
        // EXPECT_NEAR absorbs the floating-point error of that subtraction.
        const std::optional<double> deadline = autoStopDeadline(500.0, c.limit, c.recorded);
        ASSERT_EQ(deadline.has_value(), c.afterStart.has_value()) << c.limit;
        if (deadline)
            EXPECT_NEAR(*deadline - 500.0, *c.afterStart, 1e-9) << c.limit;
    }
}

// trimmedDuration(cut, now, start, raw length) measures from the reported start to the cut, or to
// now when there is no cut, takes off a 0.08 s end allowance, and stays between zero and the raw
// file's length. 100.19 − 100.0 − 0.08 = 0.11 s = 6600 ticks, which is kept because it is greater
// than shortestKeptSegment; 0.1 s is not greater.
TEST(RecordingRules, TrimmingKeepsWhatWasRecordedLessTheEndAllowance)
{
    const MediaTicks longRaw = 3600 * second;
    // 0.18 s from start to cut leaves exactly 0.1 s: thrown away.
    const MediaTicks shortest = trimmedDuration(100.18, 200, 100.0, longRaw);
    EXPECT_EQ(shortest, 6000);
    EXPECT_FALSE(shortest > shortestKeptSegment);
    const MediaTicks kept = trimmedDuration(100.19, 200, 100.0, longRaw);
    EXPECT_EQ(kept, 6600);
    EXPECT_TRUE(kept > shortestKeptSegment);

    // 0.05 s is less than the allowance, so the result stops at zero instead of going negative.
    EXPECT_EQ(trimmedDuration(100.05, 200, 100.0, longRaw), 0);
    // No cut: the segment ended by itself now.
    EXPECT_EQ(trimmedDuration(std::nullopt, 110.08, 100.0, longRaw), 10 * second);
    // Never longer than the raw file; a start never reported keeps it whole.
    EXPECT_EQ(trimmedDuration(160.0, 200, 100.0, 50 * second), 50 * second);
    EXPECT_EQ(trimmedDuration(160.0, 200, std::nullopt, 7 * second), 7 * second);
}

// onFrameGrid rounds a length to the nearest whole frame at the given rate, never past the limit;
// at 30 fps one frame is 2000 ticks.
TEST(RecordingRules, KeptLengthsAreWholeFrames)
{
    struct Case {
        MediaTicks length;
        int fps;
        MediaTicks limit;
        MediaTicks kept;
    };
    const MediaTicks frame30 = second / 30;
    // At 60 fps, 4.92 s is 295.2 frames, which rounds to 295.
    for (const Case &c : {
             Case{mediaTicks(2.92), 30, 3600 * second, 88 * frame30}, // 87.6 frames: the nearest
             Case{mediaTicks(2.91), 30, 3600 * second, 87 * frame30}, // 87.3 frames
             Case{mediaTicks(4.92), 60, 3600 * second, 295 * second / 60},
             Case{300 * second, 30, 3600 * second, 300 * second}, // on the grid already
             // The nearest would be longer than the raw file: the frame before.
             Case{mediaTicks(2.92), 30, mediaTicks(2.92), 87 * frame30},
         }) {
        EXPECT_EQ(onFrameGrid(c.length, c.fps, c.limit), c.kept) << c.length << " at " << c.fps << " fps";
    }
}

// planJoin lays the segments end to end by their kept durations: the writer's video file gives the
// picture, the raw file the sound. Each JoinPiece names a file, its track, where to read from, how
// long, and where it lands in the joined timeline. The picture's offset inside a segment comes
// from the files' origins when they are given, and otherwise from where the raw file's own video
// track starts.
TEST(RecordingRules, JoinPlacement)
{
    // Builds a writer file with one video track, id 0, running from start for duration.
    const auto video = [](MediaTicks start, MediaTicks duration) {
        return MediaFileInfo{start + duration, {MediaTrack{MediaTrack::Kind::video, 0, start, duration}}, {}};
    };
    const auto withOrigin = [](MediaFileInfo info, double origin) {
        info.origin = origin;
        return info;
    };
    // Builds a raw file with an optional video track from videoStart to the file's end, plus audio
    // tracks numbered from 1 that cover the whole file.
    const auto raw = [](std::optional<MediaTicks> videoStart, int audioTracks, MediaTicks duration) {
        MediaFileInfo info{duration, {}, {}};
        if (videoStart)
            info.tracks.append(MediaTrack{MediaTrack::Kind::video, 0, *videoStart, duration - *videoStart});
        for (int i = 0; i < audioTracks; ++i)
            info.tracks.append(MediaTrack{MediaTrack::Kind::audio, i + 1, 0, duration});
        return info;
    };

    // Two 10 s segments, writer files longer than that; the second raw file's
    // picture starts at 0.5 s.
    {
        const QList<SegmentMedia> segments{
            {"r1", "v1", 10 * second, raw(0, 1, 12 * second), video(0, 12 * second)},
            {"r2", "v2", 10 * second, raw(second / 2, 1, 12 * second), video(0, 12 * second)},
        };
        // r2's picture starts 0.5 s in, so v2 lands at 10.5 s and is cut to 9.5 s to end at the 20
        // s total. Each raw file's sound fills its whole 10 s, and the extra 2 s of every file are
        // left out.
        const Result<JoinPlan> plan = planJoin(segments);
        ASSERT_TRUE(plan);
        EXPECT_EQ(plan->duration, 20 * second);
        EXPECT_EQ(plan->video, (QList<JoinPiece>{{"v1", 0, 0, 10 * second, 0},
                                                 {"v2", 0, 0, 9 * second + second / 2, 10 * second + second / 2}}));
        ASSERT_EQ(plan->audio.size(), 1);
        EXPECT_EQ(plan->audio[0],
                  (QList<JoinPiece>{{"r1", 1, 0, 10 * second, 0}, {"r2", 1, 0, 10 * second, 10 * second}}));

        // The same placement from the files' recorded origins: the writer's
        // first frame half a second after the sound began. The origins win
        // over a raw file's own picture.
        QList<SegmentMedia> known = segments;
        // 2000.75 − 2000.25 = 0.5 s, the same offset the raw file's own picture gave before.
        known[1].rawInfo = withOrigin(raw(std::nullopt, 1, 12 * second), 2000.25);
        known[1].videoInfo = withOrigin(video(0, 12 * second), 2000.75);
        EXPECT_EQ(planJoin(known)->video, plan->video);
        // Equal origins mean no offset, so the 1 s start of this raw file's picture is ignored.
        known[0].rawInfo = withOrigin(raw(second, 1, 12 * second), 1000.0);
        known[0].videoInfo = withOrigin(video(0, 12 * second), 1000.0);
        EXPECT_EQ(planJoin(known)->video, plan->video);
    }

    // Audio tracks by position across segments; a picture that began before
    // the sound loses its head; a source outside its window adds nothing.
    {
        const QList<SegmentMedia> segments{
            {"r1", "v1", 4 * second, withOrigin(raw(std::nullopt, 2, 5 * second), 10.0),
             withOrigin(video(0, 5 * second), 9.75)},
            {"r2", "v2", 4 * second, withOrigin(raw(std::nullopt, 1, 5 * second), 20.0),
             withOrigin(video(0, 5 * second), 25.0)},
            {"r3", "v3", 2 * second, raw(std::nullopt, 2, 3 * second), video(0, 3 * second)},
        };
        // Segment 1's picture began 0.25 s before its sound (9.75 against 10.0), so reading starts
        // 0.25 s into v1. Segment 2's picture starts 5 s after its sound, beyond its 4 s, so v2
        // gives no piece and nothing covers 4 s to 8 s. Segment 3 has no origins and no raw
        // picture, so v3 starts with its segment at 8 s.
        const Result<JoinPlan> plan = planJoin(segments);
        ASSERT_TRUE(plan);
        EXPECT_EQ(plan->duration, 10 * second);
        EXPECT_EQ(plan->video,
                  (QList<JoinPiece>{{"v1", 0, second / 4, 4 * second, 0}, {"v3", 0, 0, 2 * second, 8 * second}}));
        // Audio lists follow the track's position: r2 has only one audio track, so the second list
        // skips it, while r3 still lands at 8 s.
        ASSERT_EQ(plan->audio.size(), 2);
        EXPECT_EQ(plan->audio[0], (QList<JoinPiece>{{"r1", 1, 0, 4 * second, 0},
                                                    {"r2", 1, 0, 4 * second, 4 * second},
                                                    {"r3", 1, 0, 2 * second, 8 * second}}));
        EXPECT_EQ(plan->audio[1],
                  (QList<JoinPiece>{{"r1", 2, 0, 4 * second, 0}, {"r3", 2, 0, 2 * second, 8 * second}}));
    }

    // An empty segment list is refused as too short; a writer file with no tracks is refused as
    // having no video.
    const Result<JoinPlan> empty = planJoin({});
    ASSERT_FALSE(empty);
    EXPECT_EQ(empty.error().message, QStringLiteral("The recording is too short. Record again."));
    const Result<JoinPlan> pictureless =
        planJoin({{"r", "v", second, raw(std::nullopt, 1, second), MediaFileInfo{second, {}, std::nullopt}}});
    ASSERT_FALSE(pictureless);
    EXPECT_EQ(pictureless.error().message, QStringLiteral("No recorded video was available."));
}

TEST(RecordingRules, RecoveryListAndFreeNamesOnARealFolder)
{
    // A real temporary folder, because recoveryList and freeDestination look at what is on disk.
    QTemporaryDir folder;
    const auto path = [&](const char *name) { return folder.filePath(QString::fromUtf8(name)); };
    for (const char *name : {"Veltrim-B.mp4", "Veltrim-A.mp4", "Veltrim-Video-A.mp4"}) {
        QFile file(path(name));
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    }
    // The missing file is dropped, the repeated B appears once, and the result comes back in path
    // order.
    EXPECT_EQ(recoveryList({path("Veltrim-B.mp4"), path("Veltrim-gone.mp4"), path("Veltrim-Video-A.mp4"),
                            path("Veltrim-A.mp4"), path("Veltrim-B.mp4")}),
              (QStringList{path("Veltrim-A.mp4"), path("Veltrim-B.mp4"), path("Veltrim-Video-A.mp4")}));
    EXPECT_TRUE(recoveryList({path("Veltrim-gone.mp4")}).isEmpty());

    const QString destination = path("Veltrim-Demo-1.mp4");
    // A free name comes back unchanged. Once it is taken, "-2" goes before the extension, and
    // higher numbers are tried while anything at all exists under the name.
    EXPECT_EQ(freeDestination(destination), destination);
    QFile(destination).open(QIODevice::WriteOnly);
    EXPECT_EQ(freeDestination(destination), path("Veltrim-Demo-1-2.mp4"));
    // Whatever stands there takes the name: a dangling link, a folder.
    ASSERT_TRUE(QFile::link(path("nowhere"), path("Veltrim-Demo-1-2.mp4")));
    ASSERT_TRUE(QDir().mkdir(path("Veltrim-Demo-1-3.mp4")));
    EXPECT_EQ(freeDestination(destination), path("Veltrim-Demo-1-4.mp4"));
    // The second argument decides whether a name counts as taken; when it always answers yes, the
    // result is empty.
    EXPECT_EQ(freeDestination(destination, [](const QString &) { return true; }), std::nullopt);

    // The joined file's temporary is a hidden name beginning with ".Veltrim-", in the
    // destination's own folder.
    EXPECT_TRUE(QFileInfo(joinedTemporaryPath(destination)).fileName().startsWith(QStringLiteral(".Veltrim-")));
    EXPECT_EQ(QFileInfo(joinedTemporaryPath(destination)).dir(), QDir(folder.path()));
}

// StopKeyMatcher::match takes one key press at a time and returns the time of the press that began
// a stop sequence, or nothing. A double Esc needs two fresh, unmodified Esc presses at most 450 ms
// apart, counted in milliseconds. Auto-repeats neither complete nor break a pair, and any other
// key resets it. F8 and Super+Esc stop on a single fresh press with exactly their own modifiers.
TEST(RecordingRules, StopKeySequences)
{
    using K = StopKeyCode;
    using M = StopKeyModifier;
    struct Press {
        K key;
        double time;
        StopKeyModifiers modifiers = {};
        bool repeat = false;
    };
    struct Case {
        const char *name;
        RecordingStopKey choice;
        std::vector<Press> presses;
        // Each entry is the expected return for the press at the same position.
        std::vector<std::optional<double>> stops; // per press
    };
    // An empty optional, named to keep the expected columns short.
    const std::optional<double> no;
    const Case cases[] = {
        {"450 ms apart", RecordingStopKey::doubleEscape, {{K::escape, 10.0}, {K::escape, 10.45}}, {no, 10.0}},
        {"451 ms apart, then a third within 450 ms of the second",
         RecordingStopKey::doubleEscape,
         {{K::escape, 10.0}, {K::escape, 10.451}, {K::escape, 10.8}},
         {no, no, 10.451}},
        // 3.75 − 3.3 is a hair above 0.45 in binary; in milliseconds it is 450.
        {"450 ms in awkward seconds", RecordingStopKey::doubleEscape, {{K::escape, 3.3}, {K::escape, 3.75}}, {no, 3.3}},
        {"another key between",
         RecordingStopKey::doubleEscape,
         {{K::escape, 10.0}, {K::other, 10.1}, {K::escape, 10.2}},
         {no, no, no}},
        {"modifiers",
         RecordingStopKey::doubleEscape,
         {{K::escape, 10.0, M::shift}, {K::escape, 10.1, M::shift}},
         {no, no}},
        {"held down",
         RecordingStopKey::doubleEscape,
         {{K::escape, 10.0}, {K::escape, 10.1, {}, true}, {K::escape, 10.3, {}, true}},
         {no, no, no}},
        {"held, then pressed again",
         RecordingStopKey::doubleEscape,
         {{K::escape, 10.0}, {K::escape, 10.1, {}, true}, {K::escape, 10.4}},
         {no, no, 10.0}},
        {"a stop consumes the pair",
         RecordingStopKey::doubleEscape,
         {{K::escape, 10.0}, {K::escape, 10.2}, {K::escape, 10.3}},
         {no, 10.0, no}},
        {"F8",
         RecordingStopKey::f8,
         {{K::f8, 5.0, M::shift}, {K::f8, 5.5, {}, true}, {K::escape, 6.0}, {K::f8, 7.0}},
         {no, no, no, 7.0}},
        {"Super+Esc",
         RecordingStopKey::commandEscape,
         {{K::escape, 1.0}, {K::escape, 2.0, M::super | M::shift}, {K::escape, 3.0, M::super}},
         {no, no, 3.0}},
    };
    for (const Case &c : cases) {
        // A new matcher for each case, so no half-finished pair carries over from one case to the
        // next.
        StopKeyMatcher matcher{c.choice, std::nullopt};
        for (size_t i = 0; i < c.presses.size(); ++i) {
            const Press &p = c.presses[i];
            EXPECT_EQ(matcher.match(KeyPress{p.key, p.modifiers, p.time, p.repeat}), c.stops[i])
                << c.name << ", press " << i;
        }
    }
}

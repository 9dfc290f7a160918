// The recorder end to end, on a display and a sound server of each test's
// own: the X11 capture, PulseAudio and the FFmpeg writers and join behind
// DemoRecorder, checked on the saved file.
#include "RecordingE2e.h"

#include "camera/PersonSegmenter.h"
#include "camera/TestCameraBackend.h"
#include "platform/x11/OverlayWindow.h"
#include "recording/RecordingRules.h"

#include <algorithm>

using namespace veltrim;
using namespace veltrim::test;

namespace {

constexpr QRect screen(0, 0, 1920, 1080);
// Where the picture's size is not the point, a display of half that size
// keeps the recording cheap, so a busy machine still runs it in real time.
constexpr QRect halfScreen(0, 0, 960, 540);
#define ON_HALF_DISPLAY() VELTRIM_E2E_ON_OWN_DISPLAY(QStringLiteral("--size"), QStringLiteral("960x540"))

TEST(RecordingEndToEnd, ADisplayWithThePointerAndBothSoundsWithoutTheProgramsOtherWindowsStopsByItself)
{
    ON_HALF_DISPLAY();
    RecorderRun run(OwnPulse::Microphone::sine, RecorderRun::Indicator::program);
    ASSERT_TRUE(run.pulse.ready());
    MovingPattern pattern(halfScreen);
    Client pointer;
    pointer.useRedPointer();
    const QPoint pointerAt(750, 400);
    pointer.movePointer(pointerAt);

    // The program's own windows: one left out of the picture (as the
    // settings window is), one kept (as an effect panel is).
    const QRect leftOut(100, 320, 200, 150);
    SolidWindow settings(leftOut, QColor::fromRgb(sceneYellow));
    settings.show();
    const QRect keptArea(500, 320, 100, 100);
    OverlayWindow kept;
    kept.setGeometry(keptArea);
    kept.setContentWidget(new SolidWindow(QRect(0, 0, 100, 100), QColor::fromRgb(sceneMagenta)));
    kept.setDrawnRegion(QRegion(0, 0, 100, 100));
    kept.show();
    ASSERT_TRUE(waitUntil([&] { return settings.isVisible() && kept.isVisible(); }, 10));

    const double systemTone = 1000;
    run.pulse.playTone(systemTone, 30);
    RecordingRequest request = run.request();
    request.overlayWindowIDs = {kept.windowNumber()};
    request.autoStopAfter = 5;
    // The program's windows on screen during the countdown (the countdown
    // panel, the indicator) and while recording (the indicator).
    e2e::XScreen x;
    QList<QRect> ownAreas;
    const auto noteOwnWindows = [&] {
        for (const e2e::TopLevel &window : x.windowsOf(QCoreApplication::applicationPid(), true))
            if (window.id != kept.windowNumber() && !ownAreas.contains(window.geometry))
                ownAreas.append(window.geometry);
    };
    run.recorder->start(request);
    ASSERT_TRUE(waitUntil([&] { return run.recorder->phase() == DemoRecorder::Phase::countdown; }, 30))
        << run.story().toStdString();
    RecorderRun::recordFor(0.3);
    noteOwnWindows();
    ASSERT_TRUE(waitUntil([&] { return run.recorder->phase() == DemoRecorder::Phase::recording; }, 30))
        << run.story().toStdString();
    const std::optional<double> startedAt = run.recorder->startedAt();
    ASSERT_TRUE(startedAt);
    RecorderRun::recordFor(0.3);
    noteOwnWindows();
    ownAreas.removeAll(QRect());
    EXPECT_GE(ownAreas.size(), 3) << "the left-out window, the countdown and the indicator were on screen";
    ASSERT_TRUE(run.waitForOutcome());
    ASSERT_FALSE(run.outcome->error) << run.outcome->error->toStdString();
    ASSERT_TRUE(run.outcome->file);
    EXPECT_EQ(run.completions, 1);
    const QString file = run.outcome->file->toLocalFile();
    EXPECT_EQ(file, run.destination());
    EXPECT_TRUE(filesIn(run.segmentFolder()).isEmpty()) << "the segment files are gone once saved";

    // One H.264 picture of the display's size at 30 frames a second and one
    // sound track, both exactly the automatic stop's 5 s long.
    const FileInfo info = readFile(file);
    const auto pictures = tracksOf(info, AVMEDIA_TYPE_VIDEO);
    const auto sounds = tracksOf(info, AVMEDIA_TYPE_AUDIO);
    ASSERT_EQ(pictures.size(), 1u);
    ASSERT_EQ(sounds.size(), 1u);
    const Track &picture = *pictures.front();
    EXPECT_EQ(picture.parameters->codec_id, AV_CODEC_ID_H264);
    EXPECT_EQ(picture.parameters->width, halfScreen.width());
    EXPECT_EQ(picture.parameters->height, halfScreen.height());
    const double frame = 1.0 / 30;
    EXPECT_NEAR(double(picture.end - picture.start) / 60000, 5.0, frame);
    EXPECT_NEAR(double(sounds.front()->end) / 60000, 5.0, frame);

    // Every frame shows the pattern as it was on screen then, with the
    // pointer drawn where it is, the kept panel, and nothing of the
    // program's other windows (the left-out one, the indicator, the
    // countdown).
    int frames = 0, patternFrames = 0, offTime = 0;
    QList<QString> faults;
    SquareMotion motion;
    std::vector<double> times;
    struct Square {
        double t;
        int x;
        bool repeat;
    };
    std::vector<Square> seen;
    QImage previous;
    forEachFrame(file, [&](double t, const QImage &image) {
        ++frames;
        times.push_back(t);
        // A tick the capture missed repeats the picture before: it shows
        // the square where it was at that earlier tick.
        const bool repeat = !previous.isNull() && image == previous;
        previous = image.copy();
        const int x = squareAt(image);
        motion.add(t, x);
        if (frames == 75)
            e2e::saveArtifact(image, QStringLiteral("display-recording-frame"));
        if (x < 0 && frames - patternFrames <= 3)
            e2e::saveArtifact(image, QStringLiteral("no-square-%1").arg(t, 0, 'f', 3));
        if (x >= 0)
            ++patternFrames;
        seen.push_back({t, x, repeat});
        const auto check = [&](bool ok, const char *what) {
            if (!ok && faults.size() < 5)
                faults.append(QStringLiteral("%1 at %2 s").arg(QLatin1String(what)).arg(t, 0, 'f', 3));
        };
        check(looksLike(image, pointerAt, sceneRed) && looksLike(image, pointerAt + QPoint(6, 6), sceneRed) &&
                  looksLike(image, pointerAt + QPoint(14, 14), sceneBlue),
              "pointer not at its place");
        check(looksLike(image, keptArea.center(), sceneMagenta), "kept panel missing");
        // Where the program's other windows stood, the pattern.
        for (const QRect &area : ownAreas) {
            const QRect in = area.intersected(halfScreen).adjusted(3, 3, -3, -3);
            for (const QPoint p : {in.topLeft(), in.topRight(), in.center(), in.bottomLeft(), in.bottomRight()}) {
                if (!keptArea.contains(p))
                    check(looksLike(image, p, sceneBlue) || looksLike(image, p, sceneGreen), "a program window seen");
            }
        }
    });
    // Each picture shows the square where it was when it was taken (the
    // encoder's colours blur its edge by a pixel or two). Frames repeating
    // the picture before (ticks the capture told unchanged or missed) show
    // the picture taken at the first frame of their run. The file's first
    // picture alone may also have come late and stand for the ticks before
    // it, the file always beginning at its time 0: it was taken at one of
    // the ticks of its run.
    for (size_t i = 0; i < seen.size(); ++i) {
        if (seen[i].x < 0 || seen[i].repeat)
            continue;
        size_t last = i;
        while (i == 0 && last + 1 < seen.size() && seen[last + 1].repeat)
            ++last;
        bool shown = false;
        for (int on : pattern.positionsBetween(*startedAt + seen[i].t - 0.1, *startedAt + seen[last].t + 0.1))
            shown = shown || std::abs(on - seen[i].x) <= 3;
        if (!shown && ++offTime <= 3)
            faults.append(QStringLiteral("square at %1 at %2 s").arg(seen[i].x).arg(seen[i].t, 0, 'f', 3));
    }

    // A frame a tick, in order, each a tick after the one before.
    EXPECT_LE(frames, 151);
    EXPECT_TRUE(std::is_sorted(times.begin(), times.end()) &&
                std::adjacent_find(times.begin(), times.end()) == times.end())
        << "frame times go forward";
    std::vector<double> gaps;
    for (size_t i = 1; i < times.size(); ++i)
        gaps.push_back(times[i] - times[i - 1]);
    ASSERT_FALSE(gaps.empty());
    std::sort(gaps.begin(), gaps.end());
    EXPECT_NEAR(gaps[gaps.size() / 2], frame, 0.1 * frame) << "median interval";
    // The screen changes at every tick, and the file shows it.
    EXPECT_GE(patternFrames, frames - 1) << "the square is in every frame";
    motion.expectKeepingUp();
    EXPECT_EQ(offTime, 0) << "frames show the square where it was at their time";
    EXPECT_TRUE(faults.isEmpty()) << faults.join(QStringLiteral("; ")).toStdString();

    // Both sounds in the one track: the microphone's 440 Hz and the
    // system sound's tone, from start to end.
    const DecodedSound sound = decodeSound(file);
    ASSERT_EQ(sound.rate, 48000);
    for (const double from : {0.5, 2.5, 4.0}) {
        const size_t at = size_t(from * 48000);
        EXPECT_GT(toneStrength(sound.samples, 48000, OwnPulse::microphoneFrequency, at, 24000), 0.02) << from;
        EXPECT_GT(toneStrength(sound.samples, 48000, systemTone, at, 24000), 0.1) << from;
    }
}

TEST(RecordingEndToEnd, ARegionOfTheDisplayStoppedWithItsKey)
{
    ON_HALF_DISPLAY();
    RecorderRun run;
    ASSERT_TRUE(run.pulse.ready());
    MovingPattern pattern(halfScreen);
    // A mark of another program inside the region, one outside it.
    Client other;
    const QRect inside(260, 280, 40, 40), outside(800, 450, 40, 40);
    other.window(inside, sceneMagenta);
    other.window(outside, sceneMagenta);

    // The middle of the display: 480 × 270 pixels from (240, 81), kept at
    // that size (a recording is never enlarged).
    RecordingRequest request = run.request();
    request.region = RecordingRegion{request.displayID, 0.25, 0.15, 0.5, 0.5};
    request.stopKey = RecordingStopKey::f8;
    const QPoint origin(240, 81);
    const std::optional<double> startedAt = run.startRecording(request);
    ASSERT_TRUE(startedAt);
    RecorderRun::recordFor(2.0);
    Client keys;
    const double pressed = Clock::systemUptime();
    typeKey(keys, XK_F8);
    const double sent = Clock::systemUptime();
    ASSERT_TRUE(run.waitForOutcome());
    ASSERT_TRUE(run.outcome->file) << run.story().toStdString();

    const QString file = run.outcome->file->toLocalFile();
    const FileInfo info = readFile(file);
    const auto pictures = tracksOf(info, AVMEDIA_TYPE_VIDEO);
    ASSERT_EQ(pictures.size(), 1u);
    EXPECT_EQ(pictures.front()->parameters->width, 480);
    EXPECT_EQ(pictures.front()->parameters->height, 270);
    // Cut at the key press.
    const double frame = 1.0 / 30;
    const double length = double(pictures.front()->end - pictures.front()->start) / 60000;
    EXPECT_GT(length, pressed - *startedAt - segmentEndAllowance - frame);
    EXPECT_LT(length, sent - *startedAt - segmentEndAllowance + frame);

    int frames = 0;
    SquareMotion motion;
    QStringList faults;
    forEachFrame(file, [&](double t, const QImage &image) {
        ++frames;
        motion.add(t, squareAt(image, origin));
        const QPoint mark = inside.center() - origin;
        if (!looksLike(image, mark, sceneMagenta) || !looksLike(image, QPoint(2, 2), sceneBlue) ||
            !looksLike(image, QPoint(477, 267), sceneBlue))
            faults.append(QString::number(t));
    });
    EXPECT_GT(frames, 30);
    // While in the region, the square moves at every tick.
    EXPECT_GT(motion.frames(), frames / 3) << "the square passes through the region";
    motion.expectKeepingUp();
    EXPECT_TRUE(faults.isEmpty()) << "frames not showing the region: " << faults.join(u' ').toStdString();
}

TEST(RecordingEndToEnd, AWindowCoveredByOthersIsRecordedWhole)
{
    VELTRIM_E2E_ON_OWN_DISPLAY();
    RecorderRun run;
    ASSERT_TRUE(run.pulse.ready());
    Client other;
    const QRect target(300, 200, 640, 360);
    const ::Window window = other.window(target, sceneGreen);
    other.fill(window, QRect(0, 0, 40, 40), sceneBlack);
    // Covered by another program's window and by one of the program's own.
    other.window(QRect(500, 300, 300, 300), sceneWhite);
    SolidWindow own(QRect(250, 450, 300, 200), QColor::fromRgb(sceneYellow));
    own.show();
    ASSERT_TRUE(waitUntil([&] { return own.isVisible(); }, 10));

    run.chosenWindow = quint32(window);
    RecordingRequest request = run.request();
    request.windowOnly = true;
    ASSERT_TRUE(run.startRecording(request));
    EXPECT_EQ(run.windowChoices, 1);
    RecorderRun::recordFor(1.5);
    // Stopped from the indicator.
    ASSERT_TRUE(run.indicator);
    run.indicator->pressStop();
    ASSERT_TRUE(run.waitForOutcome());
    ASSERT_TRUE(run.outcome->file) << run.story().toStdString();

    const QString file = run.outcome->file->toLocalFile();
    const FileInfo info = readFile(file);
    const auto pictures = tracksOf(info, AVMEDIA_TYPE_VIDEO);
    ASSERT_EQ(pictures.size(), 1u);
    EXPECT_EQ(pictures.front()->parameters->width, 640);
    EXPECT_EQ(pictures.front()->parameters->height, 360);
    int frames = 0;
    QStringList faults;
    forEachFrame(file, [&](double t, const QImage &image) {
        ++frames;
        // The window's own picture everywhere, also under the windows above.
        const bool whole = looksLike(image, QPoint(20, 20), sceneBlack) &&
                           looksLike(image, QPoint(320, 180), sceneGreen) &&
                           looksLike(image, QPoint(400, 250), sceneGreen) && // under the other program's window
                           looksLike(image, QPoint(100, 330), sceneGreen) && // under the program's own
                           looksLike(image, QPoint(635, 355), sceneGreen);
        if (!whole)
            faults.append(QString::number(t));
    });
    EXPECT_GT(frames, 20);
    EXPECT_TRUE(faults.isEmpty()) << "frames not showing the window whole: " << faults.join(u' ').toStdString();
}

TEST(RecordingEndToEnd, DoubleEscDuringTheCountdownCancelsAndLeavesNoFile)
{
    VELTRIM_E2E_ON_OWN_DISPLAY();
    RecorderRun run;
    ASSERT_TRUE(run.pulse.ready());
    RecordingRequest request = run.request();
    request.seconds = 3;
    run.recorder->start(request);
    ASSERT_TRUE(waitUntil([&] { return run.recorder->phase() == DemoRecorder::Phase::countdown; }, 30))
        << run.story().toStdString();
    EXPECT_FALSE(filesIn(run.segmentFolder()).isEmpty()) << "the first segment is ready";
    Client keys;
    typeKey(keys, XK_Escape);
    typeKey(keys, XK_Escape, 100);
    ASSERT_TRUE(run.waitForOutcome(10));
    EXPECT_EQ(run.recorder->phase(), DemoRecorder::Phase::idle);
    EXPECT_FALSE(run.outcome->file);
    EXPECT_FALSE(run.outcome->error) << run.outcome->error->toStdString();
    EXPECT_EQ(run.statuses.last(), QStringLiteral("Ready to record"));
    EXPECT_FALSE(run.statuses.contains(QStringLiteral("Starting recording…")));
    // Nothing was recorded and nothing is left: no saved file, no segment
    // file (the writer's file goes once its discard is done).
    EXPECT_TRUE(filesIn(run.saveFolder()).isEmpty());
    EXPECT_TRUE(waitUntil([&] { return filesIn(run.segmentFolder()).isEmpty(); }, 10))
        << filesIn(run.segmentFolder()).join(u' ').toStdString();
}

TEST(RecordingEndToEnd, TheCameraInsetSitsWhereItsSettingsPutItWithItsShape)
{
    ON_HALF_DISPLAY();
    // The generated camera, showing a cyan picture.
    QTemporaryDir pictures;
    useSolidTestCamera(pictures, qRgb(0, 255, 255));
    RecorderRun run;
    ASSERT_TRUE(run.pulse.ready());
    MovingPattern pattern(halfScreen);

    // A circle near the bottom right: y is measured from the bottom.
    RecordingCameraSettings camera;
    camera.x = 0.97;
    camera.y = 0.03;
    camera.size = 0.3;
    camera.savedShape = QStringLiteral("circle");
    RecordingRequest request = run.request();
    request.cameraSettings = camera;
    ASSERT_TRUE(run.startRecording(request));
    EXPECT_TRUE(run.statuses.contains(QStringLiteral("Checking camera permission…"))) << run.story().toStdString();
    EXPECT_TRUE(run.statuses.contains(QStringLiteral("Starting camera…")));
    RecorderRun::recordFor(1.5);
    EXPECT_FALSE(run.statuses.last().contains(QStringLiteral("Camera unavailable")))
        << run.statuses.last().toStdString();
    run.recorder->stop(Clock::systemUptime());
    ASSERT_TRUE(run.waitForOutcome());
    ASSERT_TRUE(run.outcome->file) << run.story().toStdString();

    const double height = halfScreen.height();
    const QRectF up = camera.frame(QRectF(halfScreen));
    const QRectF inset(up.x(), height - up.y() - up.height(), up.width(), up.height()); // rows from the top
    ASSERT_GT(inset.top(), height / 2) << "the inset is in the lower half";
    int frames = 0;
    SquareMotion motion;
    QStringList faults;
    forEachFrame(run.outcome->file->toLocalFile(), [&](double t, const QImage &image) {
        ++frames;
        motion.add(t, squareAt(image));
        const QPoint centre = inset.center().toPoint();
        const QPoint corner = inset.topLeft().toPoint() + QPoint(4, 4);      // outside the circle
        const QPoint mirrored(centre.x(), int(height - inset.center().y())); // where y down would put it
        if (!looksLike(image, centre, qRgb(0, 255, 255)) || !looksLike(image, corner, sceneBlue) ||
            !looksLike(image, mirrored, sceneBlue))
            faults.append(QString::number(t));
    });
    EXPECT_GT(frames, 20);
    // Every tick's picture is composed anew with the camera: the screen in
    // it moves on all the same.
    motion.expectKeepingUp();
    EXPECT_TRUE(faults.isEmpty()) << "frames without the inset in its place: " << faults.join(u' ').toStdString();
}

// The inset of a camera showing a person, recorded once sharp and once with
// the background blurred: where the network sees the background the inset
// changes, where it sees the person it stays as it was.
TEST(RecordingEndToEnd, TheBlurSoftensTheInsetsBackgroundAndKeepsThePersonSharp)
{
    VELTRIM_E2E_ON_OWN_DISPLAY();
    auto segmenter = PersonSegmenter::load(PersonSegmenter::modelPath());
    if (!segmenter)
        GTEST_SKIP() << "the segmentation model is not installed (scripts/setup.sh installs it)";
    // The camera shows a person (python3-skimage's astronaut) in front of a
    // chequered wall, detail that a blur cannot leave as it was.
    const QImage person(QStringLiteral("/usr/lib/python3/dist-packages/skimage/data/astronaut.png"));
    ASSERT_FALSE(person.isNull()) << "python3-skimage's picture of a person is missing";
    QImage scene(1280, 720, QImage::Format_RGB32);
    {
        QPainter painter(&scene);
        for (int y = 0; y < scene.height(); y += 16)
            for (int x = 0; x < scene.width(); x += 16)
                painter.fillRect(x, y, 16, 16, ((x + y) / 16) % 2 ? QColor(60, 60, 60) : QColor(200, 200, 200));
        painter.drawImage(QRect(400, 120, 480, 600), person);
    }
    QTemporaryDir pictures;
    const QString cameraPicture = pictures.filePath(QStringLiteral("camera.png"));
    ASSERT_TRUE(scene.save(cameraPicture));
    qputenv("VELTRIM_TEST_CAMERA", QFile::encodeName(cameraPicture));

    // A large circle at its default place.
    RecordingCameraSettings camera;
    camera.savedShape = QStringLiteral("circle");
    camera.size = 0.5;
    const QRectF up = camera.frame(QRectF(0, 0, 1920, 1080));
    const QRect inset = QRectF(up.x(), 1080 - up.y() - up.height(), up.width(), up.height()).toRect();
    std::map<bool, QImage> insets; // blurred or not → the inset a while into the recording
    for (const bool blur : {false, true}) {
        SCOPED_TRACE(blur ? "blurred" : "sharp");
        RecorderRun run;
        ASSERT_TRUE(run.pulse.ready());
        MovingPattern pattern(screen);
        camera.blurBackground = blur;
        RecordingRequest request = run.request();
        request.cameraSettings = camera;
        ASSERT_TRUE(run.startRecording(request));
        RecorderRun::recordFor(3.0);
        run.recorder->stop(Clock::systemUptime());
        ASSERT_TRUE(run.waitForOutcome());
        ASSERT_TRUE(run.outcome->file) << run.story().toStdString();
        // The last frame: late enough for the blur's mask to have settled.
        double last = -1;
        forEachFrame(run.outcome->file->toLocalFile(), [&](double t, const QImage &image) {
            last = t;
            insets[blur] = image.copy(inset);
        });
        ASSERT_GE(last, 1.0) << "the file holds no frame a second in";
    }

    // The person as the network sees it in the sharp inset; pixels well
    // inside the person or well inside the background (away from the mask's
    // soft edge, the circle's rim and the test camera's moving bar at the
    // bottom) are compared.
    const QImage &sharp = insets[false];
    const QImage &blurred = insets[true];
    const std::vector<float> mask = segmenter->segment(sharp);
    const QSize cells = segmenter->maskSize();
    const auto cellAt = [&](int x, int y) {
        const int cx = std::clamp(x * cells.width() / sharp.width(), 0, cells.width() - 1);
        const int cy = std::clamp(y * cells.height() / sharp.height(), 0, cells.height() - 1);
        return QPoint(cx, cy);
    };
    const auto surely = [&](QPoint cell, bool personThere) {
        for (int dy = -3; dy <= 3; ++dy)
            for (int dx = -3; dx <= 3; ++dx) {
                const int x = std::clamp(cell.x() + dx, 0, cells.width() - 1);
                const int y = std::clamp(cell.y() + dy, 0, cells.height() - 1);
                const float p = mask[size_t(y * cells.width() + x)];
                if (personThere ? p < 0.9f : p > 0.1f)
                    return false;
            }
        return true;
    };
    struct Area {
        double difference = 0;
        int pixels = 0;
    } personArea, background;
    const QPointF centre(sharp.width() / 2.0, sharp.height() / 2.0);
    const double radius = sharp.width() / 2.0;
    for (int y = 0; y < sharp.height() * 4 / 5; ++y) {
        for (int x = 0; x < sharp.width(); ++x) {
            if (std::hypot(x + 0.5 - centre.x(), y + 0.5 - centre.y()) > 0.85 * radius)
                continue;
            const QPoint cell = cellAt(x, y);
            Area *area = surely(cell, true) ? &personArea : surely(cell, false) ? &background : nullptr;
            if (!area)
                continue;
            area->difference += colourDistance(sharp.pixel(x, y), blurred.pixel(x, y));
            ++area->pixels;
        }
    }
    const int circle = int(M_PI * radius * radius);
    ASSERT_GT(personArea.pixels, circle / 20) << "the network found no person in the inset";
    ASSERT_GT(background.pixels, circle / 20) << "the network found no background in the inset";
    const double personChange = personArea.difference / personArea.pixels;
    const double backgroundChange = background.difference / background.pixels;
    std::printf("mean change by the blur: person %.1f, background %.1f (of 255)\n", personChange, backgroundChange);
    EXPECT_LT(personChange, 8.0);
    EXPECT_GT(backgroundChange, 3 * personChange);
    EXPECT_GT(backgroundChange, 8.0);
}

// A camera unplugged while recording: the status and the indicator say so,
// and the screen goes on being recorded to the end.
TEST(RecordingEndToEnd, ACameraThatVanishesIsShownUnavailableWhileTheScreenKeepsRecording)
{
    ON_HALF_DISPLAY();
    auto cameras = std::make_shared<TestCameraBackend>();
    CameraBackend::setShared(cameras);
    RecorderRun run;
    ASSERT_TRUE(run.pulse.ready());
    MovingPattern pattern(halfScreen);
    RecordingCameraSettings camera;
    camera.savedShape = QStringLiteral("circle");
    RecordingRequest request = run.request();
    request.cameraSettings = camera;
    const std::optional<double> started = run.startRecording(request);
    ASSERT_TRUE(started);
    RecorderRun::recordFor(1.5);
    ASSERT_TRUE(run.indicator);
    EXPECT_FALSE(run.indicator->texts.join(u'|').contains(QStringLiteral("Camera unavailable")))
        << run.indicator->texts.join(u'|').toStdString();

    const double unplugged = Clock::systemUptime();
    cameras->setDevices({});
    EXPECT_TRUE(waitUntil([&] { return run.indicator->texts.contains(QStringLiteral("● Camera unavailable")); }, 10))
        << run.indicator->texts.join(u'|').toStdString();
    EXPECT_TRUE(run.statuses.last().contains(QStringLiteral("Camera unavailable"))) << run.story().toStdString();
    EXPECT_EQ(run.recorder->phase(), DemoRecorder::Phase::recording);
    RecorderRun::recordFor(2.5);
    const double stoppedAt = Clock::systemUptime();
    run.recorder->stop(stoppedAt);
    ASSERT_TRUE(run.waitForOutcome());
    ASSERT_TRUE(run.outcome->file) << run.story().toStdString();

    // The file goes on to the stop, the pattern moving in it long after the
    // camera went.
    const double afterwards = unplugged - *started + 0.5;
    SquareMotion motion;
    double last = 0;
    forEachFrame(run.outcome->file->toLocalFile(), [&](double t, const QImage &image) {
        last = t;
        if (t >= afterwards)
            motion.add(t, squareAt(image));
    });
    EXPECT_GT(last, stoppedAt - *started - 0.5);
    EXPECT_GT(motion.frames(), 30) << "the screen did not go on being recorded";
    motion.expectKeepingUp();
}

TEST(RecordingEndToEnd, PausedAndResumedTwiceTheFileHoldsTheSpansWithPictureAndSoundInStep)
{
    ON_HALF_DISPLAY();
    // A microphone that delivers steadily and a click into the system sound,
    // heard at a moment the sound server tells; the pattern flashes at that
    // very moment.
    RecorderRun run(OwnPulse::Microphone::steady);
    ASSERT_TRUE(run.pulse.ready());
    MovingPattern pattern(halfScreen);
    ClickPlayer clicks(run.pulse.server());
    ASSERT_TRUE(clicks.running());

    struct Span {
        double start = 0, cut = 0, click = 0;
    };
    std::vector<Span> spans;
    const auto recordSpan = [&](bool last) {
        Span span;
        span.start = *run.recorder->startedAt();
        // Early in the segment (the click is heard half a second after it is
        // asked for).
        RecorderRun::recordFor(0.25);
        // The flash stays until about the span's end: a busy machine may
        // capture no picture for a while, but not for most of a second.
        const std::optional<double> heard = clickWithFlash(clicks, pattern, 0.8);
        ASSERT_TRUE(heard) << "the click was played";
        span.click = *heard;
        if (last) {
            span.cut = Clock::systemUptime();
            run.recorder->stop(span.cut);
        } else {
            run.recorder->togglePause();
            ASSERT_EQ(run.recorder->phase(), DemoRecorder::Phase::pausing) << run.story().toStdString();
            span.cut = *run.recorder->cutoffAt();
        }
        spans.push_back(span);
    };

    ASSERT_TRUE(run.startRecording(run.request()));
    for (int pause = 0; pause < 2; ++pause) {
        recordSpan(false);
        ASSERT_TRUE(waitUntil([&] { return run.recorder->phase() == DemoRecorder::Phase::paused; }, 30))
            << run.story().toStdString();
        RecorderRun::recordFor(0.5);
        run.recorder->togglePause();
        ASSERT_TRUE(waitUntil([&] { return run.recorder->phase() == DemoRecorder::Phase::recording; }, 30))
            << run.story().toStdString();
    }
    recordSpan(true);
    ASSERT_TRUE(run.waitForOutcome());
    ASSERT_TRUE(run.outcome->file) << run.story().toStdString();
    const QString file = run.outcome->file->toLocalFile();

    // The file is the three spans end to end: each from its start to its
    // cut, less the 0.08 s every segment gives up at its end, kept to the
    // nearest whole frame (each join moves what follows by up to half a
    // frame).
    const double frame = 1.0 / 30;
    double total = 0;
    std::vector<double> offsets;
    for (const Span &span : spans) {
        offsets.push_back(total);
        total += mediaSeconds(
            onFrameGrid(mediaTicks(span.cut - span.start - segmentEndAllowance), 30, mediaTicks(3600.0)));
    }
    expectPictureAndSoundLast(file, total);

    const std::vector<std::pair<double, double>> flashes = flashesIn(file, MovingPattern::flashArea.center());
    const std::vector<double> heard = clickOnsets(decodeSound(file), ClickPlayer::frequency);
    const std::vector<double> painted = pattern.flashes();
    QString seen;
    for (const auto &f : flashes)
        seen += QStringLiteral(" flash between %1 and %2;").arg(f.first).arg(f.second);
    for (const double c : heard)
        seen += QStringLiteral(" click at %1;").arg(c);
    ASSERT_EQ(flashes.size(), spans.size()) << seen.toStdString();
    ASSERT_EQ(heard.size(), spans.size()) << seen.toStdString();
    ASSERT_EQ(painted.size(), spans.size());
    for (size_t k = 0; k < spans.size(); ++k) {
        SCOPED_TRACE(k);
        expectClickAndFlashInStep(offsets[k] + spans[k].click - spans[k].start,
                                  offsets[k] + painted[k] - spans[k].start, heard[k], flashes[k], seen);
    }
}

} // namespace

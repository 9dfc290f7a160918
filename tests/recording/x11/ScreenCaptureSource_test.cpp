// The recording's screen capture on its own thread, on a display of its own
// per test: the program's real Qt windows left out or kept, frames handed to
// a sink that can be swapped, and the ends a capture can come to.
#include "../../e2e/OwnDisplay.h"
#include "platform/core/Clock.h"
#include "platform/x11/OverlayWindow.h"
#include "recording/CountdownPanel.h"
#include "recording/RecordingIndicator.h"
#include "recording/ScreenCaptureSource.h"

#include <QDir>
#include <QPainter>
#include <QProcess>
#include <QTest>
#include <QWidget>

#include <gtest/gtest.h>

// Xlib's macros after Qt's headers.
#include "../../platform/capture/GrabTestSupport.h"

#include <cmath>
#include <mutex>

using namespace veltrim;
using veltrim::test::Client;
using veltrim::test::rgbAt;

namespace {

// The colours as packed RGB values. The other client paints its windows with them, and rgbAt's
// readings of captured frames are compared against them.
constexpr unsigned long red = 0xff0000, green = 0x00ff00, blue = 0x0000ff, yellow = 0xffff00;

// What a sink sees, from the capture thread. Only the latest picture is
// kept, as a writer would let go of each frame once encoded.
struct Frames {
    // Guards every field below. The sink writes them on the capture thread while the test reads
    // them on the main thread.
    std::mutex mutex;
    int count = 0;
    // Cleared by the first frame whose time is not strictly later than the one before, and never
    // set back.
    bool ordered = true;
    // Holds the size of the last frame that differed from expected. It stays an invalid QSize
    // while every frame matches, which the test checks with isValid().
    QSize wrongSize;
    // Must be set before the sink gets a frame, or the default empty size counts every frame as
    // the wrong size.
    QSize expected;
    // The first and last frame times. first stays 0 until a frame arrives.
    double first = 0, last = 0;
    // Every frame time in arrival order, kept for the check that each one lies on the capture's
    // tick grid.
    std::vector<double> times;
    // Shared with the frame, so a picture handed out lives on after the next frame replaces it
    // here.
    std::shared_ptr<const QImage> latest;

    // The callback captures this object, so the Frames must outlive every use of the sink by the
    // source.
    ScreenCaptureSource::Sink sink()
    {
        return [this](const ScreenFrame &frame) {
            std::lock_guard lock(mutex);
            // Compared before last is overwritten. The first frame has nothing before it to
            // compare with.
            if (count > 0 && frame.time <= last)
                ordered = false;
            if (frame.image->size() != expected)
                wrongSize = frame.image->size();
            if (count == 0)
                first = frame.time;
            last = frame.time;
            times.push_back(frame.time);
            latest = frame.image;
            ++count;
        };
    }
    int frames()
    {
        std::lock_guard lock(mutex);
        return count;
    }
    std::shared_ptr<const QImage> picture()
    {
        std::lock_guard lock(mutex);
        return latest;
    }
    // Polls the latest picture on the main thread for up to 5000 ms until ready accepts it.
    // Returns false on timeout, including when no frame ever arrived.
    bool waitForPicture(const std::function<bool(const QImage &)> &ready)
    {
        return QTest::qWaitFor(
            [&] {
                // Copies the shared pointer under the lock and tests the image outside it, so the
                // sink is not held up while ready runs.
                const auto image = picture();
                return image && ready(*image);
            },
            5000);
    }
};

// Saves a frame as a PNG into the folder named by VELTRIM_SAVE_FRAMES, making the folder first.
// With the variable unset or empty it does nothing.
void keep(const QImage &frame, const QString &name)
{
    const QString folder = qEnvironmentVariable("VELTRIM_SAVE_FRAMES");
    if (!folder.isEmpty()) {
        QDir().mkpath(folder);
        frame.save(folder + u'/' + name + QStringLiteral(".png"));
    }
}

// Fills its whole area with one colour, so a single pixel read tells which window is in the
// picture.
class Solid : public QWidget
{
public:
    explicit Solid(QColor colour)
        : m_colour(colour)
    {}

protected:
    void paintEvent(QPaintEvent *) override { QPainter(this).fillRect(rect(), m_colour); }

private:
    QColor m_colour;
};

// The capture scales the 1920x1080 display to 960x540, so every screen point below is halved
// before it is read from a frame.
TEST(ScreenCaptureSourceTest, CapturesADisplayWithoutTheProgramsWindowsButItsPanels)
{
    VELTRIM_E2E_ON_OWN_DISPLAY();
    Client other;
    // Parks the pointer in the bottom right corner, away from every point the checks read.
    other.movePointer(QPoint(1900, 1060));
    const QRect screen(0, 0, 1920, 1080);
    // A blue window over the whole screen. Wherever the capture leaves a window out, this blue
    // shows instead.
    const ::Window background = other.window(screen, blue);

    // The program: a settings window (left out), an effect panel (kept) and
    // the countdown (left out like every window that is not kept).
    Solid settings(Qt::green);
    // Frameless, so its whole 300x200 area is green. Any blue read inside it shows the window was
    // left out.
    settings.setWindowFlags(Qt::Window | Qt::FramelessWindowHint);
    settings.setGeometry(100, 100, 300, 200);
    settings.show();
    OverlayWindow panel;
    panel.setGeometry(1200, 100, 200, 100);
    panel.setContentWidget(new Solid(Qt::yellow));
    panel.setDrawnRegion(QRegion(0, 0, 200, 100));
    panel.show();
    // The countdown is framed on the whole screen. Its centre, 960,540, is read below as frame
    // point 480,270.
    CountdownPanel countdown(CountdownPanel::frame(screen, std::nullopt));
    countdown.setLabel(QStringLiteral("3"));
    countdown.orderFront();
    // Gives the windows 200 ms to be mapped and drawn before the capture starts.
    QTest::qWait(200);

    const QSize output(960, 540); // half size
    // Only the panel's window number is kept; every other window of the program is left out. The
    // rate of 30 is the frame rate the tick check below relies on.
    ScreenCaptureSource source(ScreenCaptureTarget::display(screen, {panel.windowNumber()}), output, 30);
    Frames frames;
    frames.expected = output;
    source.setSink(frames.sink());
    std::optional<Result<void>> started;
    // Uptime taken before the start. No frame's time may be earlier than this.
    const double before = Clock::systemUptime();
    source.start([&](const Result<void> &r) { started = r; });
    // start answers through its callback, so the test waits for the answer instead of checking
    // right after the call.
    ASSERT_TRUE(QTest::qWaitFor([&] { return started.has_value(); }, 5000));
    ASSERT_TRUE(started->ok()) << started->error().message.toStdString();
    EXPECT_TRUE(source.isRunning());

    for (int step = 0; step < 3; ++step) {
        // A red square moving under the settings window.
        const QRect square(140 + 60 * step, 160, 80, 80);
        // Repaints the whole background first, wiping out the previous step's square.
        other.fill(background, screen, blue);
        other.fill(background, square, red);
        // QRect's centre of 140,160,80,80 is 179,199, and QPoint's division rounds it to frame
        // point 90,100.
        const QPoint centre = square.center() / 2;
        // Waits for a frame that shows this step: red at the square's centre, blue 10 frame pixels
        // left of the square (at x 60 in step 0), and the yellow panel. Only then are the checks
        // below run on that frame.
        ASSERT_TRUE(frames.waitForPicture([&](const QImage &f) {
            return rgbAt(f, centre.x(), centre.y()) == red && rgbAt(f, square.left() / 2 - 10, centre.y()) == blue &&
                   rgbAt(f, 1300 / 2, 150 / 2) == yellow;
        })) << "step "
            << step;
        const QImage frame = *frames.picture();
        keep(frame, QStringLiteral("display-%1").arg(step));
        // 370,280 lies inside the settings window but outside every square, so only the background
        // can show there.
        EXPECT_EQ(rgbAt(frame, 370 / 2, 280 / 2), blue) << "the settings window is left out";
        EXPECT_EQ(rgbAt(frame, 1300 / 2, 150 / 2), yellow) << "the effect panel stays";
        EXPECT_EQ(rgbAt(frame, 960 / 2, 540 / 2), blue) << "the countdown is left out";
    }
    EXPECT_TRUE(frames.ordered) << "frame times rise";
    EXPECT_FALSE(frames.wrongSize.isValid()) << "every frame at the output size";
    EXPECT_GE(frames.first, before);
    // Allows up to half a frame interval, 1/60 s, past the current uptime for the last frame's
    // time.
    EXPECT_LE(frames.last, Clock::systemUptime() + 0.5 / 30);
    // Every frame's time is a tick of the capture's clock, 1/30 s apart.
    {
        // Holds the sink's lock so no frame is appended to times while they are walked.
        std::lock_guard lock(frames.mutex);
        // The tick at or after 0 anchors the grid. Each frame time minus it, times 30, must be a
        // whole number to within 1e-6.
        const std::optional<double> origin = source.tickAtOrAfter(0);
        ASSERT_TRUE(origin);
        int offGrid = 0;
        for (const double time : frames.times) {
            const double ticks = (time - *origin) * 30;
            offGrid += std::abs(ticks - std::round(ticks)) > 1e-6;
        }
        EXPECT_EQ(offGrid, 0);
        // A time on the grid is its own tick. From 1 ms past it, the next tick is a full 1/30 s
        // later.
        EXPECT_EQ(source.tickAtOrAfter(frames.last), frames.last);
        EXPECT_NEAR(*source.tickAtOrAfter(frames.last + 0.001) - frames.last, 1.0 / 30, 1e-9);
    }
    EXPECT_GE(source.statistics().delivered, frames.frames());

    // A pause: once the sink is gone no frame reaches it; the next one gets
    // them.
    source.setSink(nullptr);
    // Counted after the sink is removed, so the 200 ms wait shows whether any frame still reached
    // it.
    const int paused = frames.frames();
    QTest::qWait(200);
    EXPECT_EQ(frames.frames(), paused);
    // A fresh Frames whose count starts at zero, so the three frames it waits for can only have
    // come through the new sink.
    Frames next;
    next.expected = output;
    source.setSink(next.sink());
    EXPECT_TRUE(QTest::qWaitFor([&] { return next.frames() >= 3; }, 5000));

    // The effect panel made anew while capturing: the new one is kept from
    // then on, the old one (still standing) is left out.
    OverlayWindow rebuilt;
    rebuilt.setGeometry(1200, 400, 200, 100);
    rebuilt.setContentWidget(new Solid(Qt::red));
    rebuilt.setDrawnRegion(QRegion(0, 0, 200, 100));
    rebuilt.show();
    // Replaces the kept list outright. The first panel is still shown, but it is now left out like
    // any unkept window.
    source.setKeptWindows({rebuilt.windowNumber()});
    // Waits for red where the new panel stands and blue where the old yellow panel still stands.
    ASSERT_TRUE(next.waitForPicture([](const QImage &f) {
        return rgbAt(f, 1300 / 2, 450 / 2) == red && rgbAt(f, 1300 / 2, 150 / 2) == blue;
    })) << "the new panel kept, the old one left out";

    // Once stop() returns, isRunning is already false, and a 150 ms wait shows no further frame
    // arriving.
    source.stop();
    EXPECT_FALSE(source.isRunning());
    const int stopped = next.frames();
    QTest::qWait(150);
    EXPECT_EQ(next.frames(), stopped) << "nothing after stop()";
}

// The recording indicator is left out of the picture, so its redraws (the
// running time, once a second) are no change of it: a still screen goes on
// being taken as unchanged ticks, the last picture repeated, however often
// the indicator draws.
void indicatorRedrawsChangeNothing()
{
    Client other;
    const QRect screen(0, 0, 960, 540);
    other.window(screen, blue);
    RecordingIndicator indicator;
    // Formats the running time with two digits; second 4 gives "00:04".
    const auto show = [&](int second) {
        indicator.show(QStringLiteral("● Recording  00:%1").arg(second, 2, 10, QLatin1Char('0')),
                       QStringLiteral("Stop"), QStringLiteral("Pause"));
    };
    show(0);
    // The test needs exactly one indicator panel. Its geometry is the area watched for redraws.
    ASSERT_EQ(indicator.panels().size(), 1);
    const QRect bar = indicator.panels().first()->geometry();

    // Nothing is kept and the output is at screen size, so frame pixels line up with screen
    // points.
    ScreenCaptureSource source(ScreenCaptureTarget::display(screen, {}), screen.size(), 30);
    Frames frames;
    frames.expected = screen.size();
    source.setSink(frames.sink());
    std::optional<Result<void>> started;
    source.start([&](const Result<void> &r) { started = r; });
    ASSERT_TRUE(QTest::qWaitFor([&] { return started.has_value(); }, 5000));
    ASSERT_TRUE(started->ok()) << started->error().message.toStdString();
    // New pictures are the delivered frames minus those that repeated the previous picture.
    const auto newPictures = [&] {
        const ScreenCaptureSource::Statistics s = source.statistics();
        return s.delivered - s.repeated;
    };
    // Settled once fifteen frames in a row repeated the picture.
    qint64 lastNew = -1, since = 0;
    // Each time the new-picture count changes, since records the delivered count at that moment.
    // The wait ends once 15 more frames have been delivered with no new picture, and fails after
    // 30 s.
    ASSERT_TRUE(QTest::qWaitFor(
        [&] {
            const ScreenCaptureSource::Statistics s = source.statistics();
            if (s.delivered - s.repeated != lastNew) {
                lastNew = s.delivered - s.repeated;
                since = s.delivered;
            }
            return s.delivered - since >= 15;
        },
        30000))
        << "the still screen never settled";

    // The new-picture count once the screen has settled, compared after the four redraws.
    const qint64 before = newPictures();
    // Reads the indicator's area through the other client, so the loop can tell when the indicator
    // has really redrawn.
    QImage drawn = other.screen(bar);
    for (int second = 1; second <= 4; ++second) {
        show(second);
        // On screen, then a few ticks of the capture after it.
        ASSERT_TRUE(QTest::qWaitFor(
            [&] {
                const QImage now = other.screen(bar);
                // On a change, drawn takes the new image, so the next second waits for another
                // change.
                return now != drawn ? (drawn = now, true) : false;
            },
            10000))
            << "the indicator did not draw its new time";
        // Three more delivered frames make sure the capture has ticked while the new time was on
        // screen.
        const qint64 delivered = source.statistics().delivered;
        ASSERT_TRUE(QTest::qWaitFor([&] { return source.statistics().delivered >= delivered + 3; }, 10000));
    }
    EXPECT_EQ(newPictures() - before, 0) << "the left-out indicator's redraws were taken as new pictures";
    EXPECT_EQ(rgbAt(*frames.picture(), bar.center().x(), bar.center().y()), blue) << "the indicator is left out";
}

TEST(ScreenCaptureSourceTest, TheLeftOutIndicatorsRedrawsAreNoChangeWithCompositingManager)
{
    VELTRIM_E2E_ON_OWN_DISPLAY(QStringLiteral("--size"), QStringLiteral("960x540"), QStringLiteral("--no-tray"));
    indicatorRedrawsChangeNothing();
}

TEST(ScreenCaptureSourceTest, TheLeftOutIndicatorsRedrawsAreNoChangeWithoutCompositingManager)
{
    // Identical to the previous test except for the --no-compositor argument given to the own
    // display.
    VELTRIM_E2E_ON_OWN_DISPLAY(QStringLiteral("--size"), QStringLiteral("960x540"), QStringLiteral("--no-tray"),
                               QStringLiteral("--no-compositor"));
    indicatorRedrawsChangeNothing();
}

TEST(ScreenCaptureSourceTest, ADestroyedWindowStopsTheCaptureWithAnError)
{
    VELTRIM_E2E_ON_OWN_DISPLAY();
    Client other;
    // The window to be captured, 640x360 at 300,200.
    const ::Window target = other.window(QRect(300, 200, 640, 360), green);
    other.window(QRect(500, 300, 300, 300), blue); // covers part of it
    ScreenCaptureSource source(ScreenCaptureTarget::windowOnly(quint32(target)), QSize(640, 360), 60);
    Frames frames;
    frames.expected = QSize(640, 360);
    source.setSink(frames.sink());
    std::optional<Error> stopped;
    // Set before start, so the end that follows the destroy is reported through it.
    source.stoppedWithError = [&](const Error &e) { stopped = e; };
    std::optional<Result<void>> started;
    source.start([&](const Result<void> &r) { started = r; });
    ASSERT_TRUE(QTest::qWaitFor([&] { return started.has_value(); }, 5000));
    ASSERT_TRUE(started->ok());
    // Window point 400,200 is screen point 700,400, which lies under the blue window. Green there
    // shows the window captured whole rather than cut out of the screen.
    ASSERT_TRUE(frames.waitForPicture([](const QImage &f) { return rgbAt(f, 400, 200) == green; }))
        << "the window whole, where it is covered too";

    other.destroy(target);
    ASSERT_TRUE(QTest::qWaitFor([&] { return stopped.has_value(); }, 5000));
    EXPECT_EQ(stopped->domain, QStringLiteral("VeltrimRecording"));
    EXPECT_EQ(stopped->code, int(ScreenCaptureError::windowClosed));
    EXPECT_EQ(stopped->message, QStringLiteral("The recorded window was closed."));
    EXPECT_FALSE(source.isRunning());
}

TEST(ScreenCaptureSourceTest, AStartThatCannotBeginAnswersWithItsReason)
{
    VELTRIM_E2E_ON_OWN_DISPLAY();
    Client other;
    // Created and then destroyed at once, so its number names no window by the time the capture
    // starts.
    const ::Window gone = other.window(QRect(0, 0, 100, 100), green);
    other.destroy(gone);
    struct Row {
        const char *name;
        ScreenCaptureTarget target;
        // When set, stop() is called right after start(), before the start can have answered.
        bool stopAtOnce;
        ScreenCaptureError expected;
    };
    const std::vector<Row> rows{
        {"a window that no longer exists", ScreenCaptureTarget::windowOnly(quint32(gone)), false,
         ScreenCaptureError::windowClosed},
        {"stopped before it began", ScreenCaptureTarget::display(QRect(0, 0, 640, 480), {}), true,
         ScreenCaptureError::stopped},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.name);
        ScreenCaptureSource source(row.target, QSize(100, 100), 30);
        bool stoppedCalled = false;
        source.stoppedWithError = [&](const Error &) { stoppedCalled = true; };
        int answers = 0;
        std::optional<Result<void>> started;
        source.start([&](const Result<void> &r) {
            ++answers;
            started = r;
        });
        if (row.stopAtOnce)
            source.stop();
        ASSERT_TRUE(QTest::qWaitFor([&] { return started.has_value(); }, 5000));
        // A further 100 ms lets a second answer or a stop report arrive before the counts are
        // checked.
        QTest::qWait(100);
        EXPECT_EQ(answers, 1);
        ASSERT_FALSE(started->ok());
        EXPECT_EQ(started->error().code, int(row.expected));
        EXPECT_FALSE(started->error().message.isEmpty());
        EXPECT_FALSE(stoppedCalled) << "a failed start is answered once, by the start";
    }
}

TEST(ScreenCaptureSourceTest, EndsQuietlyWhenItsOwnerLetsGoInsideACallback)
{
    VELTRIM_E2E_ON_OWN_DISPLAY();
    Client other;
    const ::Window target = other.window(QRect(0, 0, 320, 240), green);

    // stop(done) reports once the capture thread has ended.
    auto source = std::make_unique<ScreenCaptureSource>(ScreenCaptureTarget::display(QRect(0, 0, 320, 240), {}),
                                                        QSize(320, 240), 30);
    bool started = false;
    source->start([&](const Result<void> &r) { started = r.ok(); });
    ASSERT_TRUE(QTest::qWaitFor([&] { return started; }, 5000));
    int stops = 0;
    source->stop([&] { ++stops; });
    EXPECT_EQ(stops, 0) << "never from inside the call";
    ASSERT_TRUE(QTest::qWaitFor([&] { return stops == 1; }, 5000));
    // stop(done) on a source that has already ended still calls done.
    source->stop([&] { ++stops; }); // already ended: answered all the same
    ASSERT_TRUE(QTest::qWaitFor([&] { return stops == 2; }, 5000));

    // The owner destroys the source from inside the start's answer…
    source =
        std::make_unique<ScreenCaptureSource>(ScreenCaptureTarget::windowOnly(quint32(target)), QSize(320, 240), 30);
    // Counts both the start's answer and any stop report, so 1 at the end means only the start
    // answered.
    int calls = 0;
    source->stoppedWithError = [&](const Error &) { ++calls; };
    source->start([&](const Result<void> &) {
        ++calls;
        // The source is destroyed inside its own start answer. Destroying its window afterwards
        // must bring no report.
        source.reset();
    });
    ASSERT_TRUE(QTest::qWaitFor([&] { return !source; }, 5000));
    other.destroy(target);
    QTest::qWait(200);
    EXPECT_EQ(calls, 1) << "nothing after the source is gone";

    // … and from inside the report that the window went away.
    const ::Window second = other.window(QRect(0, 0, 320, 240), blue);
    source =
        std::make_unique<ScreenCaptureSource>(ScreenCaptureTarget::windowOnly(quint32(second)), QSize(320, 240), 30);
    std::optional<Error> stopped;
    source->stoppedWithError = [&](const Error &e) {
        stopped = e;
        // The source is destroyed inside its own stop report. The test then finds the pointer
        // empty and nothing having failed.
        source.reset();
    };
    started = false;
    source->start([&](const Result<void> &r) { started = r.ok(); });
    ASSERT_TRUE(QTest::qWaitFor([&] { return started; }, 5000));
    other.destroy(second);
    ASSERT_TRUE(QTest::qWaitFor([&] { return stopped.has_value(); }, 5000));
    EXPECT_EQ(stopped->code, int(ScreenCaptureError::windowClosed));
    EXPECT_FALSE(source);
}

TEST(ScreenCaptureSourceTest, ADisplayThatIsDisconnectedStopsTheCaptureWithAnError)
{
    VELTRIM_E2E_ON_OWN_DISPLAY(QStringLiteral("--no-tray"));
    auto xrandr = [](const QStringList &args) {
        QProcess p;
        p.start(QStringLiteral("xrandr"), args);
        return p.waitForFinished(10000) && p.exitCode() == 0;
    };
    // Splits the one 1920x1080 output into two 960-wide monitors. The capture then targets RIGHT's
    // area, 960,0,960,1080.
    ASSERT_TRUE(xrandr({"--setmonitor", "LEFT", "960/254x1080/286+0+0", "screen"}));
    ASSERT_TRUE(xrandr({"--setmonitor", "RIGHT", "960/254x1080/286+960+0", "none"}));
    ScreenCaptureSource source(ScreenCaptureTarget::display(QRect(960, 0, 960, 1080), {}), QSize(960, 1080), 30);
    std::optional<Error> stopped;
    source.stoppedWithError = [&](const Error &e) { stopped = e; };
    std::optional<Result<void>> started;
    source.start([&](const Result<void> &r) { started = r; });
    ASSERT_TRUE(QTest::qWaitFor([&] { return started.has_value(); }, 5000));
    ASSERT_TRUE(started->ok());
    // 300 ms with no error report shows the capture running on the monitor before that monitor is
    // removed.
    QTest::qWait(300);
    EXPECT_FALSE(stopped.has_value());

    // Deleting the RIGHT monitor ends the capture with displayGone.
    ASSERT_TRUE(xrandr({"--delmonitor", "RIGHT"}));
    ASSERT_TRUE(QTest::qWaitFor([&] { return stopped.has_value(); }, 5000));
    EXPECT_EQ(stopped->code, int(ScreenCaptureError::displayGone));
    EXPECT_EQ(stopped->message, QStringLiteral("The recorded display was disconnected."));
}

} // namespace

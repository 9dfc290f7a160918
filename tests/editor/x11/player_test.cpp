// The libmpv player on the X display: what it shows after exact seeks into
// a timeline with cuts, playing on, and stopping on the last frame.
#include "MediaFixtures.h"

#include "editor/MpvEditPlayer.h"

#include <QApplication>
#include <QDeadlineTimer>
#include <QScreen>
#include <QWidget>

#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <thread>

using namespace veltrim;
using namespace veltrim::test;

namespace {

// Runs the event loop until `done` holds (or a generous deadline passes).
template <class Condition>
bool waitFor(Condition done, int ms = 20000)
{
    QDeadlineTimer deadline(ms);
    while (!done() && !deadline.hasExpired())
        QApplication::processEvents(QEventLoop::AllEvents, 10);
    return done();
}

bool near(const QColor &a, QColor b)
{
    return std::abs(a.red() - b.red()) < 40 && std::abs(a.green() - b.green()) < 40 &&
           std::abs(a.blue() - b.blue()) < 40;
}

// The colour at the centre of what the view shows on the X display.
QColor shown(QWidget *view)
{
    const QPoint centre = view->mapToGlobal(QPoint(view->width() / 2, view->height() / 2));
    return view->screen()->grabWindow(0, centre.x(), centre.y(), 1, 1).toImage().pixelColor(0, 0);
}

// Waits until the view shows a colour near `colour`.
bool shows(QWidget *view, QColor colour)
{
    return waitFor([&] { return near(shown(view), colour); }, 5000);
}

struct SeekResult {
    bool done = false;
    bool finished = false;
};

// The player's picture in a window of its own on the display; it goes
// before the player, whose resources it draws with.
std::unique_ptr<QWidget> shownView(MpvEditPlayer &player)
{
    std::unique_ptr<QWidget> view(player.makeVideoView(nullptr, {}).widget);
    view->resize(320, 240);
    view->show();
    return view;
}

} // namespace

TEST(MpvPlayer, ExactSeeksIntoKeptRangesShowTheirFrame)
{
    // Seconds: red, lime, blue, yellow, magenta, cyan.
    const QString clip = colourClip(QStringLiteral("player-clip.mp4"), 6);
    MpvEditPlayer player;
    ASSERT_TRUE(player.isAvailable());
    const std::unique_ptr<QWidget> view = shownView(player);
    // The blue and yellow seconds are cut: kept red, lime, magenta, cyan.
    player.replaceItem(playbackOf(clip, {{0, 2}, {4, 6}}));

    const struct {
        double edited;
        QColor colour;
    } cases[] = {{2.5, Qt::magenta}, {1.5, QColor(0, 255, 0)}, {0.2, Qt::red}, {3.97, Qt::cyan}, {2.0, Qt::magenta}};
    for (const auto &c : cases) {
        SeekResult result;
        player.seek(c.edited, [&result](bool finished) { result = {true, finished}; });
        ASSERT_TRUE(waitFor([&] { return result.done; })) << "seek to " << c.edited << " did not complete";
        EXPECT_TRUE(result.finished) << c.edited;
        EXPECT_NEAR(player.currentTime(), c.edited, 1.0 / 30 + 0.001) << c.edited;
        EXPECT_TRUE(shows(view.get(), c.colour)) << c.edited << ": " << shown(view.get()).name().toStdString();
    }

    // Two seeks at once: the earlier one reports that it was replaced.
    SeekResult first, second;
    player.seek(0.5, [&first](bool finished) { first = {true, finished}; });
    player.seek(3.5, [&second](bool finished) { second = {true, finished}; });
    ASSERT_TRUE(waitFor([&] { return first.done && second.done; }));
    EXPECT_TRUE(second.finished);
    EXPECT_TRUE(shows(view.get(), Qt::cyan));

    // Played to the end, it stops on the last frame and reports the end.
    SeekResult last;
    player.seek(3.7, [&last](bool finished) { last = {true, finished}; });
    ASSERT_TRUE(waitFor([&] { return last.done; }));
    player.play();
    EXPECT_FALSE(player.isPaused());
    ASSERT_TRUE(waitFor([&] { return player.isPaused(); })) << "playback did not stop at the end";
    EXPECT_DOUBLE_EQ(player.currentTime(), 4);
    EXPECT_TRUE(shows(view.get(), Qt::cyan));

    // A new item drops a seek still waiting for the old one.
    SeekResult dropped;
    player.seek(1, [&dropped](bool finished) { dropped = {true, finished}; });
    player.replaceItem(playbackOf(clip));
    ASSERT_TRUE(waitFor([&] { return dropped.done; }));
    SeekResult whole;
    player.seek(4.5, [&whole](bool finished) { whole = {true, finished}; });
    ASSERT_TRUE(waitFor([&] { return whole.done; }));
    EXPECT_TRUE(whole.finished);
    EXPECT_TRUE(shows(view.get(), Qt::magenta)) << shown(view.get()).name().toStdString();
}

TEST(MpvPlayer, WhereThePictureHasEndedTheViewIsBlackAsInTheExport)
{
    // Three seconds of red picture over six seconds of sound.
    const QString clip = makeMedia(
        QStringLiteral("player-short-picture.mp4"),
        {QStringLiteral("-f"), QStringLiteral("lavfi"), QStringLiteral("-i"),
         QStringLiteral("color=c=red:s=160x120:r=30:d=3"), QStringLiteral("-f"), QStringLiteral("lavfi"),
         QStringLiteral("-i"), QStringLiteral("sine=f=440:r=48000:d=6"), QStringLiteral("-c:v"),
         QStringLiteral("libx264"), QStringLiteral("-preset"), QStringLiteral("ultrafast"), QStringLiteral("-pix_fmt"),
         QStringLiteral("yuv420p"), QStringLiteral("-c:a"), QStringLiteral("aac")});
    MpvEditPlayer player;
    ASSERT_TRUE(player.isAvailable());
    const std::unique_ptr<QWidget> view = shownView(player);
    // Kept: 2–5 (one second of picture, then none) and 0–1.
    player.replaceItem(playbackOf(clip, {{2, 5}, {0, 1}}));
    const struct {
        double edited;
        QColor colour;
    } cases[] = {{0.5, Qt::red}, {2.0, Qt::black}, {3.5, Qt::red}, {1.2, Qt::black}, {0.9, Qt::red}};
    for (const auto &c : cases) {
        SeekResult result;
        player.seek(c.edited, [&result](bool finished) { result = {true, finished}; });
        ASSERT_TRUE(waitFor([&] { return result.done; })) << "seek to " << c.edited << " did not complete";
        EXPECT_TRUE(result.finished) << c.edited;
        EXPECT_TRUE(shows(view.get(), c.colour)) << c.edited << ": " << shown(view.get()).name().toStdString();
        // At rest where it was sent (mpv does not move on to the next
        // picture), so playing on from here plays the sound from here.
        EXPECT_NEAR(player.currentTime(), c.edited, 1.0 / 30 + 0.001) << c.edited;
    }
}

TEST(MpvPlayer, ItemsReplacedInQuickSuccessionWhilePlayingNeverHangThePlayer)
{
    // mpv's decoder asks the thread that draws (this one) for its frame
    // buffers: a call that waits for mpv's core here would wait forever.
    const QString clip = colourClip(QStringLiteral("player-clip.mp4"), 6);
    MpvEditPlayer player;
    ASSERT_TRUE(player.isAvailable());
    const std::unique_ptr<QWidget> view = shownView(player);
    // A hang never ends: this ends the test instead.
    struct Watchdog {
        std::atomic<bool> over{false};
        std::thread thread{[this] {
            for (int tenths = 0; tenths < 1200 && !over; ++tenths)
                std::this_thread::sleep_for(std::chrono::milliseconds(100));
            if (!over) {
                std::fprintf(stderr, "the player hung: replacing the item did not return\n");
                std::_Exit(1);
            }
        }};
        ~Watchdog()
        {
            over = true;
            thread.join();
        }
    } watchdog;
    for (int i = 0; i < 30; ++i) {
        player.replaceItem(i % 2 ? playbackOf(clip, {{0, 2}, {4, 6}}) : playbackOf(clip));
        SeekResult result;
        player.seek(0.5 + (i % 3), [&result](bool finished) { result = {true, finished}; });
        player.play();
        ASSERT_TRUE(waitFor([&] { return result.done; })) << "seek " << i << " did not complete";
        // Replaced at once, or while it plays on for a moment.
        waitFor([] { return false; }, 30 * (i % 4));
    }
}

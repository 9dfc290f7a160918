// RecordingCamera against the generated source with a fake clock: the
// first-frame wait, freshness, failures that leave nothing open, stop, the
// blur switch, and cameras destroyed while frames and blurs are in flight;
// the camera thread's own end.
#include "camera/CameraQueue.h"
#include "camera/CameraTexts.h"
#include "camera/RecordingCamera.h"
#include "camera/TestCameraBackend.h"
#include "platform/core/Clock.h"

#include <QElapsedTimer>
#include <QPainter>
#include <QThread>
#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <optional>
#include <thread>

using namespace veltrim;

namespace {

// Time in whole milliseconds, so that 3 s of 50 ms steps is exact.
struct FakeTime {
    std::atomic<long long> ms{100000};
    int sleeps = 0;
    std::function<void(long long elapsedMs)> onSleep;
    long long startMs = 100000;

    RecordingCamera::Timing timing()
    {
        return {[this] { return double(ms.load()) / 1000.0; },
                [this](double seconds) {
                    ++sleeps;
                    ms += std::llround(seconds * 1000);
                    if (onSleep)
                        onSleep(ms - startMs);
                }};
    }
};

std::shared_ptr<TestCameraBackend> manualBackend()
{
    TestCameraBackend::Options options;
    options.manualFrames = true;
    options.devices = {{QStringLiteral("usb-A"), QStringLiteral("Camera A"), QStringLiteral("/dev/video0")},
                       {QStringLiteral("usb-B"), QStringLiteral("Camera B"), QStringLiteral("/dev/video2")}};
    options.frameSize = QSize(1280, 720);
    return std::make_shared<TestCameraBackend>(options);
}

void deliverNow(TestCameraBackend &backend)
{
    backend.deliverFrame();
    CameraQueue::shared().sync();
}

// The system clock slowed ten times, with short real sleeps, for tests whose
// frames come at their own pace: the 3 s first-picture wait lasts 30 s of
// real time, so a first blurred picture that is slow on a loaded machine (or
// under a sanitizer) does not fail the start, and the wait still notices a
// picture within milliseconds.
RecordingCamera::Timing patientTiming()
{
    return {[] { return Clock::systemUptime() / 10; }, [](double) { QThread::msleep(2); }};
}

// Waits (for real, generously) until the camera shows a picture that
// satisfies `wanted`; no speed is asserted, only that it comes.
template <typename Wanted>
std::optional<QImage> waitForPicture(const RecordingCamera &camera, Wanted wanted)
{
    QElapsedTimer timer;
    timer.start();
    while (timer.elapsed() < 20000) {
        if (auto image = camera.latestImage(); image && wanted(*image))
            return image;
        QThread::msleep(5);
    }
    return std::nullopt;
}

} // namespace

TEST(RecordingCamera, WaitsUpToThreeSecondsForTheFirstPicture)
{
    const struct {
        const char *name;
        long long frameAtMs; // -1: never
        bool started;
        int sleeps;
    } cases[] = {
        {"a picture at once", 50, true, 1},
        {"a picture just before the deadline", 2950, true, 59},
        {"a picture just after the deadline", 3050, false, 60},
        {"no picture at all", -1, false, 60},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        auto backend = manualBackend();
        FakeTime time;
        time.onSleep = [&](long long elapsed) {
            if (elapsed == c.frameAtMs)
                deliverNow(*backend);
        };
        RecordingCamera camera(false, backend, time.timing());
        const auto started = camera.start(QStringLiteral("usb-B"));
        EXPECT_EQ(started.ok(), c.started);
        EXPECT_EQ(time.sleeps, c.sleeps);
        CameraQueue::shared().sync();
        if (c.started) {
            ASSERT_TRUE(camera.latestImage());
            EXPECT_EQ(camera.latestImage()->size(), QSize(640, 480));
            EXPECT_EQ(backend->openStreams(), 1);
        } else {
            EXPECT_EQ(started.error().domain, QStringLiteral("VeltrimCamera"));
            EXPECT_EQ(started.error().code, 1);
            EXPECT_EQ(started.error().message, CameraTexts::noVideo());
            // A failed start closes the device: the next start finds it free.
            EXPECT_EQ(backend->openStreams(), 0);
            EXPECT_FALSE(camera.latestImage());
        }
        camera.stop();
        CameraQueue::shared().sync();
        EXPECT_EQ(backend->openStreams(), 0);
    }
}

TEST(RecordingCamera, APictureIsFreshForLessThanOneSecond)
{
    auto backend = manualBackend();
    FakeTime time;
    time.onSleep = [&](long long elapsed) {
        if (elapsed == 100)
            deliverNow(*backend);
    };
    RecordingCamera camera(false, backend, time.timing());
    ASSERT_TRUE(camera.start(std::nullopt).ok());
    const long long arrived = time.ms; // the frame step noted this time
    time.ms = arrived + 999;
    EXPECT_TRUE(camera.latestImage()) << "0.999 s old";
    time.ms = arrived + 1000;
    EXPECT_FALSE(camera.latestImage()) << "1.0 s old";
    // A new frame is fresh again.
    deliverNow(*backend);
    EXPECT_TRUE(camera.latestImage());

    // Stopping clears it, twice is harmless, and frames after the stop are
    // ignored.
    camera.stop();
    camera.stop();
    CameraQueue::shared().sync();
    EXPECT_FALSE(camera.latestImage());
    deliverNow(*backend);
    EXPECT_FALSE(camera.latestImage());
    EXPECT_EQ(backend->openStreams(), 0);
}

TEST(RecordingCamera, FailuresLeaveNothingOpen)
{
    auto backend = manualBackend();
    FakeTime time;

    // A stored camera that is gone is not replaced by another one.
    {
        RecordingCamera camera(false, backend, time.timing());
        const auto started = camera.start(QStringLiteral("usb-unplugged"));
        ASSERT_FALSE(started.ok());
        EXPECT_EQ(started.error().message, CameraTexts::unavailable());
        EXPECT_EQ(backend->opened(), 0);
    }
    // No camera at all and the default asked for.
    {
        auto empty = std::make_shared<TestCameraBackend>(TestCameraBackend::Options{{}, {640, 480}, 30, {}, true});
        RecordingCamera camera(false, empty, time.timing());
        const auto started = camera.start(std::nullopt);
        ASSERT_FALSE(started.ok());
        EXPECT_EQ(started.error().message, CameraTexts::unavailable());
    }
    // The device refuses (busy): the error is passed on as it is.
    {
        backend->setOpenError(RecordingCamera::cameraError(CameraTexts::busy()));
        RecordingCamera camera(false, backend, time.timing());
        const auto started = camera.start(QStringLiteral("usb-A"));
        ASSERT_FALSE(started.ok());
        EXPECT_EQ(started.error().message, CameraTexts::busy());
        backend->setOpenError(std::nullopt);
        CameraQueue::shared().sync();
        EXPECT_EQ(backend->openStreams(), 0);
    }
    // Cancelled during the wait: ends within one step, closes the device.
    {
        auto cancel = std::make_shared<std::atomic<bool>>(false);
        FakeTime t;
        t.onSleep = [&](long long elapsed) {
            if (elapsed == 500)
                *cancel = true;
        };
        RecordingCamera camera(false, backend, t.timing());
        const auto started = camera.start(QStringLiteral("usb-A"), cancel);
        ASSERT_FALSE(started.ok());
        EXPECT_TRUE(RecordingCamera::isCancellation(started.error()));
        EXPECT_EQ(t.sleeps, 10);
        CameraQueue::shared().sync();
        EXPECT_EQ(backend->openStreams(), 0);
        // Cancelled before it began: nothing is opened.
        const int before = backend->opened();
        RecordingCamera second(false, backend, t.timing());
        EXPECT_TRUE(RecordingCamera::isCancellation(second.start(std::nullopt, cancel).error()));
        EXPECT_EQ(backend->opened(), before);
    }
    // Stopped (from another thread, say) during the wait: the start gives up
    // within one step and the device is closed.
    {
        FakeTime t;
        std::optional<RecordingCamera> camera;
        t.onSleep = [&](long long elapsed) {
            if (elapsed == 500)
                camera->stop();
        };
        camera.emplace(false, backend, t.timing());
        const auto started = camera->start(QStringLiteral("usb-A"));
        ASSERT_FALSE(started.ok());
        EXPECT_TRUE(RecordingCamera::isCancellation(started.error()));
        EXPECT_EQ(t.sleeps, 10);
        CameraQueue::shared().sync();
        EXPECT_EQ(backend->openStreams(), 0);
    }
    // Stopped before its start reached the camera thread (a preview
    // replaced at once): nothing is opened, so the device stays free for the
    // camera that replaces it.
    {
        const int before = backend->opened();
        RecordingCamera camera(false, backend, time.timing());
        camera.stop();
        const auto started = camera.start(QStringLiteral("usb-A"));
        ASSERT_FALSE(started.ok());
        EXPECT_TRUE(RecordingCamera::isCancellation(started.error()));
        CameraQueue::shared().sync();
        EXPECT_EQ(backend->opened(), before);
    }
    // After all that, the same device starts normally.
    {
        FakeTime t;
        t.onSleep = [&](long long elapsed) {
            if (elapsed == 50)
                deliverNow(*backend);
        };
        RecordingCamera camera(false, backend, t.timing());
        EXPECT_TRUE(camera.start(QStringLiteral("usb-A")).ok());
        EXPECT_EQ(backend->openStreams(), 1);
    }
    // Destroying a running camera stopped and closed it.
    CameraQueue::shared().sync();
    EXPECT_EQ(backend->openStreams(), 0);
}

TEST(RecordingCamera, TheBlurSwitchActsFromTheNextFrameWithoutARestart)
{
    // Generated frames at their own pace, a real clock.
    TestCameraBackend::Options options;
    options.frameSize = QSize(640, 480);
    options.framesPerSecond = 60;
    auto backend = std::make_shared<TestCameraBackend>(options);
    const QImage sharpFirst = backend->frame(0);
    RecordingCamera camera(true, backend, patientTiming());
    ASSERT_TRUE(camera.start(std::nullopt).ok());
    EXPECT_TRUE(camera.blurBackground());

    // Blurred: the stripes of the wall are gone, so a picture differs from
    // every sharp frame in its top-left corner.
    const auto stripesSharp = [](const QImage &image) {
        // A stripe at x 0..16 on the wall: its edge is a step in a sharp frame.
        return std::abs(qRed(image.pixel(15, 20)) - qRed(image.pixel(18, 20))) > 8;
    };
    ASSERT_TRUE(stripesSharp(sharpFirst));
    EXPECT_TRUE(waitForPicture(camera, [&](const QImage &image) { return !stripesSharp(image); }));

    const int opened = backend->opened();
    camera.setBlurBackground(false);
    EXPECT_TRUE(waitForPicture(camera, stripesSharp));
    EXPECT_EQ(backend->opened(), opened) << "no restart";
    camera.stop();
}

// Cameras started, switched, stopped and destroyed in quick succession while
// frames arrive and the blur worker is busy. Once the destructor returns,
// nothing of the camera may run: its stream is closed and its clock (which
// the frame step calls) is never called again. The sanitizer builds run this
// too, where a frame or a blurred picture reaching a freed camera shows.
TEST(RecordingCamera, NothingOfADestroyedCameraRunsOn)
{
    TestCameraBackend::Options options;
    options.frameSize = QSize(640, 480);
    options.framesPerSecond = 120;
    auto backend = std::make_shared<TestCameraBackend>(options);

    struct Probe {
        std::atomic<bool> destroyed{false};
        std::atomic<int> lateCalls{0};
    };
    const struct {
        const char *name;
        bool blur;
        std::function<void(RecordingCamera &)> then;
    } sequences[] = {
        {"destroyed while blurring", true, [](RecordingCamera &) {}},
        {"blur switched on, then destroyed", false, [](RecordingCamera &camera) { camera.setBlurBackground(true); }},
        {"blur switched on and off, then destroyed", false,
         [](RecordingCamera &camera) {
             for (int k = 0; k < 6; ++k) {
                 camera.setBlurBackground(k % 2 == 0);
                 QThread::msleep(3);
             }
         }},
        {"blur switched on, stopped, then destroyed", false,
         [](RecordingCamera &camera) {
             camera.setBlurBackground(true);
             QThread::msleep(10);
             camera.stop();
         }},
    };
    for (int round = 0; round < 4; ++round) {
        for (const auto &sequence : sequences) {
            SCOPED_TRACE(::testing::Message() << sequence.name << ", round " << round);
            auto probe = std::make_shared<Probe>();
            RecordingCamera::Timing timing = patientTiming();
            timing.now = [probe, now = timing.now] {
                if (probe->destroyed)
                    ++probe->lateCalls;
                return now();
            };
            {
                RecordingCamera camera(sequence.blur, backend, timing);
                ASSERT_TRUE(camera.start(std::nullopt).ok());
                sequence.then(camera);
            }
            probe->destroyed = true;
            EXPECT_EQ(backend->openStreams(), 0) << "closed before the destructor returned";
            CameraQueue::shared().sync();
            EXPECT_EQ(probe->lateCalls, 0);
        }
    }
}

// A queue being destroyed runs what was posted before and then ends, also
// when those tasks were announced together with the quit while the thread
// was busy (one wake-up read for both).
TEST(CameraQueue, DestroyingRunsWhatWasPostedAndEnds)
{
    for (int round = 0; round < 5; ++round) {
        SCOPED_TRACE(round);
        auto queue = std::make_unique<CameraQueue>();
        std::atomic<int> ran{0};
        // Keeps the thread busy while the next task and the quit arrive.
        queue->post([&] {
            QThread::msleep(20);
            ++ran;
        });
        queue->post([&] { ++ran; });
        std::promise<void> ended;
        std::thread destroyer([&] {
            queue.reset();
            ended.set_value();
        });
        const bool finished = ended.get_future().wait_for(std::chrono::seconds(20)) == std::future_status::ready;
        EXPECT_TRUE(finished) << "the camera thread never ended";
        if (!finished) {
            destroyer.detach(); // stuck for good; the test has failed
            return;
        }
        destroyer.join();
        EXPECT_EQ(ran, 2);
    }
}

// The test camera shows a picture of other proportions than its frames as a
// camera would: scaled until it fills the frame, centred, the overhang cut
// off, never stretched.
TEST(TestCameraBackend, APictureKeepsItsProportions)
{
    const QColor bands[] = {Qt::red, Qt::green, Qt::blue, Qt::yellow};
    struct Case {
        const char *name;
        QSize picture;
        bool across; // the bands stand side by side (else one above another)
        QPoint first, second;
    };
    // A 4:1 picture in a 2:1 frame shows its two middle bands; stretched,
    // it would show all four.
    const Case cases[] = {
        {"wide", QSize(400, 100), true, QPoint(25, 40), QPoint(175, 40)},
        {"tall", QSize(100, 400), false, QPoint(100, 10), QPoint(100, 85)},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        QImage picture(c.picture, QImage::Format_RGB32);
        for (int i = 0; i < 4; ++i) {
            const QRect band = c.across
                                   ? QRect(i * c.picture.width() / 4, 0, c.picture.width() / 4, c.picture.height())
                                   : QRect(0, i * c.picture.height() / 4, c.picture.width(), c.picture.height() / 4);
            QPainter(&picture).fillRect(band, bands[i]);
        }
        TestCameraBackend::Options options;
        options.frameSize = QSize(200, 100);
        options.picture = picture;
        options.manualFrames = true;
        const QImage frame = TestCameraBackend(options).frame(0);
        ASSERT_EQ(frame.size(), QSize(200, 100));
        EXPECT_EQ(QColor(frame.pixel(c.first)), bands[1]);
        EXPECT_EQ(QColor(frame.pixel(c.second)), bands[2]);
    }
}

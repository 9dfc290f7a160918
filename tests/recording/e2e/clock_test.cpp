// The recording's clock end to end: one small window of another program
// recorded alone, its picture changing every 1/60 s, with and without the
// camera inset. The file has a frame for every tick from the first tick
// after the countdown, and a flash painted at a moment of the capture's
// clock sits in its frame, beside the click that sounded with it.
#include "RecordingE2e.h"

#include <QLoggingCategory>
#include <QRegularExpression>

using namespace veltrim;
using namespace veltrim::test;

namespace {

// Another program's window that changes every 1/60 s (a square stepping
// along a row) and flashes a white patch at a moment it is given, noting
// when the patch was on screen.
class TickingWindow
{
public:
    static constexpr QRect area{200, 200, 320, 180};
    static constexpr QRect patch{20, 20, 60, 40};

    TickingWindow()
    {
        m_thread = std::thread([this] { run(); });
        waitUntil([this] { return m_up.load(); }, 10);
    }
    ~TickingWindow()
    {
        m_quit = true;
        m_thread.join();
    }
    quint32 window() const { return m_window.load(); }
    void flashAt(double at)
    {
        std::lock_guard lock(m_mutex);
        m_flashAt = at;
    }
    std::optional<double> flashed()
    {
        std::lock_guard lock(m_mutex);
        return m_flashed;
    }

private:
    void run()
    {
        Client client;
        const ::Window window = client.window(area, sceneBlue);
        m_window = quint32(window);
        m_up = true;
        const double start = Clock::systemUptime();
        for (long n = 0; !m_quit; ++n) {
            std::optional<double> flashAt;
            {
                std::lock_guard lock(m_mutex);
                flashAt = m_flashAt;
            }
            const double now = Clock::systemUptime();
            if (flashAt && now >= *flashAt) {
                client.fill(window, patch, sceneWhite);
                std::lock_guard lock(m_mutex);
                m_flashed = Clock::systemUptime();
                m_flashAt.reset();
            }
            const int x = int((n * 4) % (area.width() - 40));
            client.fill(window, QRect(0, 120, area.width(), 40), sceneBlue);
            client.fill(window, QRect(x, 120, 40, 40), sceneGreen);
            double wake = start + double(n + 1) / 60;
            {
                std::lock_guard lock(m_mutex);
                if (m_flashAt)
                    wake = std::min(wake, *m_flashAt);
            }
            const double wait = wake - Clock::systemUptime();
            if (wait > 0)
                std::this_thread::sleep_for(std::chrono::microseconds(qint64(wait * 1e6)));
        }
    }

    std::thread m_thread;
    std::atomic<bool> m_quit{false}, m_up{false};
    std::atomic<quint32> m_window{0};
    std::mutex m_mutex;
    std::optional<double> m_flashAt, m_flashed;
};

// The recorder's own counts from its log: the video writer's last line.
struct WriterLog {
    static inline std::mutex mutex;
    static inline QString last;
    static inline QtMessageHandler previous = nullptr;

    WriterLog()
    {
        QLoggingCategory::setFilterRules(QStringLiteral("veltrim.recording.debug=true"));
        previous = qInstallMessageHandler([](QtMsgType type, const QMessageLogContext &context, const QString &text) {
            if (text.startsWith(QStringLiteral("video writer: "))) {
                std::lock_guard lock(mutex);
                last = text;
            }
            if (type != QtDebugMsg && previous)
                previous(type, context, text);
        });
    }
    ~WriterLog()
    {
        qInstallMessageHandler(previous);
        QLoggingCategory::setFilterRules(QString());
    }
    // A number of the line, by the words after it.
    static int64_t count(const QString &words)
    {
        std::lock_guard lock(mutex);
        const QRegularExpression pattern(QStringLiteral("(\\d+) ") + QRegularExpression::escape(words));
        const QRegularExpressionMatch match = pattern.match(last);
        return match.hasMatch() ? match.captured(1).toLongLong() : -1;
    }
};

} // namespace

TEST(RecordingClock, EveryTickHasItsFrameAndAFlashSitsInItsFrameBesideItsSoundWithAndWithoutTheInset)
{
    VELTRIM_E2E_ON_OWN_DISPLAY();
    // The camera shows a red picture; the inset sits in the lower right
    // corner, away from the patch and the square.
    QTemporaryDir pictures;
    useSolidTestCamera(pictures, qRgb(255, 0, 0));

    for (const bool inset : {false, true}) {
        SCOPED_TRACE(inset ? "with the camera inset" : "without an inset");
        WriterLog log;
        RecorderRun run(OwnPulse::Microphone::steady);
        ASSERT_TRUE(run.pulse.ready());
        ClickPlayer clicks(run.pulse.server());
        ASSERT_TRUE(clicks.running());
        TickingWindow ticking;
        run.chosenWindow = ticking.window();
        RecordingRequest request = run.request();
        request.windowOnly = true;
        RecordingCameraSettings camera;
        camera.x = 0.97;
        camera.y = 0.03;
        camera.size = 0.3;
        camera.savedShape = QStringLiteral("rectangle");
        const QRectF up = camera.frame(QRectF(0, 0, 320, 180));
        const QPoint insetCentre(int(up.center().x()), int(180 - up.center().y())); // rows from the top
        if (inset)
            request.cameraSettings = camera;
        const std::optional<double> origin = run.startRecording(request);
        ASSERT_TRUE(origin);

        // A click, and the flash at the middle of the tick interval that
        // follows it on the capture's clock: the first frame whose tick
        // comes after the flash must show it.
        const double frame = 1.0 / 30;
        RecorderRun::recordFor(1.0);
        std::mutex mutex;
        std::optional<double> clicked;
        clicks.click([&](double at) {
            const double tick = std::ceil((at - *origin) / frame - 0.5) + 0.5;
            {
                std::lock_guard lock(mutex);
                clicked = at;
            }
            ticking.flashAt(*origin + tick * frame - 0.002);
        });
        ASSERT_TRUE(waitUntil([&] { return ticking.flashed().has_value(); }, 10));
        RecorderRun::recordFor(1.0);
        run.recorder->stop(Clock::systemUptime());
        ASSERT_TRUE(run.waitForOutcome());
        ASSERT_TRUE(run.outcome->file) << run.story().toStdString();
        const QString file = run.outcome->file->toLocalFile();
        const double painted = *ticking.flashed();

        // A frame for every tick, at a constant rate: as many as the
        // picture's length holds, each 1/30 s after the one before.
        const FileInfo info = readFile(file);
        const auto pictureTracks = tracksOf(info, AVMEDIA_TYPE_VIDEO);
        const auto soundTracks = tracksOf(info, AVMEDIA_TYPE_AUDIO);
        ASSERT_EQ(pictureTracks.size(), 1u);
        ASSERT_EQ(soundTracks.size(), 1u);
        const Track &picture = *pictureTracks.front();
        EXPECT_EQ(picture.parameters->width, 320);
        EXPECT_EQ(picture.parameters->height, 180);
        const double length = double(picture.end - picture.start) / 60000;
        EXPECT_NEAR(double(picture.pts.size()), length * 30, 1.0);
        EXPECT_NEAR(double(soundTracks.front()->end) / 60000, length, frame);
        QStringList offGrid;
        for (size_t i = 0; i < picture.pts.size(); ++i) {
            const int64_t at = av_rescale_q(picture.pts[i], picture.timeBase, AVRational{1, 60000}) - picture.start;
            if (at != int64_t(i) * 2000 && offGrid.size() < 5)
                offGrid << QStringLiteral("frame %1 at %2").arg(i).arg(at / 60000.0);
        }
        EXPECT_TRUE(offGrid.isEmpty()) << offGrid.join(QStringLiteral(", ")).toStdString();

        // The capture, its encoder and the sound ran through the countdown:
        // the encoder warmed up on the pictures before the file's first.
        EXPECT_GT(WriterLog::count(QStringLiteral("of them warming up")), 0);

        // The flash: every frame of a tick half a frame or more after it
        // was painted shows it (its picture was taken after the paint), and
        // no frame of a tick well before it does. A frame repeated for a
        // missed tick is the picture before and counts for neither.
        const double flashInFile = painted - *origin;
        int repeats = 0, earlyRepeats = 0, firstLit = -1, lastDark = -1;
        QStringList faults;
        QImage previous;
        int index = 0;
        forEachFrame(file, [&](double, const QImage &image) {
            const double tick = index * frame;
            const bool repeat = !previous.isNull() && image == previous;
            previous = image.copy();
            if (repeat) {
                ++repeats;
                if (tick < 3.0)
                    ++earlyRepeats;
            }
            const bool lit = looksLike(image, TickingWindow::patch.center(), sceneWhite);
            if (lit && firstLit < 0)
                firstLit = index;
            if (!lit && firstLit < 0)
                lastDark = index;
            if (!repeat && tick >= flashInFile + frame / 2 && !lit && faults.size() < 5)
                faults << QStringLiteral("frame %1 (%2 s) without the flash").arg(index).arg(tick, 0, 'f', 3);
            if (tick < flashInFile - 1.5 * frame && lit && faults.size() < 5)
                faults << QStringLiteral("frame %1 (%2 s) with the flash").arg(index).arg(tick, 0, 'f', 3);
            if (inset && !looksLike(image, insetCentre, qRgb(255, 0, 0)) && faults.size() < 5)
                faults << QStringLiteral("frame %1 without the inset").arg(index);
            ++index;
        });
        std::printf("%s: %d frames, %d repeated for missed ticks (%d in the first 3 s); flash painted at %.3f s, "
                    "last frame without it %.3f s, first with it %.3f s\n",
                    inset ? "inset" : "no inset", index, repeats, earlyRepeats, flashInFile, lastDark * frame,
                    firstLit * frame);
        EXPECT_TRUE(faults.isEmpty()) << faults.join(QStringLiteral("; ")).toStdString();
        ASSERT_GE(firstLit, 0) << "the flash is in the file";

        // The click sounds where the sound server played it, so the flash
        // and the click keep their distance in the file.
        const std::vector<double> heard = clickOnsets(decodeSound(file), ClickPlayer::frequency);
        ASSERT_EQ(heard.size(), 1u);
        std::lock_guard lock(mutex);
        EXPECT_NEAR(heard[0], *clicked - *origin, frame);
        const double flashByClick = heard[0] + (painted - *clicked);
        EXPECT_GT(flashByClick, lastDark * frame - frame);
        EXPECT_LT(flashByClick, firstLit * frame + frame);
    }
}

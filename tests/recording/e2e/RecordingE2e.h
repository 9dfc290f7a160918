#pragma once

// What the recorder's end-to-end tests share: the recorder on the real X11,
// PulseAudio and FFmpeg back ends, driven directly, with a sound server of
// the test's own; another program's windows drawing a moving pattern; a
// sound played into the system sound at a known moment; and the saved
// file read back a frame at a time.

#include "../../e2e/OwnDisplay.h"
#include "../media/MediaTestSupport.h"
#include "../sound/OwnPulse.h"
#include "platform/core/Clock.h"
#include "platform/core/InUse.h"
#include "platform/x11/Monitors.h"
#include "recording/DemoRecorder.h"
#include "recording/X11RecordingPlatform.h"

#include <QApplication>
#include <QDir>
#include <QDirIterator>
#include <QFileInfo>
#include <QPainter>
#include <QProcess>
#include <QTemporaryDir>
#include <QWidget>

#include <gtest/gtest.h>

// Xlib's macros after Qt's headers.
#include "../../platform/capture/GrabTestSupport.h"

#include <pulse/pulseaudio.h>
#include <pulse/rtclock.h>

#include <atomic>
#include <csignal>
#include <cstdio>
#include <mutex>
#include <thread>

namespace veltrim::test {

// Colours of the scenes, far apart so that they are told apart after the
// encoder has had its way with them.
inline constexpr QRgb sceneBlue = 0x0000ff, sceneGreen = 0x00ff00, sceneRed = 0xff0000, sceneYellow = 0xffff00,
                      sceneMagenta = 0xff00ff, sceneWhite = 0xffffff, sceneBlack = 0x000000;

inline int colourDistance(QRgb a, QRgb b)
{
    return std::max({std::abs(qRed(a) - qRed(b)), std::abs(qGreen(a) - qGreen(b)), std::abs(qBlue(a) - qBlue(b))});
}
// Whether the pixel is clearly this colour.
inline bool looksLike(const QImage &image, QPoint p, QRgb colour)
{
    return colourDistance(image.pixel(p), colour) <= 70;
}

// A window of the program under test, drawn in one colour: the recorder
// leaves it out of every display recording.
class SolidWindow : public QWidget
{
public:
    SolidWindow(QRect geometry, QColor colour)
        : m_colour(colour)
    {
        setWindowFlags(Qt::Window | Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint);
        setGeometry(geometry);
    }

protected:
    void paintEvent(QPaintEvent *) override { QPainter(this).fillRect(rect(), m_colour); }

private:
    QColor m_colour;
};

// The recording indicator of the tests: a yellow bar of the program that
// shows while the recorder shows its indicator, and keeps what it was told.
class TestIndicator : public RecordingPlatform::Indicator
{
public:
    explicit TestIndicator(QRect geometry)
        : m_bar(geometry, QColor::fromRgb(sceneYellow))
    {}
    void show(const QString &text, const QString &, const std::optional<QString> &) override
    {
        texts.append(text);
        m_bar.show();
        m_bar.raise();
    }
    void close() override { m_bar.hide(); }
    bool shown() const { return m_bar.isVisible(); }
    // The bar's Stop button.
    void pressStop()
    {
        if (const auto call = stopRequested)
            call();
    }

    QStringList texts;

private:
    SolidWindow m_bar;
};

// Another program drawing a moving pattern over the whole screen, from a
// thread of its own: a blue ground with a green square moving right every
// 1/60 s along one row. Every position is logged with the uptimes between
// which it reached the screen (a busy machine can stop the thread for a
// while between drawing and noting the time). On request a white patch
// flashes at a given moment.
class MovingPattern
{
public:
    static constexpr int squareSide = 100;
    static constexpr int squareTop = 200;
    static constexpr int step = 8;
    static constexpr QRect flashArea{40, 400, 80, 80};

    explicit MovingPattern(QRect screen)
        : m_screen(screen)
    {
        m_thread = std::thread([this] { run(); });
        // The window is up once the first position is logged.
        waitUntil([this] { return !positions().empty(); }, 10);
    }
    ~MovingPattern()
    {
        m_quit = true;
        m_thread.join();
    }

    struct Position {
        double time; // on screen by then
        int x;
        double requested = time; // not on screen before then
    };
    std::vector<Position> positions()
    {
        std::lock_guard lock(m_mutex);
        return m_positions;
    }
    // The positions that may have been on screen at some moment of [from, to].
    std::vector<int> positionsBetween(double from, double to)
    {
        std::lock_guard lock(m_mutex);
        std::vector<int> out;
        for (size_t i = 0; i < m_positions.size(); ++i) {
            const double shownFrom = m_positions[i].requested;
            const double shownTo = i + 1 < m_positions.size() ? m_positions[i + 1].time : 1e300;
            if (shownTo >= from && shownFrom <= to)
                out.push_back(m_positions[i].x);
        }
        return out;
    }
    // Flashes the patch at the uptime `at` (or as soon as it can after it),
    // for `seconds`.
    void flashAt(double at, double seconds = 0.2)
    {
        std::lock_guard lock(m_mutex);
        m_flashAt = at;
        m_flashSeconds = seconds;
    }
    // The uptimes at which the patch was on screen.
    std::vector<double> flashes()
    {
        std::lock_guard lock(m_mutex);
        return m_flashes;
    }

private:
    void run()
    {
        Client client;
        const ::Window window = client.window(m_screen, sceneBlue);
        const Pixmap band = XCreatePixmap(client.dpy, window, unsigned(m_screen.width()), squareSide,
                                          unsigned(DefaultDepth(client.dpy, DefaultScreen(client.dpy))));
        GC gc = XCreateGC(client.dpy, band, 0, nullptr);
        const double start = Clock::systemUptime();
        double flashEnds = 0;
        long n = 0;
        double next = start;
        while (!m_quit) {
            std::optional<double> flashAt;
            {
                std::lock_guard lock(m_mutex);
                flashAt = m_flashAt;
            }
            const double now = Clock::systemUptime();
            if (flashAt && now >= *flashAt) {
                client.fill(window, flashArea, sceneWhite);
                const double shown = Clock::systemUptime();
                std::lock_guard lock(m_mutex);
                m_flashAt.reset();
                m_flashes.push_back(shown);
                flashEnds = shown + m_flashSeconds;
            }
            if (now >= next) {
                // The row is drawn off screen and copied in one request, so
                // no picture is ever taken half drawn.
                const double requested = Clock::systemUptime();
                const int x = int((n * step) % (m_screen.width() - squareSide));
                XSetForeground(client.dpy, gc, sceneBlue);
                XFillRectangle(client.dpy, band, gc, 0, 0, unsigned(m_screen.width()), squareSide);
                XSetForeground(client.dpy, gc, sceneGreen);
                XFillRectangle(client.dpy, band, gc, x, 0, squareSide, squareSide);
                XCopyArea(client.dpy, band, window, gc, 0, 0, unsigned(m_screen.width()), squareSide, 0, squareTop);
                XSync(client.dpy, False);
                if (flashEnds > 0 && now >= flashEnds) {
                    client.fill(window, flashArea, sceneBlue);
                    flashEnds = 0;
                }
                // Everything above has reached the server (each fill syncs).
                const double shown = Clock::systemUptime();
                {
                    std::lock_guard lock(m_mutex);
                    m_positions.push_back({shown, x, requested});
                }
                ++n;
                next = start + double(n) / 60;
            }
            double wake = next;
            if (flashAt)
                wake = std::min(wake, *flashAt);
            const double wait = wake - Clock::systemUptime();
            if (wait > 0)
                std::this_thread::sleep_for(std::chrono::microseconds(qint64(wait * 1e6)));
        }
        XFreeGC(client.dpy, gc);
        XFreePixmap(client.dpy, band);
    }

    QRect m_screen;
    std::thread m_thread;
    std::atomic<bool> m_quit{false};
    std::mutex m_mutex;
    std::vector<Position> m_positions;
    std::optional<double> m_flashAt;
    double m_flashSeconds = 0.2;
    std::vector<double> m_flashes;
};

// The generated test camera showing one colour, from a picture saved in
// `folder`.
inline void useSolidTestCamera(const QTemporaryDir &folder, QRgb colour)
{
    const QString picture = folder.filePath(QStringLiteral("camera.png"));
    QImage solid(640, 480, QImage::Format_RGB32);
    solid.fill(colour);
    if (!solid.save(picture))
        ADD_FAILURE() << "cannot save the camera's picture";
    qputenv("VELTRIM_TEST_CAMERA", QFile::encodeName(picture));
}

// A key pressed and released through XTest, as the user would.
// `afterMs` is waited by the X server, which also stamps the event's time: a
// loaded test process cannot stretch the gap before the press.
inline void typeKey(Client &client, KeySym key, unsigned long afterMs = 0)
{
    const KeyCode code = XKeysymToKeycode(client.dpy, key);
    XTestFakeKeyEvent(client.dpy, code, True, afterMs);
    XTestFakeKeyEvent(client.dpy, code, False, CurrentTime);
    XSync(client.dpy, False);
}

// The x of the green square in a picture of the pattern (searched along the
// middle of its row), -1 when it is not there.
inline int squareAt(const QImage &frame, QPoint offset = {})
{
    const int y = MovingPattern::squareTop + MovingPattern::squareSide / 2 - offset.y();
    if (y < 0 || y >= frame.height())
        return -1;
    for (int x = 0; x < frame.width(); ++x) {
        if (looksLike(frame, QPoint(x, y), sceneGreen)) {
            // A whole square's width of green from here.
            const int end = std::min(frame.width() - 1, x + MovingPattern::squareSide - 4);
            if (looksLike(frame, QPoint(end, y), sceneGreen) || end == frame.width() - 1)
                return x + offset.x();
        }
    }
    return -1;
}

// Whether a recording keeps up with the moving pattern, which moves at
// every tick: of the frames that show the square, those where it stands
// elsewhere than in the frame before (a new picture), and the longest time
// one picture of it lasts in the file. A capture that takes each tick's
// picture anew moves the square at every tick it keeps; one that wrongly
// tells that nothing changed has the picture before repeated, and the
// square stands still. A busy machine costs ticks here and there, never
// most of them, nor half a second at a time.
class SquareMotion
{
public:
    // The next frame of the file, at `t` seconds, with the square at `x`
    // (-1: not in the picture, which ends the picture before).
    void add(double t, int x)
    {
        if (m_last)
            m_longestStill = std::max(m_longestStill, t - m_since);
        if (x < 0) {
            m_last.reset();
            return;
        }
        ++m_frames;
        if (!m_last || *m_last != x) {
            ++m_new;
            m_since = t;
        }
        m_last = x;
        m_end = t + 1.0 / 30;
    }
    int frames() const { return m_frames; }
    // Up to the end of the last frame added.
    double longestStill() const { return m_last ? std::max(m_longestStill, m_end - m_since) : m_longestStill; }

    QString describe() const
    {
        return QStringLiteral("the square moved in %1 of %2 frames, stood still for %3 s at most")
            .arg(m_new)
            .arg(m_frames)
            .arg(longestStill(), 0, 'f', 3);
    }
    // At least a third of the frames new, and a new picture at least every
    // half second.
    void expectKeepingUp() const
    {
        std::printf("%s\n", qPrintable(describe()));
        EXPECT_GT(m_frames, 0) << "the square is in the file";
        EXPECT_GE(3 * m_new, m_frames) << describe().toStdString();
        EXPECT_LE(longestStill(), 0.5) << describe().toStdString();
    }

private:
    std::optional<int> m_last;
    double m_since = 0, m_end = 0, m_longestStill = 0;
    int m_frames = 0, m_new = 0;
};

// A playback stream of the test's own into a sink (the system sound's null
// sink, or the steady microphone's) with a short buffer: the sound server
// mixes it a few milliseconds ahead, and asks `fill` for more from its own
// thread, with the bytes it wants. `every`, when given, runs on that thread
// four times a second with a fresh timing report of the stream.
class ShortPlayback
{
public:
    ShortPlayback(const QString &server, const char *name, std::function<void(pa_stream *, size_t)> fill,
                  const char *sink = "veltrim_null", std::function<void(pa_stream *)> every = {})
        : m_fill(std::move(fill))
        , m_every(std::move(every))
    {
        m_loop = pa_threaded_mainloop_new();
        m_context = pa_context_new(pa_threaded_mainloop_get_api(m_loop), name);
        pa_context_set_state_callback(m_context, &ShortPlayback::changed, this);
        pa_threaded_mainloop_lock(m_loop);
        const QByteArray address = server.toLocal8Bit();
        pa_context_connect(m_context, address.constData(), PA_CONTEXT_NOAUTOSPAWN, nullptr);
        pa_threaded_mainloop_start(m_loop);
        while (pa_context_get_state(m_context) != PA_CONTEXT_READY &&
               PA_CONTEXT_IS_GOOD(pa_context_get_state(m_context)))
            pa_threaded_mainloop_wait(m_loop);
        if (pa_context_get_state(m_context) == PA_CONTEXT_READY) {
            const pa_sample_spec spec{PA_SAMPLE_FLOAT32LE, 48000, 2};
            m_stream = pa_stream_new(m_context, name, &spec, nullptr);
            pa_stream_set_write_callback(m_stream, &ShortPlayback::writable, this);
            pa_buffer_attr attributes;
            attributes.maxlength = uint32_t(-1);
            attributes.tlength = uint32_t(pa_usec_to_bytes(20000, &spec));
            attributes.prebuf = uint32_t(-1);
            attributes.minreq = uint32_t(pa_usec_to_bytes(5000, &spec));
            attributes.fragsize = uint32_t(-1);
            const auto flags = pa_stream_flags_t(PA_STREAM_ADJUST_LATENCY | PA_STREAM_INTERPOLATE_TIMING |
                                                 PA_STREAM_AUTO_TIMING_UPDATE);
            pa_stream_connect_playback(m_stream, sink, &attributes, flags, nullptr, nullptr);
            if (m_every)
                m_timer = pa_context_rttime_new(m_context, pa_rtclock_now() + period, &ShortPlayback::tick, this);
        }
        pa_threaded_mainloop_unlock(m_loop);
    }
    ~ShortPlayback()
    {
        pa_threaded_mainloop_stop(m_loop);
        if (m_timer)
            pa_threaded_mainloop_get_api(m_loop)->time_free(m_timer);
        if (m_stream) {
            pa_stream_disconnect(m_stream);
            pa_stream_unref(m_stream);
        }
        pa_context_disconnect(m_context);
        pa_context_unref(m_context);
        pa_threaded_mainloop_free(m_loop);
    }
    bool running() const { return m_stream != nullptr; }

    // Runs `work` on the stream while PulseAudio's thread waits.
    void locked(const std::function<void(pa_stream *)> &work)
    {
        if (!m_stream)
            return;
        pa_threaded_mainloop_lock(m_loop);
        work(m_stream);
        pa_threaded_mainloop_unlock(m_loop);
    }

private:
    static void changed(pa_context *, void *data)
    {
        pa_threaded_mainloop_signal(static_cast<ShortPlayback *>(data)->m_loop, 0);
    }
    static void writable(pa_stream *stream, size_t bytes, void *data)
    {
        static_cast<ShortPlayback *>(data)->m_fill(stream, bytes);
    }
    static void tick(pa_mainloop_api *, pa_time_event *event, const timeval *, void *data)
    {
        auto *self = static_cast<ShortPlayback *>(data);
        if (pa_stream_get_state(self->m_stream) == PA_STREAM_READY) {
            if (pa_operation *operation = pa_stream_update_timing_info(self->m_stream, &ShortPlayback::reported, self))
                pa_operation_unref(operation);
        }
        pa_context_rttime_restart(self->m_context, event, pa_rtclock_now() + period);
    }
    static void reported(pa_stream *stream, int success, void *data)
    {
        if (success)
            static_cast<ShortPlayback *>(data)->m_every(stream);
    }

    static constexpr pa_usec_t period = 250000;
    std::function<void(pa_stream *, size_t)> m_fill;
    std::function<void(pa_stream *)> m_every;
    pa_threaded_mainloop *m_loop = nullptr;
    pa_context *m_context = nullptr;
    pa_stream *m_stream = nullptr;
    pa_time_event *m_timer = nullptr;
};

// Plays into the system sound through a short buffer (ShortPlayback):
// silence, and on request a 30 ms click of 3 kHz a little ahead, written
// into the stream at its place. It tells the uptime at which the click
// plays, from where the sound server stood in the stream just after (a fresh
// timing report): with the stream filled up to the click, nothing before it
// can run dry, as a stream of 20 ms does several times a second on a loaded
// machine, which would make the server's latency a poor guide.
class ClickPlayer
{
public:
    static constexpr double frequency = 3000;
    static constexpr double clickSeconds = 0.03;
    // How far ahead of what the server has read the click is written: more
    // than the click takes to reach the server on a loaded machine.
    static constexpr double lead = 0.5;

    explicit ClickPlayer(const QString &server)
        : m_playback(server, "veltrim-test-clicks", [](pa_stream *stream, size_t bytes) {
            const std::vector<char> silence(bytes, 0);
            pa_stream_write(stream, silence.data(), bytes, nullptr, 0, PA_SEEK_RELATIVE);
        })
    {}
    bool running() const { return m_playback.running(); }

    // A click about `lead` from now; `plays` gets the uptime at which its
    // first sample is heard (on PulseAudio's thread; never when the server
    // does not answer).
    void click(std::function<void(double)> plays)
    {
        m_playback.locked([this, &plays](pa_stream *stream) {
            m_plays = std::move(plays);
            if (pa_operation *operation = pa_stream_update_timing_info(stream, &ClickPlayer::place, this))
                pa_operation_unref(operation);
        });
    }

private:
    static constexpr int64_t frameBytes = 8;

    // With a fresh report of where the server reads: the click, `lead` ahead.
    static void place(pa_stream *stream, int success, void *data)
    {
        auto *self = static_cast<ClickPlayer *>(data);
        const pa_timing_info *timing = pa_stream_get_timing_info(stream);
        if (!success || !timing || timing->read_index_corrupt)
            return;
        self->m_at = (timing->read_index / frameBytes + int64_t(lead * 48000)) * frameBytes;
        std::vector<float> click(size_t(clickSeconds * 48000) * 2);
        for (size_t i = 0; i < click.size() / 2; ++i)
            click[2 * i] = click[2 * i + 1] = float(0.8 * std::sin(2 * M_PI * frequency * double(i) / 48000));
        pa_stream_write(stream, click.data(), click.size() * sizeof(float), nullptr, self->m_at, PA_SEEK_ABSOLUTE);
        if (pa_operation *operation = pa_stream_update_timing_info(stream, &ClickPlayer::tell, self))
            pa_operation_unref(operation);
    }

    // With a report after the click was written: the byte the server reads
    // at the report's moment is heard the sink's latency later, and the
    // click as much later as it lies ahead of it.
    static void tell(pa_stream *stream, int success, void *data)
    {
        auto *self = static_cast<ClickPlayer *>(data);
        const pa_timing_info *timing = pa_stream_get_timing_info(stream);
        if (!success || !timing || timing->read_index_corrupt)
            return;
        timeval now{};
        pa_gettimeofday(&now);
        const double reported = Clock::systemUptime() - double(pa_timeval_diff(&now, &timing->timestamp)) / 1e6;
        const double plays = reported + double(timing->sink_usec) / 1e6 +
                             double(self->m_at - timing->read_index) / (48000.0 * double(frameBytes));
        if (const auto call = std::exchange(self->m_plays, nullptr))
            call(plays);
    }

    std::function<void(double)> m_plays;
    int64_t m_at = 0;
    // Last: its thread calls back until it is gone.
    ShortPlayback m_playback;
};

// Plays a tone of amplitude 0.5 into the system sound (or the steady
// microphone's sink) through a short buffer (ShortPlayback), as a game or a
// call does: the sound server mixes it a few milliseconds ahead, so the
// sink's monitor delivers it at once. The player keeps seconds of the tone
// queued in the server for as long as it plays: one that only answers each
// request runs dry several times a second on a loaded machine (pacat with a
// 20 ms buffer did, at a load average of 18 to 25), and the speakers then
// play silence; so does one whose queue ran out after the seconds it wrote
// at first (a loaded test took more than six of ten seconds to start its
// recording), and a sound server that stalls then renders the stalled
// stretch from the little it holds.
class ShortTonePlayer
{
public:
    ShortTonePlayer(const QString &server, double frequency, const char *sink = "veltrim_null")
        : m_frequency(frequency)
        , m_playback(
              server, "veltrim-test-tone", [this](pa_stream *stream, size_t bytes) { fill(stream, bytes); }, sink,
              [this](pa_stream *stream) { topUp(stream); })
    {}
    bool running() const { return m_playback.running(); }

private:
    // Seconds queued at least, and at most (within the server's 4 MB).
    static constexpr int64_t least = 4 * 48000, most = 8 * 48000;

    void fill(pa_stream *stream, size_t bytes) { write(stream, int64_t(bytes / 8) + (m_written == 0 ? most : 0)); }
    void topUp(pa_stream *stream)
    {
        const pa_timing_info *timing = pa_stream_get_timing_info(stream);
        if (!timing || timing->read_index_corrupt || timing->write_index_corrupt)
            return;
        const int64_t queued = (timing->write_index - timing->read_index) / 8;
        if (queued < least)
            write(stream, most - queued);
    }
    void write(pa_stream *stream, int64_t frames)
    {
        std::vector<float> samples(size_t(frames) * 2);
        for (size_t i = 0; i < size_t(frames); ++i, ++m_written)
            samples[2 * i] = samples[2 * i + 1] =
                float(0.5 * std::sin(2 * M_PI * m_frequency * double(m_written) / 48000));
        pa_stream_write(stream, samples.data(), size_t(frames) * 8, nullptr, 0, PA_SEEK_RELATIVE);
    }

    double m_frequency;
    int64_t m_written = 0;
    ShortPlayback m_playback;
};

// Where a patch flashes in a recording: for every time it lights up, the
// time of the last picture without it and of the first with it. A frame
// written for a tick the capture missed repeats the picture before, taken
// at that earlier tick, so it keeps that tick's time.
inline std::vector<std::pair<double, double>> flashesIn(const QString &file, QPoint patch)
{
    std::vector<std::pair<double, double>> flashes;
    double previous = -1;
    bool lit = false;
    QImage previousPicture;
    forEachFrame(file, [&](double t, const QImage &image) {
        const bool repeat = !previousPicture.isNull() && image == previousPicture;
        previousPicture = image.copy();
        if (repeat)
            return;
        const bool white = looksLike(image, patch, sceneWhite);
        if (white && !lit)
            flashes.push_back({previous, t});
        lit = white;
        previous = t;
    });
    return flashes;
}

// One click and its flash in a recording, all as times of the file: where
// the sound server played the click and the pattern was painted, where the
// file has the click (`onset`), and the frames around the flash. Each is
// where it belongs within a frame (a loaded machine may paint the flash a
// little after the click, and drop frames around it), so picture and sound
// keep the moments' distance.
inline void expectClickAndFlashInStep(double played, double painted, double onset,
                                      const std::pair<double, double> &flash, const QString &seen = {})
{
    const double frame = 1.0 / 30;
    EXPECT_NEAR(onset, played, frame) << seen.toStdString();
    EXPECT_GT(painted, flash.first - frame) << seen.toStdString();
    EXPECT_LT(painted, flash.second + frame) << seen.toStdString();
    const double flashByClick = onset + (painted - played);
    EXPECT_GT(flashByClick, flash.first - frame) << seen.toStdString();
    EXPECT_LT(flashByClick, flash.second + frame) << seen.toStdString();
}

// The onsets of clicks in a decoded sound: the times (seconds of the file)
// where the click's tone rises above half its peak after a quiet stretch.
inline std::vector<double> clickOnsets(const DecodedSound &sound, double frequency)
{
    std::vector<double> onsets;
    const size_t window = size_t(sound.rate / 400); // 2.5 ms
    std::vector<double> strength;
    for (size_t from = 0; from + window <= sound.samples.size(); from += window)
        strength.push_back(toneStrength(sound.samples, sound.rate, frequency, from, window));
    double quietSince = 0;
    for (size_t i = 0; i < strength.size(); ++i) {
        const double t = sound.start + double(i * window) / sound.rate;
        if (strength[i] > 0.2 && t - quietSince > 0.1) {
            onsets.push_back(t);
            quietSince = 1e300;
        } else if (strength[i] < 0.05 && quietSince > 1e299) {
            quietSince = t;
        }
    }
    return onsets;
}

// The picture and sound tracks of a file.
inline std::vector<const Track *> tracksOf(const FileInfo &info, AVMediaType type)
{
    std::vector<const Track *> out;
    for (const Track &track : info.tracks)
        if (track.type == type)
            out.push_back(&track);
    return out;
}

// The joined file has one picture and one sound track, each `length`
// seconds long (within a frame).
inline void expectPictureAndSoundLast(const QString &file, double length)
{
    const double frame = 1.0 / 30;
    const FileInfo info = readFile(file);
    const auto pictures = tracksOf(info, AVMEDIA_TYPE_VIDEO);
    const auto sounds = tracksOf(info, AVMEDIA_TYPE_AUDIO);
    ASSERT_EQ(pictures.size(), 1u);
    ASSERT_EQ(sounds.size(), 1u);
    EXPECT_NEAR(double(pictures.front()->end - pictures.front()->start) / 60000, length, frame);
    EXPECT_NEAR(double(sounds.front()->end) / 60000, length, frame);
}

// Every file below a folder.
inline QStringList filesIn(const QString &folder)
{
    QStringList files;
    QDirIterator it(folder, QDir::Files | QDir::Hidden, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString file = it.next();
        // The locks that mark what is in use are part of their folders.
        if (!InUse::isLockFileName(QFileInfo(file).fileName()))
            files << file;
    }
    files.sort();
    return files;
}

// The recorder on the real back ends, with a sound server of its own (a
// null sink as the system sound and a microphone), its own cache folder (the
// segment files) and a save folder; the test indicator stands for the
// program's recording indicator (or the program's own is shown), and a
// window chosen in the window picker is the one the test names.
class RecorderRun
{
public:
    struct Outcome {
        std::optional<QUrl> file;
        std::optional<QString> error;
    };

    enum class Indicator { test, program };

    explicit RecorderRun(OwnPulse::Microphone microphone = OwnPulse::Microphone::sine,
                         Indicator shown = Indicator::test)
        : pulse(microphone)
    {
        // The steady microphone is the monitor of a sink of its own, which
        // is never a default microphone: it is chosen by name.
        if (microphone == OwnPulse::Microphone::steady)
            microphoneID = QStringLiteral("veltrim_mic.monitor");
        qputenv("XDG_CACHE_HOME", QFile::encodeName(home.filePath(QStringLiteral("cache"))));
        QDir().mkpath(saveFolder());
        X11RecordingPlatform::Parts parts;
        parts.soundServer = pulse.server();
        if (shown == Indicator::test) {
            parts.makeIndicator = [this] {
                auto made = std::make_unique<TestIndicator>(QRect(1400, 0, 400, 40));
                indicator = made.get();
                return made;
            };
        }
        parts.chooseWindow = [this](X11RecordingPlatform::WindowChoice chosen) {
            ++windowChoices;
            if (chosenWindow)
                chosen(std::optional<quint32>(*chosenWindow));
            else
                chosen(std::optional<quint32>());
        };
        parts.endWindowChoice = [] {};
        recorder = std::make_unique<DemoRecorder>(std::make_unique<X11RecordingPlatform>(std::move(parts)));
        recorder->changed = [this](const QString &status) { statuses.append(status); };
        recorder->completed = [this](const std::optional<QUrl> &file, const std::optional<QString> &error) {
            ++completions;
            outcome = Outcome{file, error};
        };
    }

    QString saveFolder() const { return home.filePath(QStringLiteral("save")); }
    QString segmentFolder() const { return home.filePath(QStringLiteral("cache")); }
    QString destination() const { return QDir(saveFolder()).filePath(QStringLiteral("Veltrim-Demo-test.mp4")); }

    static quint32 primaryDisplay()
    {
        for (const Monitor &monitor : monitors())
            if (monitor.primary)
                return monitor.displayNumber;
        return monitors().isEmpty() ? 0 : monitors().first().displayNumber;
    }

    // A start as the start action makes it: the primary display, Full HD at
    // 30 fps, the system sound, a countdown of a second.
    RecordingRequest request() const
    {
        RecordingRequest r;
        r.displayID = primaryDisplay();
        r.framesPerSecond = 30;
        r.systemAudio = true;
        r.microphoneID = microphoneID;
        r.seconds = 1;
        r.destination = QUrl::fromLocalFile(destination());
        return r;
    }

    // Starts and waits for the first segment to record; answers its start.
    std::optional<double> startRecording(const RecordingRequest &r)
    {
        recorder->start(r);
        waitUntil([&] { return recorder->phase() == DemoRecorder::Phase::recording || outcome.has_value(); }, 60);
        if (recorder->phase() != DemoRecorder::Phase::recording) {
            ADD_FAILURE() << "the recording did not start: " << story().toStdString();
            return std::nullopt;
        }
        return recorder->startedAt();
    }
    // What happened, for failure messages.
    QString story() const
    {
        QString told = statuses.join(QStringLiteral(" | "));
        if (outcome && outcome->error)
            told += QStringLiteral(" => ") + *outcome->error;
        return told;
    }
    // Pauses while recording, resumes while paused, and waits until the
    // recorder is in `phase` (paused, or recording again).
    bool togglePauseUntil(DemoRecorder::Phase phase)
    {
        recorder->togglePause();
        const bool reached = waitUntil([&] { return recorder->phase() == phase; }, 30);
        if (!reached)
            ADD_FAILURE() << "the recorder did not get there: " << story().toStdString();
        return reached;
    }
    // Waits for the recording to end.
    bool waitForOutcome(double seconds = 120)
    {
        return waitUntil([&] { return outcome.has_value(); }, seconds);
    }
    // Runs the event loop for a while.
    static void recordFor(double seconds)
    {
        const double until = Clock::systemUptime() + seconds;
        waitUntil([&] { return Clock::systemUptime() >= until; }, seconds + 60);
    }

    OwnPulse pulse;
    std::optional<QString> microphoneID;
    QTemporaryDir home;
    std::unique_ptr<DemoRecorder> recorder;
    TestIndicator *indicator = nullptr;
    std::optional<quint32> chosenWindow;
    int windowChoices = 0;
    QStringList statuses;
    std::optional<Outcome> outcome;
    int completions = 0;
};

// Plays a click and flashes the pattern's patch at the moment the sound
// server plays it, and lets the recording run for a second; answers that
// moment (none when the click was not played).
inline std::optional<double> clickWithFlash(ClickPlayer &clicks, MovingPattern &pattern, double flashSeconds = 0.2)
{
    struct Heard {
        std::mutex mutex;
        std::optional<double> at;
    };
    auto heard = std::make_shared<Heard>();
    clicks.click([heard, &pattern, flashSeconds](double at) {
        pattern.flashAt(at, flashSeconds);
        std::lock_guard lock(heard->mutex);
        heard->at = at;
    });
    RecorderRun::recordFor(1.0);
    std::lock_guard lock(heard->mutex);
    return heard->at;
}

#ifdef VELTRIM_RECORDING_CHILD
// The recording helper program (recording_e2e_child) recording the display
// with a microphone (the steady one unless told), its cache in `cache`, saving
// into `saves` (when given), told to pause or not, until it is killed; reads
// what it tells.
class RecordingChild
{
public:
    RecordingChild(const OwnPulse &pulse, const QString &cache, const QString &saves = {}, bool pause = false,
                   const char *microphone = "veltrim_mic.monitor")
    {
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("XDG_CACHE_HOME"), cache);
        m_process.setProcessEnvironment(env);
        QStringList arguments{pulse.server(), QString::fromLatin1(microphone)};
        if (!saves.isEmpty())
            arguments << saves;
        if (pause)
            arguments << QStringLiteral("--pause");
        m_process.start(QStringLiteral(VELTRIM_RECORDING_CHILD), arguments);
    }
    ~RecordingChild()
    {
        if (m_process.state() != QProcess::NotRunning) {
            m_process.kill();
            m_process.waitForFinished(10000);
        }
    }

    // Waits until `done` holds for what the child told; false when it did
    // not within `seconds` or the recording failed.
    bool waitFor(const std::function<bool()> &done, double seconds)
    {
        return waitUntil(
                   [&] {
                       m_process.waitForReadyRead(50);
                       read();
                       return done() || failed || m_process.state() == QProcess::NotRunning;
                   },
                   seconds) &&
               done();
    }
    // Kills it (SIGKILL); answers the uptime of the kill.
    double kill()
    {
        const double at = Clock::systemUptime();
        ::kill(pid_t(m_process.processId()), SIGKILL);
        m_process.waitForFinished(10000);
        return at;
    }
    QString said() const { return QString::fromUtf8(m_said.right(2000)); }

    std::optional<double> startedAt, resumedAt;
    double now = 0;
    bool failed = false;

private:
    void read()
    {
        const QByteArray more = m_process.readAllStandardOutput();
        m_said += more;
        m_pending += more;
        for (int end; (end = m_pending.indexOf('\n')) >= 0; m_pending.remove(0, end + 1)) {
            const QList<QByteArray> words = m_pending.left(end).split(' ');
            if (words[0] == "recording" && words.size() == 2)
                startedAt = words[1].toDouble();
            else if (words[0] == "resumed" && words.size() == 2)
                resumedAt = words[1].toDouble();
            else if (words[0] == "now" && words.size() == 2)
                now = words[1].toDouble();
            else if (words[0] == "failed")
                failed = true;
        }
    }

    QProcess m_process;
    QByteArray m_said, m_pending;
};

#endif

} // namespace veltrim::test

#include "recording/X11RecordingPlatform.h"

#include "common/AppLanguage.h"
#include "camera/CameraWork.h"
#include "camera/RecordingCamera.h"
#include "camera/RecordingCameraSettings.h"
#include "platform/capture/FrameGrabber.h"
#include "platform/core/Clock.h"
#include "platform/media/FfmpegLog.h"
#include "platform/x11/GlobalKeyMonitor.h"
#include "platform/x11/Monitors.h"
#include "platform/x11/X11.h"
#include "recording/CountdownPanel.h"
#include "recording/PulseSoundCapture.h"
#include "recording/RecordingLog.h"
#include "recording/RecordingMediaFiles.h"
#include "recording/RecordingRules.h"
#include "recording/RecordingSegmentFiles.h"
#include "recording/RecordingSoundSource.h"
#include "recording/RecordingSoundWriter.h"
#include "recording/RecordingIndicator.h"
#include "recording/RecordingVideoWriter.h"
#include "recording/ScreenCaptureSource.h"
#include "recording/WindowPicker.h"

#include <QCoreApplication>
#include <QEvent>
#include <QKeyEvent>
#include <QGuiApplication>
#include <QMetaObject>
#include <QPointer>
#include <QTimer>
#include <QWindow>

#include <xcb/xcb.h>

#include <X11/keysym.h>

#include <algorithm>
#include <cmath>
#include <mutex>

namespace veltrim {

// Writers that their owner let go of while they were still writing: each
// completes its file with what it holds (the encoder's frames, the sound
// the mixer still waits for), so that a recording that failed keeps all it
// recorded, and goes once it has. Owned by the platform, which outlives
// every output.
struct FinishingWriters {
    std::vector<std::shared_ptr<RecordingVideoWriter>> pictures;
    std::vector<std::unique_ptr<RecordingSoundWriter>> sounds;

    void finish(std::shared_ptr<RecordingVideoWriter> writer)
    {
        RecordingVideoWriter *raw = writer.get();
        raw->failed = nullptr;
        pictures.push_back(std::move(writer));
        raw->finish(std::nullopt, [this, raw](Result<RecordingVideoWriter::Finished> file) {
            if (!file)
                qCDebug(lcRecording) << "a picture let go of could not be completed:" << file.error().message;
            std::erase_if(pictures, [raw](const auto &w) { return w.get() == raw; });
        });
    }
    void finish(std::unique_ptr<RecordingSoundWriter> writer)
    {
        RecordingSoundWriter *raw = writer.get();
        const auto done = [this, raw] { std::erase_if(sounds, [raw](const auto &w) { return w.get() == raw; }); };
        raw->started = nullptr;
        raw->finished = done;
        raw->failed = [done](const Error &error) {
            qCDebug(lcRecording) << "a sound file let go of could not be completed:" << error.message;
            done();
        };
        sounds.push_back(std::move(writer));
        raw->stop();
    }
};

namespace {

// Runs `work` in `context`'s thread (the main thread) from any thread,
// after the current call has returned; dropped when `context` is gone.
void post(QObject *context, std::function<void()> work)
{
    QMetaObject::invokeMethod(context, std::move(work), Qt::QueuedConnection);
}

// ---- Timers ----------------------------------------------------------------

class QtTimer : public RecordingPlatform::Timer
{
public:
    QtTimer(double seconds, bool repeating, std::function<void()> fire)
        : m_timer(new QTimer)
    {
        m_timer->setSingleShot(!repeating);
        m_timer->setTimerType(Qt::PreciseTimer);
        const double ms = std::clamp(std::round(seconds * 1000), 0.0, double(std::numeric_limits<int>::max()));
        m_timer->setInterval(int(ms));
        QObject::connect(m_timer, &QTimer::timeout, m_timer, [fire = std::move(fire)] {
            // The owner may destroy this timer from inside: call a copy.
            const auto call = fire;
            call();
        });
        m_timer->start();
    }
    ~QtTimer() override
    {
        // Later, not now: this may run inside the timer's own timeout.
        m_timer->stop();
        m_timer->disconnect();
        m_timer->deleteLater();
    }

private:
    QTimer *m_timer;
};

// ---- Capture: the stream, its recording outputs and its screen outputs -------

class X11Output;
class X11VideoWriter;

// Hands the capture's frames to the writer of the current segment, on the
// capture thread: before the segment's file begins, as frames that warm its
// encoder up; from the file's first tick on, as the file's frames. While no
// writer takes frames it keeps the latest one.
struct FrameRelay {
    std::mutex mutex;
    std::shared_ptr<RecordingVideoWriter> writer;
    std::optional<double> from; // the file's first tick
    ScreenFrame latest;

    void deliver(const ScreenFrame &frame)
    {
        const std::lock_guard lock(mutex);
        if (writer && from && frame.time >= *from)
            writer->appendScreenFrame(frame);
        else if (writer)
            writer->warmUp(frame);
        latest = frame;
    }
    // From now on frames warm `to` up.
    void warm(std::shared_ptr<RecordingVideoWriter> to)
    {
        const std::lock_guard lock(mutex);
        if (writer == to)
            return;
        writer = std::move(to);
        from.reset();
    }
    // From now on the frames of the ticks from `at` on go into `to`'s file,
    // whose time 0 `at` is: the segment's picture begins exactly where its
    // sound does.
    void feed(std::shared_ptr<RecordingVideoWriter> to, double at)
    {
        const std::lock_guard lock(mutex);
        if (writer == to && from)
            return;
        writer = std::move(to);
        from = at;
        writer->startAt(at);
        if (latest.image && latest.time >= at)
            writer->appendScreenFrame(latest);
    }
    // Once this returns, no frame reaches `from` any more.
    void stop(const RecordingVideoWriter *of)
    {
        const std::lock_guard lock(mutex);
        if (writer.get() == of) {
            writer.reset();
            from.reset();
        }
    }
};

// What a stream shares with the outputs attached to it; the outputs hold it
// weakly, so whichever of them goes first lets go of the other.
struct StreamState {
    std::shared_ptr<FrameRelay> relay = std::make_shared<FrameRelay>();
    std::unique_ptr<ScreenCaptureSource> source;
    // The recording's sound, captured from the moment the stream is made
    // until it stops, through every pause (RecordingSoundSource tells why).
    std::shared_ptr<RecordingSoundSource> sound;
    bool prepared = false; // the capture runs
    bool running = false;  // and records
    bool stopped = false;
    X11VideoWriter *writer = nullptr; // the screen output
    X11Output *output = nullptr;      // the recording output
    // How long a segment that may begin waits for every stream of its sound
    // to deliver (a capture still connecting on a loaded machine) before it
    // begins without those that have not: a device that connects but sends
    // nothing must not hold the recording back for good.
    static constexpr int soundWaitMs = 500;
    QTimer soundWait;
    bool soundWaited = false;

    StreamState()
    {
        soundWait.setSingleShot(true);
        soundWait.setInterval(soundWaitMs);
        soundWait.setTimerType(Qt::PreciseTimer);
        QObject::connect(&soundWait, &QTimer::timeout, [this] {
            qCDebug(lcRecording) << "a stream of the sound has not delivered yet: the segment begins without it";
            soundWaited = true;
            begin();
        });
    }
    void begin();
    // A new recording output (or none): its own wait for the sound.
    void resetSoundWait()
    {
        soundWait.stop();
        soundWaited = false;
    }

    // The sound a segment records from: the stream's, or, once that capture
    // has failed (a sound server restarted during a pause), a new one.
    std::shared_ptr<RecordingSoundSource> soundFor(const RecordingSoundSource::Settings &settings)
    {
        if (!sound || sound->failure() || sound->settings() != settings) {
            sound = std::make_shared<RecordingSoundSource>(settings);
            sound->start();
        }
        return sound;
    }
};

class X11VideoWriter : public RecordingPlatform::VideoWriter
{
public:
    X11VideoWriter(std::unique_ptr<RecordingVideoWriter> writer, std::shared_ptr<FinishingWriters> finishing)
        : m_writer(std::move(writer))
        , m_finishing(std::move(finishing))
    {
        m_writer->failed = [this](const Error &error) {
            if (const auto call = failed)
                call(error);
        };
    }
    ~X11VideoWriter() override
    {
        detach();
        m_writer->failed = nullptr;
        // Let go of while writing (the recording failed): the file is
        // completed with the frames it took.
        if (!m_closed && m_writer->writtenFrames() > 0)
            m_finishing->finish(m_writer);
    }

    QString path() const override { return m_writer->url(); }
    void appendScreenFrame(ScreenFrame frame) override { m_writer->appendScreenFrame(std::move(frame)); }
    void stopCameraFrames() override { m_writer->stopCameraFrames(); }
    void finish(MediaTicks duration, RecordingPlatform::Done<QString> done) override
    {
        m_closed = true;
        const std::weak_ptr<RecordingVideoWriter> counted = m_writer;
        m_writer->finish(duration, [done = std::move(done), counted](Result<RecordingVideoWriter::Finished> file) {
            if (const auto writer = counted.lock())
                qCDebug(lcRecording).noquote()
                    << QStringLiteral("video writer: %1 frames written, %2 dropped; %3 repeating an unchanged "
                                      "picture, %4 repeating for ticks missed; %5 encoded, %6 of them warming up")
                           .arg(writer->writtenFrames())
                           .arg(writer->droppedFrames())
                           .arg(writer->unchangedFrames())
                           .arg(writer->missedFrames())
                           .arg(writer->encodedFrames())
                           .arg(writer->warmUpFrames());
            if (file)
                done(file->path);
            else
                done(file.error());
        });
    }
    void discard(std::function<void()> done) override
    {
        m_closed = true;
        m_writer->discard(std::move(done));
    }

    // The relay holds the writer itself, so a frame under way never meets a
    // writer that is gone.
    const std::shared_ptr<RecordingVideoWriter> &writer() const { return m_writer; }

    void attach(const std::shared_ptr<StreamState> &stream)
    {
        m_stream = stream;
        // Frames warm the encoder up until the file begins.
        if (stream->prepared && !stream->stopped)
            stream->relay->warm(m_writer);
    }
    void detach()
    {
        const auto stream = m_stream.lock();
        m_stream.reset();
        if (!stream || stream->writer != this)
            return;
        stream->writer = nullptr;
        stream->relay->stop(m_writer.get());
    }

private:
    std::shared_ptr<RecordingVideoWriter> m_writer;
    std::shared_ptr<FinishingWriters> m_finishing;
    std::weak_ptr<StreamState> m_stream;
    bool m_closed = false; // finished or discarded by the owner
};

class X11Output : public RecordingPlatform::Output
{
public:
    X11Output(std::unique_ptr<RecordingSoundWriter> sound, RecordingSoundSource::Settings soundSettings,
              std::shared_ptr<FinishingWriters> finishing)
        : m_sound(std::move(sound))
        , m_soundSettings(std::move(soundSettings))
        , m_finishing(std::move(finishing))
    {
        m_sound->prepared = [this] {
            // A segment attached to a running capture begins once every
            // stream of its sound has delivered (or its wait for them ends).
            m_soundReady = true;
            if (const auto stream = m_stream.lock(); stream && stream->output == this && stream->running)
                stream->begin();
        };
        m_sound->started = [this](double at) {
            m_startTime = at;
            if (const auto call = started)
                call(at);
        };
        m_sound->finished = [this] {
            m_ended = true;
            if (const auto call = finished)
                call();
        };
        m_sound->failed = [this](const Error &error) {
            m_ended = true;
            if (const auto call = failed)
                call(error);
        };
    }
    ~X11Output() override
    {
        if (const auto stream = m_stream.lock(); stream && stream->output == this)
            stream->output = nullptr;
        // Let go of while recording (the recording failed): the file is
        // completed with the sound recorded so far. One that never began
        // has nothing to keep.
        if (m_running && !m_ended)
            m_finishing->finish(std::move(m_sound));
        m_sound.reset();
    }

    QString path() const override { return m_sound->url(); }

    void attach(const std::shared_ptr<StreamState> &stream) { m_stream = stream; }
    // The sound streams run; nothing is recorded yet.
    void prepareSound()
    {
        const auto stream = m_stream.lock();
        m_sound->prepare(stream ? stream->soundFor(m_soundSettings) : nullptr);
    }
    // The file begins; its time 0 stands for `at`.
    void startSound(double at)
    {
        m_running = true;
        prepareSound();
        m_sound->start(at);
    }
    void stopSound() { m_sound->stop(); }
    // Every stream of the sound has delivered: a file begun now misses none
    // of it.
    bool soundReady() const { return m_soundReady; }
    // The file has begun.
    bool begun() const { return m_running; }

private:
    std::unique_ptr<RecordingSoundWriter> m_sound;
    RecordingSoundSource::Settings m_soundSettings;
    std::shared_ptr<FinishingWriters> m_finishing;
    std::weak_ptr<StreamState> m_stream;
    std::optional<double> m_startTime;
    bool m_running = false;
    bool m_ended = false;
    bool m_soundReady = false;
};

// The files of the attached outputs begin at the capture's first tick from
// now: the picture's frame 0 and the sound's time 0 at the same moment.
// Once every stream of the sound has delivered (a capture that is slow to
// connect, a loaded machine: the segment begins a little later rather than
// with its first moments' sound missing), or once the short wait for them
// is over: a stream that has delivered nothing by then is silence until
// its sound comes, which is placed at its time.
void StreamState::begin()
{
    if (!output || output->begun() || !running || stopped)
        return;
    if (!output->soundReady() && !soundWaited) {
        if (!soundWait.isActive())
            soundWait.start();
        return;
    }
    const std::optional<double> at = source->tickAtOrAfter(Clock::systemUptime());
    if (!at)
        return;
    resetSoundWait();
    if (writer)
        relay->feed(writer->writer(), *at);
    output->startSound(*at);
}

class X11Stream : public RecordingPlatform::Stream
{
public:
    X11Stream(const ScreenCaptureTarget &target, QSize size, int fps, const RecordingSoundSource::Settings &sound)
        : m_state(std::make_shared<StreamState>())
    {
        // The sound is opened now, well before the first segment begins:
        // what players have already mixed ahead for the speakers reaches
        // only a capture that is open by then.
        m_state->soundFor(sound);
        m_state->source = std::make_unique<ScreenCaptureSource>(target, size, fps);
        // The frames waiting for the encoder hold their capture buffers: with
        // fewer buffers than the writer's queue has places, a stall of the
        // encoder would drop frames at the capture long before the queue is
        // full (at 60 fps after four frames instead of fifteen). Three more
        // for the frame being encoded, the writer's last and the capture's
        // last picture. Buffers are made only when needed.
        m_state->source->setBuffers(RecordingVideoWriter::queueCapacityFor(size.width(), size.height(), fps) + 3);
        m_state->source->setSink([relay = m_state->relay](const ScreenFrame &frame) { relay->deliver(frame); });
        m_state->source->stoppedWithError = [this](const Error &error) {
            m_state->running = false;
            if (const auto call = stoppedWithError)
                call(error);
        };
    }
    ~X11Stream() override
    {
        const ScreenCaptureSource::Statistics taken = m_state->source->statistics();
        qCDebug(lcRecording) << "capture:" << taken.delivered << "frames delivered," << taken.repeated << "unchanged,"
                             << taken.dropped << "dropped";
        // The outputs stay the owner's; they only stop hearing from here.
        m_state->source.reset();
        m_state->writer = nullptr;
        m_state->output = nullptr;
    }

    void prepareCapture(RecordingPlatform::Done<void> done) override
    {
        if (m_state->prepared) {
            later([done = std::move(done)] { done(Result<void>()); });
            return;
        }
        m_preparing.push_back(std::move(done));
        if (m_preparing.size() > 1)
            return;
        m_state->source->start([this](const Result<void> &started) {
            if (started) {
                m_state->prepared = true;
                // The screen output's encoder warms up on the frames, the
                // recording output's sound streams start.
                if (m_state->writer)
                    m_state->relay->warm(m_state->writer->writer());
                if (m_state->output)
                    m_state->output->prepareSound();
            }
            auto waiting = std::move(m_preparing);
            m_preparing.clear();
            for (auto &done : waiting) {
                if (started)
                    done(Result<void>());
                else
                    done(started.error());
            }
        });
    }

    void startCapture(RecordingPlatform::Done<void> done) override
    {
        const std::weak_ptr<StreamState> weak = m_state;
        prepareCapture([weak, done = std::move(done)](Result<void> prepared) {
            const auto state = weak.lock();
            if (!state)
                return;
            if (!prepared)
                return done(prepared.error());
            state->running = true;
            // The attached recording output and screen output begin their
            // files at the next tick (once the sound is ready).
            state->begin();
            done(Result<void>());
        });
    }

    void stopCapture(RecordingPlatform::Done<void> done) override
    {
        m_state->stopped = true;
        m_state->running = false;
        if (m_state->output)
            m_state->output->stopSound();
        // A writer still waiting for the sound up to its end keeps the
        // capture until it has it; nothing else needs it any more.
        m_state->sound.reset();
        // Answered once the capture thread has ended; the source may already
        // have ended by itself, which stop() answers all the same.
        const std::weak_ptr<StreamState> weak = m_state;
        m_state->source->stop([weak, done = std::move(done)] {
            if (!weak.expired())
                done(Result<void>());
        });
    }

    Result<void> addScreenOutput(RecordingPlatform::VideoWriter &writer) override
    {
        auto *ours = dynamic_cast<X11VideoWriter *>(&writer);
        if (!ours || m_state->stopped)
            return recordingError(QStringLiteral("Could not start saving the video."));
        if (m_state->writer && m_state->writer != ours)
            m_state->writer->detach();
        m_state->writer = ours;
        ours->attach(m_state);
        return {};
    }

    Result<void> removeScreenOutput(RecordingPlatform::VideoWriter &writer) override
    {
        if (auto *ours = dynamic_cast<X11VideoWriter *>(&writer))
            ours->detach();
        return {};
    }

    Result<void> addRecordingOutput(RecordingPlatform::Output &output) override
    {
        auto *ours = dynamic_cast<X11Output *>(&output);
        if (!ours || m_state->stopped)
            return recordingError(QStringLiteral("Could not start saving the video."));
        m_state->output = ours;
        m_state->resetSoundWait();
        ours->attach(m_state);
        // A resume: the capture runs, so the file begins as soon as the
        // sound streams record, or at the end of the wait for them.
        if (m_state->prepared)
            ours->prepareSound();
        m_state->begin();
        return {};
    }

    Result<void> removeRecordingOutput(RecordingPlatform::Output &output) override
    {
        auto *ours = dynamic_cast<X11Output *>(&output);
        if (!ours || m_state->output != ours)
            return {};
        m_state->output = nullptr;
        m_state->resetSoundWait();
        // The file ends now; its finished report follows.
        ours->stopSound();
        return {};
    }

    void setKeptWindows(const QList<quint32> &windowIDs) override
    {
        m_state->source->setKeptWindows(QSet<quint32>(windowIDs.begin(), windowIDs.end()));
    }

private:
    // Runs `work` from the event loop, never from inside the caller.
    void later(std::function<void()> work) { QTimer::singleShot(0, m_context.get(), std::move(work)); }

    std::shared_ptr<StreamState> m_state;
    std::unique_ptr<QObject> m_context = std::make_unique<QObject>();
    std::vector<RecordingPlatform::Done<void>> m_preparing;
};

// ---- Camera ------------------------------------------------------------------

class X11Camera : public RecordingPlatform::Camera
{
public:
    explicit X11Camera(bool blurBackground)
        : m_camera(std::make_shared<RecordingCamera>(blurBackground))
        , m_cancel(std::make_shared<std::atomic<bool>>(false))
    {}
    ~X11Camera() override
    {
        // A start still waiting gives up; it answers no one.
        m_cancel->store(true);
        m_alive.reset();
        m_camera->stop();
    }

    void start(const std::optional<QString> &deviceID, RecordingPlatform::Done<void> done) override
    {
        // The start waits up to 3 s for the first picture: not on the main
        // thread. The task holds the camera, so it may outlive this object.
        cameraWork().start([camera = m_camera, cancel = m_cancel, deviceID, alive = std::weak_ptr<bool>(m_alive),
                            done = std::move(done)] {
            Result<void> started = camera->start(deviceID, cancel);
            post(QCoreApplication::instance(), [alive, done, started] {
                if (!alive.expired())
                    done(started);
            });
        });
    }
    void stop() override { m_camera->stop(); }
    std::optional<QImage> latestImage() const override { return m_camera->latestImage(); }

private:
    std::shared_ptr<RecordingCamera> m_camera;
    RecordingCamera::Cancel m_cancel;
    std::shared_ptr<bool> m_alive = std::make_shared<bool>(true);
};

// The inset as the writer draws it, from the camera's own geometry: its
// rectangle in the picture and, for the shapes that are masked, its outline
// (both y up).
CameraInsetGeometry insetGeometry(const RecordingCameraSettings &settings, int width, int height)
{
    CameraInsetGeometry inset;
    inset.frame = settings.frame(QRectF(0, 0, width, height));
    const RecordingCameraShape shape = settings.shape();
    if (shape == RecordingCameraShape::circle || shape == RecordingCameraShape::heart ||
        shape == RecordingCameraShape::star)
        inset.outline = shape.path(inset.frame);
    inset.imageFrame = [](const QSizeF &picture, const QRectF &in) {
        return RecordingCameraSettings::imageFrame(picture, in);
    };
    return inset;
}

// ---- Around the recording ------------------------------------------------------

StopKeyModifiers stopKeyModifiers(Qt::KeyboardModifiers modifiers)
{
    StopKeyModifiers out;
    if (modifiers & Qt::ShiftModifier)
        out |= StopKeyModifier::shift;
    if (modifiers & Qt::ControlModifier)
        out |= StopKeyModifier::control;
    if (modifiers & Qt::AltModifier)
        out |= StopKeyModifier::alt;
    if (modifiers & Qt::MetaModifier)
        out |= StopKeyModifier::super;
    return out;
}

// Presses in every program, the program's own windows included, from raw
// key events on the root window.
class GlobalKeys : public RecordingPlatform::KeyMonitor
{
public:
    bool install(std::function<void(const KeyPress &)> pressed)
    {
        return m_monitor.install([pressed = std::move(pressed)](const KeyDown &key) {
            KeyPress press;
            press.key = key.keysym == XK_Escape ? StopKeyCode::escape
                        : key.keysym == XK_F8   ? StopKeyCode::f8
                                                : StopKeyCode::other;
            press.modifiers = stopKeyModifiers(key.modifiers);
            press.time = key.time;
            press.isRepeat = key.isRepeat;
            const auto call = pressed;
            call(press);
        });
    }

private:
    GlobalKeyMonitor m_monitor;
};

// Presses in the program's own windows only, where raw key events cannot be
// had: the keys still reach the windows.
class OwnWindowKeys
    : public RecordingPlatform::KeyMonitor
    , public QObject
{
public:
    explicit OwnWindowKeys(std::function<void(const KeyPress &)> pressed)
        : m_pressed(std::move(pressed))
    {
        QCoreApplication::instance()->installEventFilter(this);
    }
    ~OwnWindowKeys() override { QCoreApplication::instance()->removeEventFilter(this); }

protected:
    bool eventFilter(QObject *watched, QEvent *event) override
    {
        // A key press reaches the window and then each widget it passes
        // through: only the window's own event counts.
        if (event->type() == QEvent::KeyPress && qobject_cast<QWindow *>(watched)) {
            const auto *key = static_cast<QKeyEvent *>(event);
            KeyPress press;
            press.key = key->key() == Qt::Key_Escape ? StopKeyCode::escape
                        : key->key() == Qt::Key_F8   ? StopKeyCode::f8
                                                     : StopKeyCode::other;
            press.modifiers = stopKeyModifiers(key->modifiers());
            press.time = Clock::systemUptime();
            press.isRepeat = key->isAutoRepeat();
            const auto call = m_pressed;
            call(press);
        }
        return false;
    }

private:
    std::function<void(const KeyPress &)> m_pressed;
};

// The program's recording indicator: a bar on every screen.
class IndicatorBars : public RecordingPlatform::Indicator
{
public:
    IndicatorBars()
    {
        m_bars.stopRequested = [this] {
            if (const auto call = stopRequested)
                call();
        };
        m_bars.pauseRequested = [this] {
            if (const auto call = pauseRequested)
                call();
        };
    }
    void show(const QString &text, const QString &buttonTitle, const std::optional<QString> &pauseTitle) override
    {
        m_bars.show(text, buttonTitle, pauseTitle);
    }
    void close() override { m_bars.close(); }

private:
    RecordingIndicator m_bars;
};

class X11Countdown : public RecordingPlatform::CountdownPanel
{
public:
    explicit X11Countdown(std::optional<quint32> displayID)
        : m_panel(veltrim::CountdownPanel::frameFor(displayID))
    {}
    ~X11Countdown() override { m_panel.close(); }
    void show(int seconds) override
    {
        m_panel.setLabel(QString::number(seconds));
        m_panel.orderFront();
    }

private:
    veltrim::CountdownPanel m_panel;
};

// The program's own top-level windows, bottom to top, mapped or not: every
// child of the root made by one of the program's X connections, and the
// windows of Qt's that a window manager holds in frames of its own. A panel
// that is unmapped between its uses (the zoom's) is one of them all the
// same.
QList<quint32> ownWindows()
{
    QList<quint32> own;
    xcb_connection_t *connection = x11::qtConnection();
    if (!connection)
        return own;
    const QSet<quint32> clients = capture::programClients();
    const quint32 mask = xcb_get_setup(connection)->resource_id_mask;
    xcb_query_tree_reply_t *tree =
        xcb_query_tree_reply(connection, xcb_query_tree(connection, x11::rootWindow()), nullptr);
    if (tree) {
        const xcb_window_t *children = xcb_query_tree_children(tree);
        const int count = xcb_query_tree_children_length(tree);
        for (int i = 0; i < count; ++i)
            if (clients.contains(capture::clientOf(children[i], mask)))
                own.append(children[i]);
        free(tree);
    }
    for (QWindow *window : QGuiApplication::topLevelWindows()) {
        if (window->handle() && !own.contains(quint32(window->winId())))
            own.append(quint32(window->winId()));
    }
    return own;
}

MediaFileInfo mediaInfo(const RecordingMediaInfo &info)
{
    MediaFileInfo out;
    out.duration = info.duration;
    out.origin = info.origin;
    for (const RecordingMediaTrack &track : info.tracks) {
        if (track.kind == RecordingMediaTrack::Kind::other)
            continue;
        out.tracks.append(MediaTrack{track.kind == RecordingMediaTrack::Kind::video ? MediaTrack::Kind::video
                                                                                    : MediaTrack::Kind::audio,
                                     track.index, track.start, track.duration});
    }
    return out;
}

RecordingJoinPiece joinPiece(const JoinPiece &piece)
{
    return RecordingJoinPiece{piece.file, piece.trackIndex, piece.sourceStart, piece.duration, piece.at};
}

} // namespace

// ---- The platform ------------------------------------------------------------------

X11RecordingPlatform::X11RecordingPlatform(Parts parts)
    : m_parts(std::move(parts))
    , m_context(std::make_unique<QObject>())
    , m_jobs(std::make_unique<RecordingMediaJobs>())
    , m_finishing(std::make_shared<FinishingWriters>())
{
    // The encoders' own messages (x264's statistics among them) go to the
    // program's log, not to the terminal.
    installFfmpegLogRouting();
}

X11RecordingPlatform::~X11RecordingPlatform()
{
    // The sound server's threads end before the answers' context goes.
    m_checks.clear();
    m_jobs.reset();
    m_picker.reset();
}

bool X11RecordingPlatform::available()
{
    return x11::available();
}

void X11RecordingPlatform::later(std::function<void()> work)
{
    post(m_context.get(), std::move(work));
}

double X11RecordingPlatform::now()
{
    return Clock::systemUptime();
}

std::unique_ptr<RecordingPlatform::Timer> X11RecordingPlatform::startTimer(double seconds, bool repeating,
                                                                           std::function<void()> fire)
{
    return std::make_unique<QtTimer>(seconds, repeating, std::move(fire));
}

// A desktop asks no one before a program records from a microphone.
bool X11RecordingPlatform::microphonePermissionUndecided()
{
    return false;
}

void X11RecordingPlatform::confirmMicrophonePermission(Done<void> done)
{
    later([done = std::move(done)] { done(Result<void>()); });
}

void X11RecordingPlatform::findMicrophone(const std::optional<QString> &microphoneID,
                                          std::function<void(bool found)> done)
{
    auto check = std::make_unique<PulseSoundCapture>(m_parts.soundServer);
    PulseSoundCapture *checking = check.get();
    m_checks.push_back(std::move(check));
    // The answer comes on the sound server's thread; the platform's
    // destructor ends every check (waiting for an answer under way) before
    // the context goes.
    QObject *context = m_context.get();
    checking->check(microphoneID, [this, context, checking, done = std::move(done)](const std::optional<Error> &error) {
        if (error)
            qCDebug(lcRecording) << "microphone check:" << error->message;
        const bool found = !error;
        post(context, [this, checking, found, done] {
            // The check's connection closes before the recording opens its own.
            std::erase_if(m_checks, [checking](const auto &c) { return c.get() == checking; });
            done(found);
        });
    });
}

void X11RecordingPlatform::confirmCameraPermission(Done<void> done)
{
    later([done = std::move(done)] { done(RecordingCamera::confirmPermission()); });
}

std::unique_ptr<RecordingPlatform::Camera> X11RecordingPlatform::makeCamera(bool blurBackground)
{
    return std::make_unique<X11Camera>(blurBackground);
}

void X11RecordingPlatform::shareableContent(Done<ShareableContent> done)
{
    later([done = std::move(done)] {
        ShareableContent content;
        for (const Monitor &monitor : monitors())
            content.displays.append(CaptureDisplay{monitor.displayNumber, monitor.sizeInPoints(), monitor.scale});
        content.ownWindowIDs = ownWindows();
        done(content);
    });
}

std::optional<CaptureWindow> X11RecordingPlatform::captureWindow(quint32 windowID)
{
    xcb_connection_t *connection = x11::qtConnection();
    if (!connection || windowID == 0)
        return std::nullopt;
    xcb_get_geometry_reply_t *geometry =
        xcb_get_geometry_reply(connection, xcb_get_geometry(connection, windowID), nullptr);
    if (!geometry)
        return std::nullopt;
    // The window's own pixels: it is recorded from its own picture.
    CaptureWindow window{windowID, QSizeF(geometry->width, geometry->height), 1.0};
    free(geometry);
    return window;
}

void X11RecordingPlatform::chooseWindow(Done<std::optional<CaptureWindow>> done)
{
    const quint64 choice = ++m_windowSerial;
    m_windowChoice = choice;
    QPointer<QObject> context = m_context.get();
    auto chooser = m_parts.chooseWindow;
    if (!chooser) {
        chooser = [this](WindowChoice chosen) {
            if (!m_picker)
                m_picker = std::make_unique<WindowPicker>();
            m_picker->choose([chosen = std::move(chosen)](Result<std::optional<PickedWindow>> picked) {
                if (!picked)
                    return chosen(picked.error());
                chosen(*picked ? std::optional<quint32>((*picked)->windowID) : std::nullopt);
            });
        };
    }
    chooser([this, context, choice, done = std::move(done)](Result<std::optional<quint32>> chosen) {
        if (!context || choice != m_windowChoice)
            return;
        // Answered from the event loop, never from inside chooseWindow().
        post(context, [this, choice, chosen, done] {
            if (choice != m_windowChoice)
                return;
            m_windowChoice = 0;
            if (!chosen)
                return done(chosen.error());
            if (!*chosen)
                return done(std::optional<CaptureWindow>());
            const std::optional<CaptureWindow> window = captureWindow(**chosen);
            // A window that closed meanwhile is no window to record.
            done(std::optional<CaptureWindow>(window ? *window : CaptureWindow{}));
        });
    });
}

void X11RecordingPlatform::endWindowChoice()
{
    const bool open = m_windowChoice != 0;
    m_windowChoice = 0;
    if (!open)
        return;
    if (m_parts.endWindowChoice)
        m_parts.endWindowChoice();
    else if (m_picker)
        m_picker->end();
}

Result<std::unique_ptr<RecordingPlatform::Stream>>
X11RecordingPlatform::makeStream(const CaptureConfiguration &configuration)
{
    if (!available())
        return recordingError(AppLanguage::text("Screen recording needs an X11 display."));
    ScreenCaptureTarget target;
    if (configuration.windowID) {
        target = ScreenCaptureTarget::windowOnly(*configuration.windowID);
    } else {
        const std::optional<Monitor> monitor = monitorForDisplayNumber(configuration.displayID);
        if (!monitor)
            return recordingError(QStringLiteral("The selected display is unavailable. Select a display again."));
        const QRect area = configuration.sourceRect ? monitor->rootArea(*configuration.sourceRect) : monitor->pixels;
        const QList<quint32> &kept = configuration.keptWindowIDs;
        target = ScreenCaptureTarget::display(area, QSet<quint32>(kept.begin(), kept.end()));
    }
    const RecordingSoundSource::Settings sound{configuration.microphoneID, configuration.capturesSystemAudio,
                                               m_parts.soundServer};
    return std::unique_ptr<Stream>(std::make_unique<X11Stream>(target, QSize(configuration.width, configuration.height),
                                                               configuration.framesPerSecond, sound));
}

Result<QString> X11RecordingPlatform::segmentFolder()
{
    return RecordingSegmentFiles::folder();
}

QList<VideoCodec> X11RecordingPlatform::availableVideoCodecs(int, int, int)
{
    if (RecordingVideoWriter::offersHevc())
        return {VideoCodec::h264, VideoCodec::hevc};
    return {VideoCodec::h264};
}

Result<std::unique_ptr<RecordingPlatform::Output>>
X11RecordingPlatform::makeRecordingOutput(const OutputSettings &settings)
{
    RecordingSoundWriter::Settings sound;
    sound.sound = {settings.microphoneID, settings.systemAudio, m_parts.soundServer};
    sound.folder = settings.folder;
    auto made = RecordingSoundWriter::create(sound);
    if (!made)
        return made.error();
    return std::unique_ptr<Output>(std::make_unique<X11Output>(std::move(*made), sound.sound, m_finishing));
}

Result<std::unique_ptr<RecordingPlatform::VideoWriter>>
X11RecordingPlatform::makeVideoWriter(const VideoWriterSettings &settings)
{
    RecordingVideoWriter::Settings writer;
    writer.width = settings.width;
    writer.height = settings.height;
    writer.fps = settings.fps;
    writer.codec =
        settings.codec == VideoCodec::hevc ? RecordingVideoWriter::Codec::hevc : RecordingVideoWriter::Codec::h264;
    if (settings.camera)
        writer.camera = insetGeometry(*settings.camera, settings.width, settings.height);
    writer.cameraImage = settings.cameraImage;
    writer.folder = settings.folder;
    auto made = RecordingVideoWriter::create(std::move(writer));
    if (!made)
        return made.error();
    return std::unique_ptr<VideoWriter>(std::make_unique<X11VideoWriter>(std::move(*made), m_finishing));
}

std::unique_ptr<RecordingPlatform::KeyMonitor>
X11RecordingPlatform::installKeyMonitor(KeyScope scope, std::function<void(const KeyPress &)> pressed)
{
    if (scope == KeyScope::ownWindows)
        return std::make_unique<OwnWindowKeys>(std::move(pressed));
    auto keys = std::make_unique<GlobalKeys>();
    if (!keys->install(std::move(pressed)))
        return nullptr;
    return keys;
}

std::unique_ptr<RecordingPlatform::CountdownPanel>
X11RecordingPlatform::makeCountdownPanel(std::optional<quint32> displayID)
{
    return std::make_unique<X11Countdown>(displayID);
}

std::unique_ptr<RecordingPlatform::Indicator> X11RecordingPlatform::makeIndicator()
{
    if (m_parts.makeIndicator)
        return m_parts.makeIndicator();
    return std::make_unique<IndicatorBars>();
}

void X11RecordingPlatform::probe(const QString &path, Done<MediaFileInfo> done)
{
    m_jobs->probe(path, [done = std::move(done)](Result<RecordingMediaInfo> info) {
        if (!info)
            return done(info.error());
        done(mediaInfo(*info));
    });
}

void X11RecordingPlatform::probeWhole(const QString &path, Done<MediaFileInfo> done)
{
    m_jobs->probeWhole(path, [done = std::move(done)](Result<RecordingMediaInfo> info) {
        if (!info)
            return done(info.error());
        done(mediaInfo(*info));
    });
}

void X11RecordingPlatform::join(const JoinPlan &plan, const QString &output, Done<void> done)
{
    RecordingJoinPlan joined;
    for (const JoinPiece &piece : plan.video)
        joined.video.push_back(joinPiece(piece));
    for (const QList<JoinPiece> &track : plan.audio) {
        std::vector<RecordingJoinPiece> pieces;
        for (const JoinPiece &piece : track)
            pieces.push_back(joinPiece(piece));
        joined.audio.push_back(std::move(pieces));
    }
    joined.duration = plan.duration;
    m_jobs->join(joined, output, std::move(done));
}

Result<void> X11RecordingPlatform::moveWithoutReplacing(const QString &from, const QString &to)
{
    return RecordingSegmentFiles::moveWithoutReplacing(from, to);
}

void X11RecordingPlatform::syncToDisk(const QString &path, Done<void> done)
{
    m_jobs->sync(path, std::move(done));
}

} // namespace veltrim

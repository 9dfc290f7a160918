#include "editor/MpvEditPlayer.h"

#include "editor/EditorLog.h"
#include "editor/MpvBlackMovie.h"
#include "editor/MpvTimeline.h"
#include "platform/media/FFmpeg.h"

#include <QOpenGLContext>
#include <QOpenGLFunctions>
#include <QOpenGLWindow>
#include <QMouseEvent>
#include <QPainter>
#include <QTemporaryDir>
#include <QWidget>
#include <QTimer>

#include <mpv/client.h>
#include <mpv/render_gl.h>

#include <algorithm>
#include <clocale>
#include <cmath>

namespace veltrim {

namespace {

// Reply tags of mpv requests that are not seeks (seeks use their own ids,
// which start above these).
constexpr quint64 pauseTag = 1ULL << 62;
constexpr quint64 otherTag = pauseTag + 1;

enum Observed : quint64 { observePause = 1, observeTimePos, observeEof, observeOutputDrops, observeDecoderDrops };

void setOption(mpv_handle *mpv, const char *name, const char *value)
{
    if (const int error = mpv_set_option_string(mpv, name, value); error < 0)
        qCDebug(lcEditor) << "mpv option" << name << "not set:" << mpv_error_string(error);
}

void *glProcAddress(void *, const char *name)
{
    QOpenGLContext *context = QOpenGLContext::currentContext();
    return context ? reinterpret_cast<void *>(context->getProcAddress(QByteArray(name))) : nullptr;
}

} // namespace

// The picture: mpv renders each frame into this window's framebuffer when
// it asks for an update, then the preview's overlay is painted over it. A
// window of its own inside the editor (not a GL widget) keeps each frame
// to this area: a GL widget would have every frame recompose the whole
// editor window, which costs a software renderer a full core.
class MpvVideoView : public QOpenGLWindow
{
public:
    MpvVideoView(MpvEditPlayer *player, EditVideoOverlay overlay)
        : m_player(player)
        , m_overlay(std::move(overlay))
    {
        connect(this, &QOpenGLWindow::frameSwapped, this, [this] {
            if (m_render)
                mpv_render_context_report_swap(m_render);
            if (m_player)
                ++m_player->m_framesDrawn;
        });
    }

    ~MpvVideoView() override { release(); }

    // Frees the render context while the player's handle still lives.
    void release()
    {
        if (!m_render)
            return;
        makeCurrent();
        mpv_render_context_free(m_render);
        m_render = nullptr;
        doneCurrent();
        if (m_player)
            m_player->videoGone();
    }

protected:
    void initializeGL() override
    {
        if (!m_player || !m_player->m_mpv || m_render)
            return;
        mpv_opengl_init_params gl{glProcAddress, nullptr};
        int advanced = 1;
        mpv_render_param params[] = {
            {MPV_RENDER_PARAM_API_TYPE, const_cast<char *>(MPV_RENDER_API_TYPE_OPENGL)},
            {MPV_RENDER_PARAM_OPENGL_INIT_PARAMS, &gl},
            {MPV_RENDER_PARAM_ADVANCED_CONTROL, &advanced},
            {MPV_RENDER_PARAM_INVALID, nullptr},
        };
        if (const int error = mpv_render_context_create(&m_render, m_player->m_mpv, params); error < 0) {
            qCWarning(lcEditor) << "no video output:" << mpv_error_string(error);
            m_render = nullptr;
            return;
        }
        // Called on mpv's threads: hand the redraw to the main thread.
        mpv_render_context_set_update_callback(
            m_render,
            [](void *view) {
                QMetaObject::invokeMethod(static_cast<MpvVideoView *>(view), qOverload<>(&QPaintDeviceWindow::update),
                                          Qt::QueuedConnection);
            },
            this);
        m_player->videoReady();
    }

    void paintGL() override
    {
        QOpenGLFunctions *gl = context()->functions();
        if (m_render) {
            mpv_render_context_update(m_render);
            const qreal ratio = devicePixelRatio();
            mpv_opengl_fbo fbo{int(defaultFramebufferObject()), int(width() * ratio), int(height() * ratio), 0};
            int flip = 1;
            int block = 0; // never hold the main thread until a frame is due
            mpv_render_param params[] = {
                {MPV_RENDER_PARAM_OPENGL_FBO, &fbo},
                {MPV_RENDER_PARAM_FLIP_Y, &flip},
                {MPV_RENDER_PARAM_BLOCK_FOR_TARGET_TIME, &block},
                {MPV_RENDER_PARAM_INVALID, nullptr},
            };
            mpv_render_context_render(m_render, params);
            // Where the composition has no picture, mpv still shows the last
            // frame before the gap; the edited copy is black there.
            if (m_player && (m_player->m_pictureHidden || !m_player->m_early.isNull())) {
                gl->glClearColor(0, 0, 0, 1);
                gl->glClear(GL_COLOR_BUFFER_BIT);
            }
        } else {
            gl->glClearColor(0, 0, 0, 1);
            gl->glClear(GL_COLOR_BUFFER_BIT);
        }
        const bool early = m_player && !m_player->m_early.isNull();
        if (m_overlay.paint || early) {
            // mpv leaves its own state behind; the painter sets up its own.
            gl->glBindFramebuffer(GL_FRAMEBUFFER, defaultFramebufferObject());
            QPainter painter(this);
            if (early) {
                // The seek's frame, decoded ahead of mpv, fitted as mpv fits it.
                const QImage &picture = m_player->m_early;
                const QSizeF fitted = QSizeF(picture.size()).scaled(size(), Qt::KeepAspectRatio);
                const QRectF at(QPointF((width() - fitted.width()) / 2, (height() - fitted.height()) / 2), fitted);
                painter.setRenderHint(QPainter::SmoothPixmapTransform);
                painter.drawImage(at, picture);
            }
            if (m_overlay.paint)
                m_overlay.paint(painter);
        }
    }

    void mousePressEvent(QMouseEvent *event) override { forward(event); }
    void mouseMoveEvent(QMouseEvent *event) override { forward(event); }
    void mouseReleaseEvent(QMouseEvent *event) override { forward(event); }

private:
    void forward(QMouseEvent *event)
    {
        if (m_overlay.mouse)
            m_overlay.mouse(event);
    }

    QPointer<MpvEditPlayer> m_player;
    EditVideoOverlay m_overlay;
    mpv_render_context *m_render = nullptr;
};

MpvEditPlayer::MpvEditPlayer()
    : m_timePos(NAN)
{
    m_frames.answered = [this](quint64 id, double start) { frameFound(id, start); };
    m_frames.pictured = [this](quint64 id, const QImage &picture) { frameDecoded(id, picture); };
    // mpv reads and writes numbers in the C form; Qt does not use the C
    // library's locale for its own formatting.
    std::setlocale(LC_NUMERIC, "C");
    m_mpv = mpv_create();
    if (!m_mpv) {
        qCWarning(lcEditor) << "mpv could not be created";
        return;
    }
    setOption(m_mpv, "config", "no");
    setOption(m_mpv, "load-scripts", "no");
    setOption(m_mpv, "ytdl", "no");
    setOption(m_mpv, "osc", "no");
    setOption(m_mpv, "terminal", "no");
    setOption(m_mpv, "input-default-bindings", "no");
    setOption(m_mpv, "input-vo-keyboard", "no");
    setOption(m_mpv, "osd-level", "0");
    setOption(m_mpv, "vo", "libmpv");
    setOption(m_mpv, "hwdec", "no");
    setOption(m_mpv, "gpu-hwdec-interop", "no");
    setOption(m_mpv, "ao", "pulse");
    setOption(m_mpv, "audio-client-name", "Veltrim");
    setOption(m_mpv, "idle", "yes");
    setOption(m_mpv, "pause", "yes");
    setOption(m_mpv, "keep-open", "yes");
    setOption(m_mpv, "keep-open-pause", "yes");
    setOption(m_mpv, "hr-seek", "yes");
    // Frames are handed over for drawing when they are due rather than some
    // time before, as the view draws each one at once: the frame on screen is
    // then always the one at "time-pos", also once paused.
    setOption(m_mpv, "video-timing-offset", "0");
    // Source time 0 is the container's presentation time 0.
    setOption(m_mpv, "rebase-start-time", "no");
    // Pixels are shown square, as the edited copy stores them.
    setOption(m_mpv, "video-aspect-override", "no");
    // Only the recording itself is read, as MP4/QuickTime: no side files.
    // (FFmpeg's MP4 reader follows no references to other files by default;
    // mpv's own switch for references would also stop the EDL of the kept
    // ranges.)
    setOption(m_mpv, "sub-auto", "no");
    setOption(m_mpv, "audio-file-auto", "no");
    setOption(m_mpv, "cover-art-auto", "no");
    setOption(m_mpv, "demuxer-lavf-format", "mov");
    setOption(m_mpv, "load-unsafe-playlists", "no");
    if (const int error = mpv_initialize(m_mpv); error < 0) {
        qCWarning(lcEditor) << "mpv did not start:" << mpv_error_string(error);
        mpv_terminate_destroy(m_mpv);
        m_mpv = nullptr;
        return;
    }
    mpv_request_log_messages(m_mpv, "warn");
    mpv_observe_property(m_mpv, observePause, "pause", MPV_FORMAT_FLAG);
    mpv_observe_property(m_mpv, observeTimePos, "time-pos", MPV_FORMAT_DOUBLE);
    mpv_observe_property(m_mpv, observeEof, "eof-reached", MPV_FORMAT_FLAG);
    mpv_observe_property(m_mpv, observeOutputDrops, "frame-drop-count", MPV_FORMAT_INT64);
    mpv_observe_property(m_mpv, observeDecoderDrops, "decoder-frame-drop-count", MPV_FORMAT_INT64);
    mpv_set_wakeup_callback(
        m_mpv,
        [](void *player) {
            QMetaObject::invokeMethod(static_cast<MpvEditPlayer *>(player), &MpvEditPlayer::drainEvents,
                                      Qt::QueuedConnection);
        },
        this);
}

MpvEditPlayer::~MpvEditPlayer()
{
    completeSeeks(false, [](const PendingSeek &) { return true; });
    // The render context must go before the handle.
    if (m_view)
        m_view->release();
    if (m_mpv) {
        mpv_set_wakeup_callback(m_mpv, nullptr, nullptr);
        mpv_terminate_destroy(m_mpv);
    }
}

EditVideoView MpvEditPlayer::makeVideoView(QWidget *parent, EditVideoOverlay overlay)
{
    auto *view = new MpvVideoView(this, std::move(overlay));
    m_view = view;
    QWidget *container = QWidget::createWindowContainer(view, parent);
    container->setAttribute(Qt::WA_OpaquePaintEvent);
    QPointer<MpvVideoView> window(view);
    return {container,
            [window] {
                if (window)
                    window->update();
            },
            [window](Qt::CursorShape shape) {
                if (window)
                    window->setCursor(shape);
            }};
}

void MpvEditPlayer::videoReady()
{
    m_videoReady = true;
    if (m_state == State::waitingForVideo)
        sendLoad();
}

void MpvEditPlayer::videoGone()
{
    m_videoReady = false;
}

// ------------------------------------------------------------ items

void MpvEditPlayer::replaceItem(const EditPlaybackItem &item)
{
    // Seeks of the old item are over.
    completeSeeks(false, [](const PendingSeek &) { return true; });
    m_item = item;
    m_frames.setItem(item);
    showEarly({}, 0);
    m_pictureGaps = item.pictureGaps();
    m_timePos = NAN;
    m_eof = false;
    updatePictureHidden();
    if (!m_mpv) {
        m_state = State::empty;
        return;
    }
    m_state = State::waitingForVideo;
    if (m_videoReady)
        sendLoad();
}

void MpvEditPlayer::sendLoad()
{
    if (!m_item || !m_mpv)
        return;
    // What this item needs of mpv goes with its load, as options of this
    // file, rather than by calls that wait for mpv: its decoder asks this
    // thread, which draws, for frame buffers, so a call here that waits for
    // mpv's core could wait forever.
    QByteArrayList options;
    // Every sound track mixed (the graph's length in front, so that no
    // character of it is taken for the list's own syntax).
    const QByteArray graph = MpvTimeline::audioGraph(m_item->audioTracks()).toUtf8();
    if (!graph.isEmpty())
        options << "lavfi-complex=%" + QByteArray::number(graph.size()) + '%' + graph;
    // Up to full HD one decoding thread: an exact seek decodes from the key
    // frame before its target, and a pipeline of frame threads makes that
    // markedly slower (measured: median 78 ms against 144 ms on a busy
    // machine) while one thread plays 1080p30 with plenty to spare. Larger
    // pictures need the threads to play.
    const QByteArray threads = m_item->videoSize.width() * m_item->videoSize.height() <= 1920.0 * 1200 ? "1" : "0";
    options << "vd-lavc-threads=" + threads;
    MpvTimeline::BlackMovie black;
    if (MpvTimeline::hasBlack(*m_item))
        black = blackMovie(m_item->composition.blackFrame);
    QByteArray url = MpvTimeline::url(*m_item, black).toUtf8();
    // With its picture laid over black, the item shows that picture's track.
    if (!black.path.isEmpty())
        options << "vid=" + QByteArray::number(MpvTimeline::pictureTrack);
    const QByteArray fileOptions = options.join(',');
    const char *keys[] = {"name", "url", "flags", "options"};
    mpv_node values[4];
    const char *texts[] = {"loadfile", url.constData(), "replace", fileOptions.constData()};
    for (int i = 0; i < 4; ++i) {
        values[i].format = MPV_FORMAT_STRING;
        values[i].u.string = const_cast<char *>(texts[i]);
    }
    mpv_node_list list{4, values, const_cast<char **>(keys)};
    mpv_node command;
    command.format = MPV_FORMAT_NODE_MAP;
    command.u.list = &list;
    if (const int error = mpv_command_node_async(m_mpv, otherTag, &command); error < 0) {
        qCWarning(lcEditor) << "mpv refused the item:" << mpv_error_string(error);
        m_state = State::empty;
        completeSeeks(false, [](const PendingSeek &) { return true; });
        return;
    }
    ++m_loadsSent;
    m_state = State::loading;
}

MpvTimeline::BlackMovie MpvEditPlayer::blackMovie(qint64 frame)
{
    if (m_black.frame == frame && !m_black.path.isEmpty())
        return m_black;
    // About ten seconds of frames, repeated for longer stretches.
    const int frames = int(std::clamp<qint64>((10 * recordingTimescale + frame - 1) / frame, 1, 600));
    if (!m_blackFolder)
        m_blackFolder = std::make_unique<QTemporaryDir>();
    m_black = {};
    if (!m_blackFolder->isValid()) {
        qCWarning(lcEditor) << "no folder for the movie of black:" << m_blackFolder->errorString();
        return m_black;
    }
    const QString path = m_blackFolder->filePath(QStringLiteral("black-%1.mov").arg(frame));
    try {
        writeBlackMovie(path, frame, frames);
        m_black = {path, frame, frames};
    } catch (const media::Failure &failure) {
        qCWarning(lcEditor) << "the movie of black was not written:" << failure.what();
    }
    return m_black;
}

void MpvEditPlayer::removeItem()
{
    completeSeeks(false, [](const PendingSeek &) { return true; });
    m_item.reset();
    showEarly({}, 0);
    m_pictureGaps.clear();
    m_state = State::empty;
    m_timePos = NAN;
    m_eof = false;
    updatePictureHidden();
    if (m_mpv) {
        const char *command[] = {"stop", nullptr};
        mpv_command_async(m_mpv, otherTag, command);
    }
}

// ------------------------------------------------------------ seeking

void MpvEditPlayer::seek(double seconds, SeekCompletion completion)
{
    // A seek that has not gone to mpv yet is replaced by this one.
    completeSeeks(false, [](const PendingSeek &s) { return !s.sent; });
    if (m_state == State::empty || !m_item) {
        if (completion)
            completion(false);
        return;
    }
    const quint64 id = m_nextSeekId++;
    QSize picture;
    if (m_view)
        picture = (QSizeF(m_view->size()) * m_view->devicePixelRatio()).toSize();
    m_seeks.append({id, seconds, std::move(completion)});
    m_seeks.last().decoding = !picture.isEmpty();
    m_frames.ask(id, seconds, picture);
}

void MpvEditPlayer::frameDecoded(quint64 id, const QImage &picture)
{
    for (PendingSeek &pending : m_seeks) {
        if (pending.id != id)
            continue;
        pending.decoding = false;
        // The newest seek without a picture of its own (in a stretch
        // without picture, or one the clock could not decode): an older
        // seek's frame is not the one at its target, so mpv's own shows.
        if (picture.isNull() && &pending == &m_seeks.last() && m_earlyFor != id)
            showEarly({}, 0);
        // Only the newest seek's frame shows.
        if (!picture.isNull() && &pending == &m_seeks.last() && pending.completion) {
            showEarly(picture, id);
            m_earlyAt = pending.target;
            if (auto done = std::exchange(pending.completion, nullptr))
                done(true);
        }
    }
    if (m_state == State::ready)
        sendSeek();
}

void MpvEditPlayer::showEarly(const QImage &picture, quint64 id)
{
    if (picture.isNull() && m_early.isNull())
        return;
    m_early = picture;
    m_earlyFor = id;
    if (m_view)
        m_view->update();
}

void MpvEditPlayer::frameFound(quint64 id, double start)
{
    for (PendingSeek &pending : m_seeks) {
        if (pending.id == id && !pending.sent) {
            pending.target = start;
            pending.landed = true;
        }
    }
    if (m_state == State::ready)
        sendSeek();
}

void MpvEditPlayer::sendSeek()
{
    for (PendingSeek &pending : m_seeks) {
        if (pending.sent)
            continue;
        if (!pending.landed || pending.decoding)
            return;
        pending.sent = true;
        const QByteArray target = QByteArray::number(pending.target, 'f', 6);
        const char *command[] = {"seek", target.constData(), "absolute+exact", nullptr};
        if (mpv_command_async(m_mpv, pending.id, command) < 0) {
            const quint64 id = pending.id;
            completeSeeks(false, [id](const PendingSeek &s) { return s.id == id; });
        }
        return;
    }
}

void MpvEditPlayer::completeSeeks(bool finished, const std::function<bool(const PendingSeek &)> &which)
{
    QList<PendingSeek> done;
    for (qsizetype i = 0; i < m_seeks.size();) {
        if (which(m_seeks[i]))
            done.append(m_seeks.takeAt(i));
        else
            ++i;
    }
    for (qsizetype i = 0; i < done.size(); ++i) {
        if (done[i].completion)
            done[i].completion(finished && i == done.size() - 1);
    }
}

// ------------------------------------------------------------ playing

void MpvEditPlayer::setPaused(bool paused)
{
    m_paused = paused;
    if (!m_mpv)
        return;
    int flag = paused ? 1 : 0;
    if (mpv_set_property_async(m_mpv, pauseTag, "pause", MPV_FORMAT_FLAG, &flag) >= 0)
        ++m_pauseSetsInFlight;
}

void MpvEditPlayer::play()
{
    setPaused(false);
}

void MpvEditPlayer::pause()
{
    setPaused(true);
}

bool MpvEditPlayer::isPaused() const
{
    return m_paused;
}

double MpvEditPlayer::currentTime() const
{
    // The frame decoded ahead of mpv is the one on screen.
    if (!m_early.isNull())
        return m_earlyAt;
    if (m_state != State::ready || !m_item)
        return NAN;
    if (m_eof)
        return m_item->duration();
    return m_timePos;
}

void MpvEditPlayer::updatePictureHidden()
{
    bool hidden = false;
    if (m_eof && m_item) {
        // At the end: black when the picture ended before the item did.
        hidden = !m_pictureGaps.isEmpty() && m_pictureGaps.last().end >= m_item->duration();
    } else if (std::isfinite(m_timePos)) {
        for (const RecordingEditRange &gap : std::as_const(m_pictureGaps)) {
            if (gap.start <= m_timePos && m_timePos < gap.end) {
                hidden = true;
                break;
            }
        }
    }
    if (hidden == m_pictureHidden)
        return;
    m_pictureHidden = hidden;
    // mpv draws nothing new in a gap: the view is told itself.
    if (m_view)
        m_view->update();
}

qint64 MpvEditPlayer::droppedFrames() const
{
    return m_droppedByOutput + m_droppedByDecoder;
}

// ------------------------------------------------------------ mpv's events

void MpvEditPlayer::drainEvents()
{
    while (m_mpv) {
        mpv_event *event = mpv_wait_event(m_mpv, 0);
        if (event->event_id == MPV_EVENT_NONE)
            break;
        handle(*event);
    }
}

void MpvEditPlayer::handle(const mpv_event &event)
{
    switch (event.event_id) {
    case MPV_EVENT_LOG_MESSAGE: {
        const auto *message = static_cast<const mpv_event_log_message *>(event.data);
        qCDebug(lcEditor).noquote() << "mpv" << message->prefix << QString::fromUtf8(message->text).trimmed();
        break;
    }
    case MPV_EVENT_START_FILE:
        ++m_loadsStarted;
        break;
    case MPV_EVENT_FILE_LOADED:
        if (m_state == State::loading && m_loadsStarted == m_loadsSent) {
            m_state = State::ready;
            sendSeek();
        }
        break;
    case MPV_EVENT_END_FILE: {
        const auto *end = static_cast<const mpv_event_end_file *>(event.data);
        if (end->reason == MPV_END_FILE_REASON_ERROR && m_loadsStarted == m_loadsSent &&
            (m_state == State::loading || m_state == State::ready)) {
            qCWarning(lcEditor) << "the recording could not be played:" << mpv_error_string(end->error);
            m_state = State::empty;
            completeSeeks(false, [](const PendingSeek &) { return true; });
        }
        break;
    }
    case MPV_EVENT_COMMAND_REPLY:
    case MPV_EVENT_SET_PROPERTY_REPLY:
        if (event.reply_userdata == pauseTag) {
            m_pauseSetsInFlight = std::max(0, m_pauseSetsInFlight - 1);
        } else if (event.reply_userdata != otherTag) {
            const quint64 id = event.reply_userdata;
            if (event.error < 0) {
                completeSeeks(false, [id](const PendingSeek &s) { return s.id == id; });
            } else {
                for (PendingSeek &pending : m_seeks) {
                    if (pending.id == id)
                        pending.replied = true;
                }
            }
        }
        break;
    case MPV_EVENT_PLAYBACK_RESTART:
        // A restart after a seek's reply belongs to that seek or a newer one.
        completeSeeks(true, [](const PendingSeek &s) { return s.replied; });
        // mpv shows the frame itself from here on.
        if (!m_early.isNull() &&
            std::none_of(m_seeks.begin(), m_seeks.end(), [this](const PendingSeek &s) { return s.id == m_earlyFor; }))
            showEarly({}, 0);
        // A seek asked for while the last one ran goes now.
        if (m_state == State::ready)
            sendSeek();
        break;
    case MPV_EVENT_PROPERTY_CHANGE: {
        const auto *property = static_cast<const mpv_event_property *>(event.data);
        switch (event.reply_userdata) {
        case observePause:
            if (property->format == MPV_FORMAT_FLAG && m_pauseSetsInFlight == 0)
                m_paused = *static_cast<const int *>(property->data) != 0;
            break;
        case observeTimePos:
            m_timePos =
                property->format == MPV_FORMAT_DOUBLE ? *static_cast<const double *>(property->data) : double(NAN);
            updatePictureHidden();
            break;
        case observeEof:
            m_eof = property->format == MPV_FORMAT_FLAG && *static_cast<const int *>(property->data) != 0;
            updatePictureHidden();
            break;
        case observeOutputDrops:
        case observeDecoderDrops: {
            // The counts start again with each file; unset reads as none.
            const qint64 count =
                property->format == MPV_FORMAT_INT64 ? *static_cast<const int64_t *>(property->data) : 0;
            (event.reply_userdata == observeOutputDrops ? m_droppedByOutput : m_droppedByDecoder) = count;
            break;
        }
        default:
            break;
        }
        break;
    }
    default:
        break;
    }
}

} // namespace veltrim

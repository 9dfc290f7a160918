#pragma once

// The editor's player on libmpv. The item becomes the file itself or an EDL of
// the kept ranges (MpvTimeline); every audio track is mixed and gaps in the
// sound are filled with silence; where the composition's video track has no
// picture the view shows black, and mpv plays frames of a movie of black there
// (MpvTimeline::url with a BlackMovie, written once into a folder of the
// player's own), so that a seek there finds a frame and stays rather than
// moving on to the next picture; seeks are exact and complete when mpv restarts
// playback at the target; playback stops on the last frame at the end. A seek
// goes to the start of the frame that the export shows at its time (found by
// EditFrameClock, off the GUI thread), since mpv shows the first frame that
// starts at or after a seek's target: the picture at rest is the exported one
// and the time read back is that frame's. That frame is also decoded on the
// clock's thread, which gets there sooner than mpv (no sound to ready, no
// frames to hand round): its picture shows, and the seek is done, as soon as it
// is decoded; only then does mpv seek there itself, and its own picture takes
// over when it has got there. Frames are drawn when mpv means them to be shown,
// so the frame on screen when playback pauses is the one the time read back
// names. The picture is drawn with mpv's OpenGL render API into our own widget
// (makeVideoView), which the preview draws its overlays over; sound goes to
// PulseAudio.
//
// mpv is told about an item only once the picture's widget has its OpenGL
// context (mpv needs its video output then); until that, a load and the
// latest seek wait.
//
// All of the player's state lives on the main thread: mpv's events are
// drained there, woken by mpv's callback.

#include "editor/EditFrameClock.h"
#include "editor/EditPlayer.h"
#include "editor/MpvTimeline.h"

#include <QImage>
#include <QList>
#include <functional>
#include <QPointer>

#include <memory>
#include <optional>

class QTemporaryDir;
struct mpv_handle;
struct mpv_event;

namespace veltrim {

class MpvVideoView;

class MpvEditPlayer : public EditPlayer
{
    Q_OBJECT
public:
    MpvEditPlayer();
    ~MpvEditPlayer() override;

    void replaceItem(const EditPlaybackItem &item) override;
    void removeItem() override;
    void seek(double seconds, SeekCompletion completion) override;
    void play() override;
    void pause() override;
    bool isPaused() const override;
    double currentTime() const override;
    EditVideoView makeVideoView(QWidget *parent, EditVideoOverlay overlay) override;

    // Whether mpv started (it does not without its library's resources).
    bool isAvailable() const { return m_mpv != nullptr; }
    // Frames of the current item dropped so far by the decoder and the
    // video output, as mpv last reported them (figures for the benchmark).
    qint64 droppedFrames() const;
    // Frames the view has put on screen so far.
    qint64 framesDrawn() const { return m_framesDrawn; }

private:
    friend class MpvVideoView;
    // The view calls these when its render context is made and freed.
    void videoReady();
    void videoGone();

    void drainEvents();
    void handle(const mpv_event &event);
    void sendLoad();
    // The movie of black for frames `frame` ticks long, written when first
    // needed; none when it could not be written.
    MpvTimeline::BlackMovie blackMovie(qint64 frame);
    void sendSeek();
    void setPaused(bool paused);
    // Hides the picture while the position lies in a gap of the video track.
    void updatePictureHidden();

    enum class State { empty, waitingForVideo, loading, ready };

    struct PendingSeek {
        quint64 id;
        double target;
        SeekCompletion completion;
        // The target is the start of the frame shown there (EditFrameClock).
        bool landed = false;
        // Its picture is being decoded by the clock: mpv waits for that, so
        // as not to decode the same frames at the same time.
        bool decoding = false;
        bool sent = false;
        bool replied = false;
    };
    void frameFound(quint64 id, double start);
    void frameDecoded(quint64 id, const QImage &picture);
    // Shows `picture` in mpv's place for seek `id`; a null one ends that.
    void showEarly(const QImage &picture, quint64 id);
    // Completes the seeks that `which` selects: the newest of them with
    // `finished`, the others (replaced by it) with false.
    void completeSeeks(bool finished, const std::function<bool(const PendingSeek &)> &which);

    mpv_handle *m_mpv = nullptr;
    QPointer<MpvVideoView> m_view;
    bool m_videoReady = false;
    qint64 m_framesDrawn = 0;

    State m_state = State::empty;
    std::optional<EditPlaybackItem> m_item;
    QList<RecordingEditRange> m_pictureGaps;
    bool m_pictureHidden = false;
    std::unique_ptr<QTemporaryDir> m_blackFolder;
    MpvTimeline::BlackMovie m_black;
    // Loads sent and START_FILE events seen: a FILE_LOADED counts only once
    // every load sent has started, so a late event of a replaced load is not
    // taken for the current one.
    int m_loadsSent = 0;
    int m_loadsStarted = 0;

    // Seeks not yet completed, oldest first. While the item loads, only the
    // latest one waits to be sent.
    QList<PendingSeek> m_seeks;
    quint64 m_nextSeekId = 1;
    EditFrameClock m_frames;
    // The picture of a seek's frame, decoded before mpv got there: shown in
    // mpv's place (and the seek reported done) until mpv restarts there.
    QImage m_early;
    quint64 m_earlyFor = 0;
    double m_earlyAt = 0;

    bool m_paused = true;
    int m_pauseSetsInFlight = 0;
    double m_timePos;
    bool m_eof = false;
    qint64 m_droppedByOutput = 0;
    qint64 m_droppedByDecoder = 0;
};

} // namespace veltrim

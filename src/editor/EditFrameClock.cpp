/*
 * Runs one worker thread that takes the latest waiting question, works out the edited start of the
 * frame shown at its time and, when a picture size was given and nothing newer is waiting, decodes
 * that frame's picture. ask() replaces the waiting question under the mutex and wakes the worker.
 * Each answer and picture goes back through post(), which queues it onto this object's thread. The
 * frame-time and picture readers are used only on the worker, and they are remade when the item's
 * source or video track changes.
 */
#include "editor/EditFrameClock.h"

#include "edit/RecordingFrameTimes.h"
#include "editor/EditorLog.h"

#include <QMetaObject>
#include <QPointer>

#include <algorithm>
#include <cmath>

namespace veltrim {

EditFrameClock::EditFrameClock()
    : m_thread([this] { run(); })
{}

EditFrameClock::~EditFrameClock()
{
    {
        // Setting m_quit under the lock before notifying lets the worker see it whether it is
        // waiting or between questions, so join() returns; a question still waiting is dropped
        // unanswered.
        std::lock_guard lock(m_mutex);
        m_quit = true;
    }
    m_wake.notify_all();
    m_thread.join();
}

void EditFrameClock::setItem(const EditPlaybackItem &item)
{
    // Each question keeps its own pointer to the item it was asked about, so replacing the item
    // here does not change questions already asked.
    m_item = std::make_shared<const EditPlaybackItem>(item);
}

void EditFrameClock::ask(quint64 id, double seconds, QSize picture)
{
    {
        std::lock_guard lock(m_mutex);
        // Overwriting drops an older question the worker has not taken yet; only the last one
        // asked before it wakes is answered.
        m_waiting = Question{id, seconds, picture, m_item};
    }
    m_wake.notify_all();
}

void EditFrameClock::run()
{
    for (;;) {
        Question question;
        {
            std::unique_lock lock(m_mutex);
            m_wake.wait(lock, [this] { return m_quit || m_waiting; });
            if (m_quit)
                return;
            // Taking the question and clearing the slot under the lock lets ask() queue the next
            // one while this one is answered without the lock.
            question = std::move(*m_waiting);
            m_waiting.reset();
        }
        const auto [start, frame] = answer(question);
        // The time is reported before any decoding, so the seek need not wait for the picture.
        post([this, id = question.id, start = start] {
            if (answered)
                answered(id, start);
        });
        if (question.picture.isEmpty())
            continue;
        QImage shown;
        bool newer = false;
        {
            // A newer question makes this picture useless.
            std::lock_guard lock(m_mutex);
            // Checked just before decoding, the slowest step, so a quick run of seeks decodes only
            // the last picture.
            newer = m_waiting || m_quit;
        }
        if (frame && !newer)
            shown = picture(question, *frame);
        // A skipped or failed picture is still reported, as a null image.
        post([this, id = question.id, shown = std::move(shown)] {
            if (pictured)
                pictured(id, shown);
        });
    }
}

void EditFrameClock::post(std::function<void()> report)
{
    // The queued call is dropped when the clock has been destroyed before the event loop runs it.
    QPointer<EditFrameClock> self(this);
    QMetaObject::invokeMethod(
        this,
        [self, report = std::move(report)] {
            if (self)
                report();
        },
        Qt::QueuedConnection);
}

QImage EditFrameClock::picture(const Question &question, qint64 frame)
{
    // The picture as the player would show it: a turned recording is left
    // to the player.
    const QTransform &turn = question.item->composition.transform;
    // A scale or move passes (m11 above 0, m12 about 0); a 90° turn (m11 0) or a 180° turn (m11
    // -1) gets a null picture.
    if (!turn.isIdentity() && !(turn.m11() > 0 && std::abs(turn.m12()) < 1e-9))
        return {};
    try {
        // Made on first use from the file and track that answer() last opened; answer() drops it
        // whenever those change.
        if (!m_pictures)
            m_pictures = std::make_unique<RecordingFramePictures>(m_framesOf, m_framesTrack);
        return m_pictures->pictureAt(frame, question.picture);
    } catch (const EditError &error) {
        qCDebug(lcEditor) << "frame pictures not read:" << error.localizedDescription();
        return {};
    }
}

std::pair<double, std::optional<qint64>> EditFrameClock::answer(const Question &question)
{
    if (!question.item)
        return {question.seconds, std::nullopt};
    const EditPlaybackItem &item = *question.item;
    const std::optional<EditPlaybackItem::PicturePlace> place = item.picturePlace(question.seconds);
    if (!place) {
        // Black there: the frame of black shown at that time, as the export
        // and the player lay them.
        return {item.blackFrameStart(question.seconds).value_or(question.seconds), std::nullopt};
    }
    const int track = item.composition.video().sourceTrack;
    try {
        // The picture reader reads the same file and track, so it is dropped along with the old
        // frame times.
        if (!m_frames || m_framesOf != item.source || m_framesTrack != track) {
            m_frames.reset();
            m_pictures.reset();
            m_frames = std::make_unique<RecordingFrameTimes>(item.source, track);
            m_framesOf = item.source;
            m_framesTrack = track;
        }
        // Example in media time: a stretch starting at edited 500 whose source starts at 100 gives
        // 500 for a frame starting at 90, and 520 for one starting at 120.
        const std::optional<qint64> frame = m_frames->frameAt(place->source);
        if (!frame)
            return {question.seconds, std::nullopt};
        // A frame that starts before its stretch shows from the stretch's
        // start, as in the export.
        return {recordingSeconds(place->stretchStart + std::max<qint64>(0, *frame - place->stretchSource)), frame};
    } catch (const EditError &error) {
        qCDebug(lcEditor) << "frame times not read:" << error.localizedDescription();
        // Dropping the reader makes the next question try to open the file again.
        m_frames.reset();
        return {question.seconds, std::nullopt};
    }
}

} // namespace veltrim

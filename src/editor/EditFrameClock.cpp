#include "editor/EditFrameClock.h"

#include "edit/RecordingFrameTimes.h"
#include "editor/EditorLog.h"

#include <QMetaObject>
#include <QPointer>

#include <algorithm>

namespace veltrim {

EditFrameClock::EditFrameClock()
    : m_thread([this] { run(); })
{}

EditFrameClock::~EditFrameClock()
{
    {
        std::lock_guard lock(m_mutex);
        m_quit = true;
    }
    m_wake.notify_all();
    m_thread.join();
}

void EditFrameClock::setItem(const EditPlaybackItem &item)
{
    m_item = std::make_shared<const EditPlaybackItem>(item);
}

void EditFrameClock::ask(quint64 id, double seconds)
{
    {
        std::lock_guard lock(m_mutex);
        m_waiting = Question{id, seconds, m_item};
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
            question = std::move(*m_waiting);
            m_waiting.reset();
        }
        const double start = answer(question);
        QPointer<EditFrameClock> self(this);
        QMetaObject::invokeMethod(
            this,
            [self, id = question.id, start] {
                if (self && self->answered)
                    self->answered(id, start);
            },
            Qt::QueuedConnection);
    }
}

double EditFrameClock::answer(const Question &question)
{
    if (!question.item)
        return question.seconds;
    const EditPlaybackItem &item = *question.item;
    const std::optional<EditPlaybackItem::PicturePlace> place = item.picturePlace(question.seconds);
    if (!place)
        return question.seconds;
    const int track = item.composition.video().sourceTrack;
    try {
        if (!m_frames || m_framesOf != item.source || m_framesTrack != track) {
            m_frames.reset();
            m_frames = std::make_unique<RecordingFrameTimes>(item.source, track);
            m_framesOf = item.source;
            m_framesTrack = track;
        }
        const std::optional<qint64> frame = m_frames->frameAt(place->source);
        if (!frame)
            return question.seconds;
        // A frame that starts before its stretch shows from the stretch's
        // start, as in the export.
        return recordingSeconds(place->stretchStart + std::max<qint64>(0, *frame - place->stretchSource));
    } catch (const EditError &error) {
        qCDebug(lcEditor) << "frame times not read:" << error.localizedDescription();
        m_frames.reset();
        return question.seconds;
    }
}

} // namespace veltrim

#pragma once

// Finds, off the GUI thread, the frame that the export shows at an edited
// time of the player's item, so that a seek lands on that frame's start:
// the picture at rest is then the exported one, and the position read back
// is the frame's own time (a mark set there cuts at that frame). Asked for,
// it also decodes that frame's picture, so that it can be shown before the
// player has got there itself.
//
//   clock.setItem(item);                       // GUI thread
//   clock.answered = [](quint64 id, double start) { ...send the seek... };
//   clock.pictured = [](quint64 id, const QImage &picture) { ...show it... };
//   clock.ask(7, 12.34, {960, 540});           // answered soon, on the GUI thread
//
// One question waits at a time: a newer one replaces it, and a picture not
// yet decoded when a newer question comes is not decoded. A question in a
// stretch without picture is answered with the start of the frame of black
// shown there and no picture; one that the file cannot answer with the time
// asked and no picture; a recording shown turned has no picture here either.

#include "editor/EditPlayer.h"

#include <QImage>
#include <QObject>
#include <QSize>

#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>
#include <utility>

namespace veltrim {

class RecordingFramePictures;
class RecordingFrameTimes;

class EditFrameClock : public QObject
{
    Q_OBJECT
public:
    EditFrameClock();
    ~EditFrameClock() override;

    // The item whose frames are asked about; questions about an earlier
    // item are still answered for that item.
    void setItem(const EditPlaybackItem &item);
    // `picture`: the size into which the frame's picture is to fit; none
    // when empty.
    void ask(quint64 id, double seconds, QSize picture = {});
    // On the GUI thread: the start of the frame shown at the asked time,
    // then, when asked for, its picture as stored, fitted into the size (a
    // null one when there is none).
    std::function<void(quint64 id, double start)> answered;
    std::function<void(quint64 id, const QImage &picture)> pictured;

private:
    struct Question {
        quint64 id = 0;
        double seconds = 0;
        QSize picture;
        std::shared_ptr<const EditPlaybackItem> item;
    };
    void run();
    // The frame's start in edited time, and in source time when the file
    // told it.
    std::pair<double, std::optional<qint64>> answer(const Question &question);
    QImage picture(const Question &question, qint64 frame);
    void post(std::function<void()> report);

    std::shared_ptr<const EditPlaybackItem> m_item;
    std::mutex m_mutex;
    std::condition_variable m_wake;
    std::optional<Question> m_waiting;
    bool m_quit = false;
    std::thread m_thread;
    // Worker thread only.
    std::unique_ptr<RecordingFrameTimes> m_frames;
    std::unique_ptr<RecordingFramePictures> m_pictures;
    QString m_framesOf;
    int m_framesTrack = -1;
};

} // namespace veltrim

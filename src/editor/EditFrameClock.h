#pragma once

// Finds, off the GUI thread, the frame that the export shows at an edited
// time of the player's item, so that a seek lands on that frame's start:
// the picture at rest is then the exported one, and the position read back
// is the frame's own time (a mark set there cuts at that frame).
//
//   clock.setItem(item);                       // GUI thread
//   clock.answered = [](quint64 id, double start) { ...send the seek... };
//   clock.ask(7, 12.34);                       // answered soon, on the GUI thread
//
// One question waits at a time: a newer one replaces it. A question in a
// stretch without picture, or that the file cannot answer, is answered with
// the time asked.

#include "editor/EditPlayer.h"

#include <QObject>

#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>

namespace veltrim {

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
    void ask(quint64 id, double seconds);
    // On the GUI thread: the start of the frame shown at the asked time.
    std::function<void(quint64 id, double start)> answered;

private:
    struct Question {
        quint64 id = 0;
        double seconds = 0;
        std::shared_ptr<const EditPlaybackItem> item;
    };
    void run();
    double answer(const Question &question);

    std::shared_ptr<const EditPlaybackItem> m_item;
    std::mutex m_mutex;
    std::condition_variable m_wake;
    std::optional<Question> m_waiting;
    bool m_quit = false;
    std::thread m_thread;
    // Worker thread only.
    std::unique_ptr<RecordingFrameTimes> m_frames;
    QString m_framesOf;
    int m_framesTrack = -1;
};

} // namespace veltrim

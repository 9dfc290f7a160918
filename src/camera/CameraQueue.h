#pragma once

// The one camera thread, shared by every camera object: opening, starting,
// stopping and closing devices, and receiving their frames, all happen here,
// one after another.
//
//   CameraQueue &queue = CameraQueue::shared();
//   queue.post([state] { state->stream = open(...); });      // runs in order
//   // on the queue: watch a device's descriptor, or tick a generated source
//   const int watch = queue.addWatch(fd, [this] { readFrames(); });
//   const int timer = queue.addTimer(1.0 / 30, [this] { makeFrame(); });
//
// Why one thread for all cameras: a camera object is made for every preview
// restart and every recorded segment. With one serial thread, the stop of
// the previous object always runs before the next object opens the same
// device, so the device is never found busy by our own earlier stream.
//
// Nothing here blocks for long: reading frames is non-blocking, and the heavy
// work of the background blur runs on a worker thread of its own.

#include <functional>

namespace veltrim {

class CameraQueue
{
public:
    static CameraQueue &shared();

    CameraQueue();
    ~CameraQueue();
    CameraQueue(const CameraQueue &) = delete;
    CameraQueue &operator=(const CameraQueue &) = delete;

    // Runs the task on the camera thread after everything posted before it.
    void post(std::function<void()> task);
    // Waits until everything posted before has run. Not on the camera thread.
    void sync();
    bool isCurrentThread() const;

    // On the camera thread only: call `readable` whenever the descriptor has
    // data, or `fire` every `interval` seconds, until removed.
    int addWatch(int fd, std::function<void()> readable);
    void removeWatch(int id);
    int addTimer(double interval, std::function<void()> fire);
    void removeTimer(int id);

private:
    struct Private;
    Private *m_d;
};

} // namespace veltrim

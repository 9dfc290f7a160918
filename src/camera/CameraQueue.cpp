/*
 * Runs one camera thread that serves posted tasks, repeating timers and file-descriptor watches
 * from a poll loop. post may be called from any thread: it queues the task under the mutex and
 * writes to an eventfd to wake poll. Timers and watches are touched only on the camera thread, so
 * the calls that add and remove them assert they run there. Each pass runs all queued tasks, then
 * due timers, then ready watches; the destructor sets the quit flag, wakes the thread and joins it
 * once the queue is empty.
 */
#include "camera/CameraQueue.h"

#include <QtGlobal>

#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <map>
#include <mutex>
#include <thread>
#include <vector>

namespace veltrim {

struct CameraQueue::Private {
    using Clock = std::chrono::steady_clock;
    struct Timer {
        Clock::duration interval;
        Clock::time_point due;
        std::function<void()> fire;
    };

    int wake = -1;
    std::mutex mutex;
    std::deque<std::function<void()>> tasks;
    bool quitting = false;
    std::thread thread;
    std::thread::id threadID;

    // Camera-thread state.
    int nextID = 1;
    // Watch id to its descriptor and callback; ids come from the same counter as timers, so one
    // number names at most one of them.
    std::map<int, std::pair<int, std::function<void()>>> watches;
    std::map<int, Timer> timers;

    void loop()
    {
        for (;;) {
            // The eventfd is always slot 0; ids[k - 1] remembers which watch slot k belongs to,
            // since callbacks may change the map before the results are read.
            std::vector<pollfd> fds{{wake, POLLIN, 0}};
            std::vector<int> ids;
            for (const auto &[id, watch] : watches) {
                fds.push_back({watch.first, POLLIN, 0});
                ids.push_back(id);
            }
            int timeout = -1;
            {
                // Tasks already waiting, or the quit: no sleep. The wake-up
                // that announced them may have been read together with an
                // earlier one, so the descriptor cannot be relied on here.
                std::lock_guard lock(mutex);
                if (quitting || !tasks.empty())
                    timeout = 0;
            }
            const auto now = Clock::now();
            for (const auto &[id, timer] : timers) {
                // Rounded up so poll does not return a millisecond early and spin: a timer 2.3 ms
                // away gives 3.
                const auto ms = std::chrono::ceil<std::chrono::milliseconds>(timer.due - now).count();
                const int wait = int(std::max<long long>(0, ms));
                timeout = timeout < 0 ? wait : std::min(timeout, wait);
            }
            // An interrupted poll (EINTR) just goes on to the next pass.
            const int ready = ::poll(fds.data(), fds.size(), timeout);
            if (ready < 0 && errno != EINTR)
                qFatal("camera thread: poll failed");

            if (fds[0].revents & POLLIN) {
                quint64 count;
                // Reading an eventfd returns and resets its counter, so several posts are absorbed
                // by one read.
                [[maybe_unused]] const auto n = ::read(wake, &count, sizeof count);
            }
            std::deque<std::function<void()>> pending;
            {
                std::lock_guard lock(mutex);
                // The swap takes the whole queue so the tasks run without the lock held; tasks
                // posted meanwhile wait for the next pass.
                pending.swap(tasks);
                // Returning only when nothing is pending lets tasks posted before the destructor
                // still run.
                if (quitting && pending.empty())
                    return;
            }
            for (auto &task : pending)
                task();

            const auto fired = Clock::now();
            std::vector<int> due;
            for (const auto &[id, timer] : timers)
                if (timer.due <= fired)
                    due.push_back(id);
            for (int id : due) {
                const auto it = timers.find(id);
                if (it == timers.end())
                    continue; // removed by an earlier callback
                // The next due time is one interval later but never in the past, so a late timer
                // fires once rather than catching up on missed ticks.
                it->second.due = std::max(it->second.due + it->second.interval, fired);
                auto fire = it->second.fire; // the callback may remove its own timer
                fire();
            }

            for (std::size_t k = 1; k < fds.size(); ++k) {
                if (!(fds[k].revents & (POLLIN | POLLERR | POLLHUP)))
                    continue;
                const auto it = watches.find(ids[k - 1]);
                if (it == watches.end())
                    continue;
                // Copied so a callback that removes its own watch does not destroy the function
                // while it runs.
                auto readable = it->second.second;
                readable();
            }
        }
    }
};

CameraQueue &CameraQueue::shared()
{
    // One queue per process, built on first use; its thread runs until static destruction.
    static CameraQueue queue;
    return queue;
}

CameraQueue::CameraQueue()
    : m_d(new Private)
{
    m_d->wake = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    if (m_d->wake < 0)
        qFatal("camera thread: no eventfd");
    m_d->thread = std::thread([this] { m_d->loop(); });
    m_d->threadID = m_d->thread.get_id();
}

CameraQueue::~CameraQueue()
{
    {
        std::lock_guard lock(m_d->mutex);
        m_d->quitting = true;
    }
    const quint64 one = 1;
    // This write wakes a poll that might otherwise wait with no timeout.
    [[maybe_unused]] const auto n = ::write(m_d->wake, &one, sizeof one);
    m_d->thread.join();
    ::close(m_d->wake);
    delete m_d;
}

void CameraQueue::post(std::function<void()> task)
{
    {
        std::lock_guard lock(m_d->mutex);
        m_d->tasks.push_back(std::move(task));
    }
    const quint64 one = 1;
    [[maybe_unused]] const auto n = ::write(m_d->wake, &one, sizeof one);
}

void CameraQueue::sync()
{
    // Waiting on the camera thread for a task queued behind itself would never return, hence the
    // assertion.
    Q_ASSERT(!isCurrentThread());
    std::mutex m;
    std::condition_variable done;
    bool ran = false;
    // Because tasks run first in, first out, this runs only after every task posted before it.
    post([&] {
        std::lock_guard lock(m);
        ran = true;
        done.notify_one();
    });
    std::unique_lock lock(m);
    done.wait(lock, [&] { return ran; });
}

bool CameraQueue::isCurrentThread() const
{
    return std::this_thread::get_id() == m_d->threadID;
}

int CameraQueue::addWatch(int fd, std::function<void()> readable)
{
    Q_ASSERT(isCurrentThread());
    const int id = m_d->nextID++;
    m_d->watches[id] = {fd, std::move(readable)};
    return id;
}

void CameraQueue::removeWatch(int id)
{
    Q_ASSERT(isCurrentThread());
    m_d->watches.erase(id);
}

int CameraQueue::addTimer(double interval, std::function<void()> fire)
{
    Q_ASSERT(isCurrentThread());
    const int id = m_d->nextID++;
    // interval is in seconds: 0.5 becomes 500 ms, and the first firing is one interval from now.
    const auto step = std::chrono::duration_cast<Private::Clock::duration>(std::chrono::duration<double>(interval));
    m_d->timers[id] = {step, Private::Clock::now() + step, std::move(fire)};
    return id;
}

void CameraQueue::removeTimer(int id)
{
    Q_ASSERT(isCurrentThread());
    m_d->timers.erase(id);
}

} // namespace veltrim

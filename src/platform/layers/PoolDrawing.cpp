/*
 * Runs a drawing callback as one task on Qt's global pool and blocks until it finishes, otherwise
 * on the calling thread.
 */
#include "platform/layers/PoolDrawing.h"

#include <QSemaphore>
#include <QThread>
#include <QThreadPool>

namespace veltrim {

bool drawOnPoolThread(const std::function<void()> &draw)
{
    QThreadPool *pool = QThreadPool::globalInstance();
    if (pool && !pool->contains(QThread::currentThread())) {
        QSemaphore done;
        // tryStart never queues: without a free thread it fails and `draw` runs here.
        const bool started = pool->tryStart([&] {
            draw();
            done.release();
        });
        if (started) {
            done.acquire();
            return true;
        }
    }
    draw();
    return false;
}

} // namespace veltrim

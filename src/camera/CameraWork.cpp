/*
 * Creates one named pool on first use and never deletes it; the application waits for its work
 * when it ends.
 */
#include "camera/CameraWork.h"

#include "platform/core/ApplicationEnd.h"

namespace veltrim {

QThreadPool &cameraWork()
{
    static QThreadPool *pool = [] {
        auto *p = new QThreadPool;
        p->setObjectName(QStringLiteral("veltrim-camera-work"));
        return p;
    }();
    atApplicationEnd([] { pool->waitForDone(); });
    return *pool;
}

} // namespace veltrim

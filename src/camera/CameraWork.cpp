#include "camera/CameraWork.h"

#include <QCoreApplication>
#include <QPointer>

namespace veltrim {

QThreadPool &cameraWork()
{
    static QThreadPool *pool = [] {
        auto *p = new QThreadPool;
        p->setObjectName(QStringLiteral("veltrim-camera-work"));
        return p;
    }();
    // Once for each application: its teardown runs the routines and forgets them.
    static QPointer<QCoreApplication> waitsFor;
    if (QCoreApplication *app = QCoreApplication::instance(); app && waitsFor != app) {
        waitsFor = app;
        qAddPostRoutine([] { pool->waitForDone(); });
    }
    return *pool;
}

} // namespace veltrim

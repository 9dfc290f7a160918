#include "platform/core/ApplicationEnd.h"

#include <QCoreApplication>
#include <QHash>
#include <QPointer>

namespace veltrim {

void atApplicationEnd(void (*routine)())
{
    // The application each routine was last registered with: its teardown
    // runs the routines and forgets them, so a later application needs them
    // registered again.
    static QHash<void (*)(), QPointer<QCoreApplication>> registered;
    QCoreApplication *app = QCoreApplication::instance();
    if (!app || registered.value(routine) == app)
        return;
    registered.insert(routine, app);
    qAddPostRoutine(routine);
}

} // namespace veltrim

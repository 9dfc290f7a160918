/*
 * Derives fixed display numbers from output names and provides ScreenList, a singleton that
 * watches Qt's screens. Any add, remove, primary, geometry or DPI change within one event-loop
 * turn is merged into a single changed() signal.
 */
#include "platform/x11/Screens.h"

#include <QGuiApplication>
#include <QScreen>
#include <QTimer>

namespace veltrim {

quint32 displayNumber(const QString &outputName)
{
    // FNV-1a over the UTF-8 name: fixed, so a stored number keeps naming the
    // same output across runs.
    quint32 hash = 2166136261u;
    for (const char c : outputName.toUtf8()) {
        hash ^= quint8(c);
        hash *= 16777619u;
    }
    // 0 is what displayNumber(nullptr) returns, so a hash of 0 becomes 1 and shares that number
    // with any name that hashes to 1.
    return hash == 0 ? 1 : hash;
}

quint32 displayNumber(const QScreen *screen)
{
    return screen ? displayNumber(screen->name()) : 0;
}

ScreenList &ScreenList::instance()
{
    static ScreenList *list = new ScreenList;
    return *list;
}

ScreenList::ScreenList()
{
    auto *app = qGuiApp;
    connect(app, &QGuiApplication::screenAdded, this, [this](QScreen *s) {
        // The new screen is watched so that its later geometry or DPI changes are reported too.
        watch(s);
        schedule();
    });
    connect(app, &QGuiApplication::screenRemoved, this, &ScreenList::schedule);
    connect(app, &QGuiApplication::primaryScreenChanged, this, &ScreenList::schedule);
    for (QScreen *s : QGuiApplication::screens())
        watch(s);
}

void ScreenList::watch(QScreen *screen)
{
    connect(screen, &QScreen::geometryChanged, this, &ScreenList::schedule);
    connect(screen, &QScreen::physicalDotsPerInchChanged, this, &ScreenList::schedule);
    connect(screen, &QScreen::logicalDotsPerInchChanged, this, &ScreenList::schedule);
}

void ScreenList::schedule()
{
    // For example, a screen added and the primary changed in the same turn give one changed().
    if (m_pending)
        return;
    m_pending = true;
    QTimer::singleShot(0, this, [this] {
        // The flag is cleared before the emit, so a change made inside a handler schedules a new
        // notification.
        m_pending = false;
        emit changed();
    });
}

QList<QScreen *> ScreenList::screens() const
{
    return QGuiApplication::screens();
}

QScreen *ScreenList::screenForDisplayNumber(quint32 number) const
{
    // Returns the first screen with a matching number, or null when none matches.
    for (QScreen *s : QGuiApplication::screens())
        if (displayNumber(s) == number)
            return s;
    return nullptr;
}

} // namespace veltrim

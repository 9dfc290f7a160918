#pragma once

#include <QList>
#include <QObject>
#include <QPointer>
#include <QWidget>

namespace veltrim {

// Keeps the program's own special windows above every other window, ordered
// among themselves by level (higher above; equal levels keep the order in
// which they were added). Raises them again whenever another top-level
// window is mapped or moved in the stacking order.
//
//   StackingManager::instance().manage(window, 1001);   // e.g. an indicator
//   StackingManager::instance().unmanage(window);       // also on destruction
//
// OverlayWindow registers itself. Any top-level QWidget may be managed; it
// should be override-redirect (Qt::X11BypassWindowManagerHint), since a
// window manager decides the stacking of the windows it manages.
class StackingManager : public QObject
{
    Q_OBJECT
public:
    static StackingManager &instance();

    void manage(QWidget *window, int level);
    void setLevel(QWidget *window, int level);
    void unmanage(QWidget *window);

    // Restacks at the next turn of the event loop (several calls, one restack).
    void scheduleRestack();
    // Restacks now when the order is wrong; true when something was moved.
    bool restackNow();

    // The managed windows, bottom to top as they should stack.
    QList<QWidget *> orderedWindows() const;

    // How many restacks were made (for checks).
    int restackCount() const;

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    StackingManager();
    struct Entry {
        QPointer<QWidget> window;
        int level = 0;
        quint64 serial = 0;
    };
    void onXEvent(void *event);
    QList<Entry> m_entries;
    quint64 m_serial = 0;
    bool m_scheduled = false;
    int m_restacks = 0;
    bool m_watching = false;
};

} // namespace veltrim

#pragma once

#include <QList>
#include <QObject>
#include <QString>

class QScreen;

namespace veltrim {

// The screen list in the system's order, with one coalesced notification per
// change (screen added, removed, geometry or scale changed).
//
//   connect(&ScreenList::instance(), &ScreenList::changed, this, &App::rebuildPanels);
//   for (QScreen *s : ScreenList::instance().screens()) ...
//   quint32 id = displayNumber(s);            // stored display IDs
class ScreenList : public QObject
{
    Q_OBJECT
public:
    static ScreenList &instance();

    QList<QScreen *> screens() const;
    QScreen *screenForDisplayNumber(quint32 number) const;

signals:
    void changed();

private:
    ScreenList();
    void watch(QScreen *screen);
    void schedule();
    bool m_pending = false;
};

// A display number derived from the screen's output name (RandR), the same
// for the same name across runs and never 0.
quint32 displayNumber(const QString &outputName);
quint32 displayNumber(const QScreen *screen);

} // namespace veltrim

#include "effects/FrameTrace.h"

#include "platform/core/Clock.h"

#include <QEvent>
#include <QFile>
#include <QPaintEvent>
#include <QPointer>
#include <QWidget>

#include <memory>

namespace veltrim::FrameTrace {
namespace {

class PaintWatch;

struct State {
    std::unique_ptr<QFile> file;
    double pendingPress = -1;
    QList<QPointer<PaintWatch>> watches;
};

State &state()
{
    static State s = [] {
        State made;
        const QString path = qEnvironmentVariable("VELTRIM_TRACE_FILE");
        if (!path.isEmpty()) {
            made.file = std::make_unique<QFile>(path);
            if (!made.file->open(QIODevice::WriteOnly | QIODevice::Append | QIODevice::Unbuffered)) {
                qWarning("Cannot write the trace file %s: %s", qPrintable(path), qPrintable(made.file->errorString()));
                made.file.reset();
            }
        }
        return made;
    }();
    return s;
}

// Waits for the first paint of the view that covers the effect's point; the
// line is written once control is back in the event loop, which is after the
// painted frame has been flushed to the window.
class PaintWatch : public QObject
{
public:
    PaintWatch(QWidget *view, QPoint at, double pressTime)
        : QObject(view)
        , m_at(at)
        , m_press(pressTime)
    {
        view->installEventFilter(this);
    }

    double pressTime() const { return m_press; }

protected:
    bool eventFilter(QObject *watched, QEvent *event) override
    {
        if (event->type() == QEvent::Paint && !m_painted &&
            static_cast<QPaintEvent *>(event)->region().contains(m_at)) {
            m_painted = true;
            watched->removeEventFilter(this);
            QMetaObject::invokeMethod(
                this,
                [this] {
                    State &s = state();
                    if (s.file)
                        s.file->write(QByteArray("click ") + QByteArray::number(m_press, 'f', 6) + ' ' +
                                      QByteArray::number(Clock::mediaTime(), 'f', 6) + '\n');
                    deleteLater();
                },
                Qt::QueuedConnection);
        }
        return false;
    }

private:
    QPoint m_at;
    double m_press;
    bool m_painted = false;
};

} // namespace

bool enabled()
{
    return state().file != nullptr;
}

void pressReceived(double time)
{
    if (enabled())
        state().pendingPress = time;
}

void effectShown(QWidget *view, QPointF at)
{
    State &s = state();
    if (!s.file || s.pendingPress < 0 || !view)
        return;
    // Watches of views that never painted (hidden windows) are dropped after
    // a while; no timer runs for them.
    s.watches.removeIf([&](const QPointer<PaintWatch> &w) {
        if (w && s.pendingPress - w->pressTime() > 5)
            delete w.data();
        return !w;
    });
    s.watches.append(new PaintWatch(view, at.toPoint(), s.pendingPress));
    s.pendingPress = -1;
}

} // namespace veltrim::FrameTrace

#pragma once

#include <QRegion>
#include <QWidget>

class QScreen;

namespace veltrim {

// A top-level, frameless, override-redirect, always-on-top, translucent window
// that takes no input (clicks pass through to the windows below), is never
// activated, shows on every workspace and stays visible when the program is
// in the background. Used for the effect panels and the zoom panels.
//
//   auto *w = new OverlayWindow;           // level 1000 by default
//   w->setLevel(OverlayWindow::ZoomLevel); // optional
//   w->setGeometry(screen->geometry());
//   w->setContentWidget(layerView);        // fills the window
//   connect(layerView, &LayerView::drawnRegionChanged, w, &OverlayWindow::setDrawnRegion);
//   w->show();
//   quint32 id = w->windowNumber();
//
// Without a compositing manager, transparent pixels would show black: the
// window is then shaped to its drawn region (in window coordinates; empty =
// nothing visible). With a compositing manager the whole window is shown and
// the drawn region does not matter. The window follows compositor changes.
// The window is kept above other programs' windows by the StackingManager,
// ordered among the program's own windows by its level.
class OverlayWindow : public QWidget
{
    Q_OBJECT
public:
    enum Level : int {
        ZoomLevel = 23,
        EffectLevel = 1000,
        CountdownLevel = 1000,
        IndicatorLevel = 1001,
        RegionSelectorLevel = 1002,
    };

    explicit OverlayWindow(int level = EffectLevel);
    ~OverlayWindow() override;

    int level() const;
    void setLevel(int level);

    // The X window id (created on first call).
    quint32 windowNumber();

    // A widget laid over the whole window (ownership passes to the window).
    void setContentWidget(QWidget *content);
    QWidget *contentWidget() const;

    QRegion drawnRegion() const;

    // What the window is actually shaped to at the moment (for checks):
    // the drawn region without a compositor, the whole window with one.
    QRegion appliedShape() const;

public slots:
    void setDrawnRegion(const QRegion &region);

protected:
    bool event(QEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;

private:
    void applyShape();
    int m_level;
    QRegion m_drawn;
    QRegion m_applied;
    bool m_appliedWhole = false;
    bool m_applyValid = false;
    QWidget *m_content = nullptr;
};

} // namespace veltrim

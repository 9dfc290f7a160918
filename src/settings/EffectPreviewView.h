#pragma once

#include "settings/EffectPreviewModel.h"

#include <QImage>
#include <QPointer>
#include <QTimer>
#include <QWidget>

#include <functional>

class QLabel;
class QPainter;
class QWindow;

namespace veltrim {

class EffectSettings;

// The live preview at the top of the Effects page: it plays the scripted
// demonstration in a loop and answers the user's own clicks and drags, drawn
// with the current effect style. It ticks 60 times a second only while it
// can be seen; hidden, minimised, unexposed or scrolled out of view, its
// timer stops (a paint of it, when it comes back into view, restarts it).
class EffectPreviewView : public QWidget
{
    Q_OBJECT
public:
    explicit EffectPreviewView(QWidget *parent = nullptr);

    // The style it draws with now.
    PreviewStyle style() const;
    // Draws with a fixed style (no effect values followed), and redraws.
    void setStyle(const PreviewStyle &style);
    // Draws with these effect values, the same object the overlay reads,
    // taken at every frame, and with the effects switch as `effectsOn` says.
    // The values must outlive the view.
    void follow(const EffectSettings &values, std::function<bool()> effectsOn);

    EffectPreviewModel &model() { return m_model; }
    bool ticking() const { return m_timer.isActive(); }
    // Frames drawn so far (for measurements).
    quint64 framesDrawn() const { return m_frames; }
    // One tick of the timer (what the timer runs).
    void tick();

    QSize sizeHint() const override { return {600, 236}; }

protected:
    void paintEvent(QPaintEvent *event) override;
    void mousePressEvent(QMouseEvent *event) override;
    void mouseMoveEvent(QMouseEvent *event) override;
    void mouseReleaseEvent(QMouseEvent *event) override;
    void leaveEvent(QEvent *event) override;
    void showEvent(QShowEvent *event) override;
    void hideEvent(QHideEvent *event) override;
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    QPointF unit(const QPointF &point) const;
    bool canBeSeen() const;
    void updateTimer();
    void watchWindow();
    void drawFrame(QPainter &painter);
    // Brings the model's style up to date with the followed values.
    void takeStyle();

    EffectPreviewModel m_model;
    const EffectSettings *m_values = nullptr;
    std::function<bool()> m_effectsOn;
    QTimer m_timer;
    QLabel *m_hint = nullptr;
    QPointer<QWidget> m_watchedTop;
    QPointer<QWindow> m_watchedHandle;
    quint64 m_frames = 0;
    QImage m_frame; // what the preview shows, drawn off the window
};

} // namespace veltrim

#pragma once

// The region picker: a full-screen panel on every screen, showing that
// screen dimmed, on which the user drags the rectangle to record.
//
//   auto *selector = new RecordingRegionSelector;
//   selector->begin([&](std::optional<RecordingRegion> region) {
//       if (region) RecordingRegions::store(defaults, *region);   // none: cancelled
//       selector->deleteLater();
//   });
//
// Rules, and why:
// - Each panel shows a picture of its screen taken when the picker opens,
//   dimmed, with the dragged rectangle undimmed. The panel itself is
//   opaque, so it looks the same with or without a compositing manager.
// - The panels stand above every other window of the program (the
//   recording indicator included) and bypass the window manager.
// - The keyboard is grabbed while the picker is open, so Esc reaches it
//   whichever window had the focus, and released on every way out (a
//   region, Esc, a right click, cancel(), destruction). A right click also
//   cancels, so a keyboard grab that failed (another program holds the
//   keyboard) never leaves the user without a way out.
// - A rectangle under 32 × 32 points (after clipping to its screen) is not
//   taken: it stays drawn and the user can drag again.
// - The completion runs once, after every panel is closed.
//
// Main thread only.

#include "recording/RecordingRegions.h"

#include <QImage>
#include <QList>
#include <QObject>
#include <QPointer>
#include <QScreen>
#include <QWidget>
#include <QWindow>

#include <functional>
#include <optional>

class QTimer;

namespace veltrim {

// What one panel draws and the mouse and keys it takes.
class RegionSelectionView : public QWidget
{
    Q_OBJECT
public:
    RegionSelectionView(const QImage &screenshot, QWidget *parent);

    std::function<void(const QRectF &)> selected;
    std::function<void()> cancelled;

    const std::optional<QPointF> &start() const { return m_start; }
    const std::optional<QRectF> &selection() const { return m_rect; }

protected:
    void paintEvent(QPaintEvent *event) override;
    void keyPressEvent(QKeyEvent *event) override;
    void mousePressEvent(QMouseEvent *event) override;
    void mouseMoveEvent(QMouseEvent *event) override;
    void mouseReleaseEvent(QMouseEvent *event) override;

private:
    void dragTo(QPointF point);

    QImage m_screenshot;
    std::optional<QPointF> m_start;
    std::optional<QRectF> m_rect;
};

// One screen's panel: a borderless window covering the screen.
class RegionSelectionPanel : public QWidget
{
    Q_OBJECT
public:
    RegionSelectionPanel(QScreen *screen, const QImage &screenshot);
    RegionSelectionView *view() const { return m_view; }
    QScreen *targetScreen() const { return m_screen; }

protected:
    void keyPressEvent(QKeyEvent *event) override;

private:
    QPointer<QScreen> m_screen;
    RegionSelectionView *m_view = nullptr;
};

class RecordingRegionSelector : public QObject
{
    Q_OBJECT
public:
    using Completion = std::function<void(const std::optional<RecordingRegion> &)>;

    explicit RecordingRegionSelector(QObject *parent = nullptr);
    ~RecordingRegionSelector() override;

    // Opens the picker on every screen; the completion later gets the
    // region, or none when the user cancels.
    void begin(Completion completion);
    // Closes the picker as a cancel would.
    void cancel();
    // Closes the picker without an answer: the completion never runs. For
    // an owner that goes away (the program quits) and must not be called
    // back into.
    void dismiss();

    bool isOpen() const { return !m_panels.isEmpty(); }
    QList<RegionSelectionPanel *> panels() const;
    // True while the picker holds the keyboard.
    bool holdsKeyboard() const { return m_grabbedBy != nullptr; }

private:
    void finish(const std::optional<RecordingRegion> &region);
    void tryGrabKeyboard();
    void releaseKeyboard();

    QList<QPointer<RegionSelectionPanel>> m_panels;
    Completion m_completion;
    QPointer<QWindow> m_grabbedBy;
    QTimer *m_grabRetry = nullptr;
    int m_grabAttempts = 0;
};

} // namespace veltrim

/*
 * Opens a region picker. begin() first takes a picture of every screen, then covers each screen
 * with a panel whose view draws that picture dimmed and follows a left-button drag. A released
 * rectangle reaches the selector through the view's selected callback, and Esc or a right click
 * through cancelled. The selector's lambdas turn the rectangle into a region relative to its
 * screen and call finish(), which releases the keyboard, hides and deletes every panel, then runs
 * the completion. Meanwhile a timer retries the keyboard grab until a panel window accepts it or
 * the attempts run out.
 */
#include "recording/RecordingRegionSelector.h"

#include "common/AppLanguage.h"
#include "platform/x11/OverlayWindow.h"
#include "platform/x11/Screens.h"
#include "platform/x11/StackingManager.h"
#include "recording/RecordingLog.h"

#include <QCursor>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QPainter>
#include <QPainterPath>
#include <QPixmap>
#include <QScreen>
#include <QTimer>
#include <QWindow>

namespace veltrim {

namespace {

const QColor dim(0, 0, 0, 107); // black at 0.42
const QColor selectionBlue(0, 122, 255);

QString hint()
{
    return AppLanguage::text("Drag to select a capture region — Esc to cancel");
}

// How often and how long the keyboard grab is tried: a window can only grab
// once it is viewable, which the server decides a moment after the map.
constexpr int grabRetryMs = 50;
// With 40 failed attempts 50 ms apart, the server gets about two seconds to make a panel viewable.
constexpr int grabAttempts = 40;

} // namespace

RegionSelectionView::RegionSelectionView(const QImage &screenshot, QWidget *parent)
    : QWidget(parent)
    , m_screenshot(screenshot)
{
    setCursor(Qt::CrossCursor);
    setFocusPolicy(Qt::StrongFocus);
    // With tracking off, move events arrive only while a button is held, so mouseMoveEvent runs
    // during a drag and not on a bare hover.
    setMouseTracking(false);
}

void RegionSelectionView::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    const QRectF bounds = QRectF(rect());
    if (!m_screenshot.isNull())
        painter.drawImage(bounds, m_screenshot);
    else
        painter.fillRect(bounds, Qt::black);
    // The screen dimmed, except the chosen part.
    QPainterPath dimmed;
    dimmed.addRect(bounds);
    if (m_rect) {
        QPainterPath hole;
        hole.addRect(*m_rect);
        // The fill covers the whole screen except the chosen rectangle, which shows the picture at
        // full brightness.
        dimmed = dimmed.subtracted(hole);
    }
    painter.fillPath(dimmed, dim);
    if (m_rect) {
        painter.setPen(QPen(selectionBlue, 2));
        painter.setBrush(Qt::NoBrush);
        // The 2-point pen is centred on the path, so insetting the rectangle by 1 keeps the stroke
        // inside the undimmed hole.
        painter.drawRect(m_rect->adjusted(1, 1, -1, -1));
    }
    QFont font = painter.font();
    font.setPixelSize(22);
    font.setBold(true);
    painter.setFont(font);
    painter.setPen(Qt::white);
    // Near the top-left corner, the text's bottom 64 points below the top.
    const QFontMetrics metrics(font);
    painter.drawText(QPointF(24, 64 - metrics.descent()), hint());
}

void RegionSelectionView::keyPressEvent(QKeyEvent *event)
{
    if (event->key() == Qt::Key_Escape) {
        // A copy is called, so the function stays alive for the whole call whatever happens to the
        // member meanwhile.
        if (std::function<void()> callback = cancelled)
            callback();
        return;
    }
    // Other keys are ignored here, so they go on to the panel.
    event->ignore();
}

void RegionSelectionView::mousePressEvent(QMouseEvent *event)
{
    if (event->button() == Qt::RightButton) {
        if (std::function<void()> callback = cancelled)
            callback();
        return;
    }
    if (event->button() != Qt::LeftButton)
        return;
    // A new press starts a new drag and drops the old rectangle, so a rectangle too small to take
    // is simply dragged again.
    m_start = event->position();
    m_rect.reset();
    update();
}

void RegionSelectionView::mouseMoveEvent(QMouseEvent *event)
{
    if (!m_start)
        return;
    dragTo(event->position());
}

void RegionSelectionView::mouseReleaseEvent(QMouseEvent *event)
{
    if (event->button() != Qt::LeftButton || !m_start)
        return;
    dragTo(event->position());
    // A rectangle under the minimum side stays drawn and nothing is reported; the picker stays
    // open.
    if (m_rect && m_rect->width() >= RecordingRegions::minimumSide &&
        m_rect->height() >= RecordingRegions::minimumSide) {
        if (std::function<void(const QRectF &)> callback = selected)
            callback(*m_rect);
    }
}

void RegionSelectionView::dragTo(QPointF point)
{
    // Normalising lets a drag run up or left, and clipping keeps it on this screen. For example, a
    // drag from (100,100) to (40,-20) gives x 40 to 100 and y -20 to 100, which clips to (40,0)
    // with a size of 60 × 100.
    m_rect = QRectF(*m_start, point).normalized().intersected(QRectF(rect()));
    update();
}

RegionSelectionPanel::RegionSelectionPanel(QScreen *screen, const QImage &screenshot)
    : QWidget(nullptr, Qt::Tool | Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint | Qt::X11BypassWindowManagerHint)
    , m_screen(screen)
{
    setWindowTitle(hint());
    // Closing does not delete a panel; the selector deletes panels itself in finish() and in its
    // destructor.
    setAttribute(Qt::WA_DeleteOnClose, false);
    setGeometry(screen->geometry());
    m_view = new RegionSelectionView(screenshot, this);
    m_view->setGeometry(rect());
    // The view fills the panel, and focus given to the panel passes to the view, so keys reach the
    // view's handler.
    setFocusProxy(m_view);
}

void RegionSelectionPanel::keyPressEvent(QKeyEvent *event)
{
    // Keys reach the panel when the view is not its focus widget yet.
    if (event->key() == Qt::Key_Escape && m_view->cancelled) {
        std::function<void()> callback = m_view->cancelled;
        callback();
        return;
    }
    QWidget::keyPressEvent(event);
}

RecordingRegionSelector::RecordingRegionSelector(QObject *parent)
    : QObject(parent)
{}

RecordingRegionSelector::~RecordingRegionSelector()
{
    // The keyboard is let go before the panels go. QPointer turns a panel that is already gone
    // into null, and deleting null does nothing.
    releaseKeyboard();
    for (const QPointer<RegionSelectionPanel> &panel : m_panels)
        delete panel.data();
}

QList<RegionSelectionPanel *> RecordingRegionSelector::panels() const
{
    QList<RegionSelectionPanel *> list;
    for (const QPointer<RegionSelectionPanel> &panel : m_panels)
        if (panel)
            list << panel.data();
    return list;
}

void RecordingRegionSelector::begin(Completion completion)
{
    m_completion = std::move(completion);
    // Pictures of every screen first, before any panel covers one.
    QList<std::pair<QScreen *, QImage>> shots;
    // Every screen is captured before any panel is shown, so no panel shows up in another screen's
    // picture.
    for (QScreen *screen : ScreenList::instance().screens())
        shots.append({screen, screen->grabWindow(0).toImage()});

    for (const auto &[screen, shot] : shots) {
        auto *panel = new RegionSelectionPanel(screen, shot);
        // The lambdas outlive this call inside the views; the weak pointer keeps them from calling
        // a selector that has been destroyed.
        QPointer<RecordingRegionSelector> weak(this);
        const quint32 displayID = displayNumber(screen);
        // The bounds start at (0,0) because the view reports points in its own coordinates, which
        // cover the screen's size.
        const QSizeF size = screen->geometry().size();
        panel->view()->selected = [weak, displayID, size](const QRectF &rect) {
            const std::optional<RecordingRegion> region =
                RecordingRegions::make(displayID, rect, QRectF(QPointF(0, 0), size));
            if (!region)
                return; // too small: the picker stays open
            if (weak)
                weak->finish(region);
        };
        panel->view()->cancelled = [weak] {
            if (weak)
                weak->finish(std::nullopt);
        };
        StackingManager::instance().manage(panel, OverlayWindow::RegionSelectorLevel);
        panel->show();
        panel->raise();
        panel->activateWindow();
        panel->view()->setFocus();
        m_panels << panel;
    }
    // One restack after every panel is managed, not one per panel.
    StackingManager::instance().scheduleRestack();

    // The timer is made once and reused; the attempt count starts over with each begin().
    m_grabAttempts = 0;
    if (!m_grabRetry) {
        m_grabRetry = new QTimer(this);
        m_grabRetry->setInterval(grabRetryMs);
        connect(m_grabRetry, &QTimer::timeout, this, &RecordingRegionSelector::tryGrabKeyboard);
    }
    m_grabRetry->start();
    // A first try runs at once; the timer repeats it every 50 ms.
    tryGrabKeyboard();
}

void RecordingRegionSelector::tryGrabKeyboard()
{
    // Retries end once the keyboard is held or the picker has closed.
    if (m_grabbedBy || m_panels.isEmpty()) {
        m_grabRetry->stop();
        return;
    }
    // The panel of the screen under the pointer takes the keys; the keys
    // reach its view.
    RegionSelectionPanel *target = nullptr;
    for (const QPointer<RegionSelectionPanel> &panel : m_panels)
        if (panel && panel->geometry().contains(QCursor::pos()))
            target = panel;
    if (!target)
        target = m_panels.first();
    // A panel may already be gone, and a widget has no window handle before it is shown.
    QWindow *window = target ? target->windowHandle() : nullptr;
    // The grab is tried only on an exposed window, and it counts only when setKeyboardGrabEnabled
    // reports success.
    if (window && window->isExposed() && window->setKeyboardGrabEnabled(true)) {
        m_grabbedBy = window;
        m_grabRetry->stop();
        qCDebug(lcRecording) << "region picker holds the keyboard";
        return;
    }
    if (++m_grabAttempts >= grabAttempts) {
        // Another program holds the keyboard: Esc may not arrive, but a
        // right click still cancels.
        m_grabRetry->stop();
        qCDebug(lcRecording) << "region picker could not grab the keyboard";
    }
}

void RecordingRegionSelector::releaseKeyboard()
{
    if (m_grabRetry)
        m_grabRetry->stop();
    if (m_grabbedBy)
        m_grabbedBy->setKeyboardGrabEnabled(false);
    m_grabbedBy.clear();
}

void RecordingRegionSelector::finish(const std::optional<RecordingRegion> &region)
{
    releaseKeyboard();
    // The list is emptied before any panel is touched, so isOpen() is false from here on,
    // including inside the completion.
    const QList<QPointer<RegionSelectionPanel>> panels = m_panels;
    m_panels.clear();
    for (const QPointer<RegionSelectionPanel> &panel : panels) {
        if (!panel)
            continue;
        StackingManager::instance().unmanage(panel);
        panel->hide();
        // Closed from inside the panel's own event handler: deleted later.
        panel->deleteLater();
    }
    Completion completion = std::move(m_completion);
    // The completion is taken out before it is called, so it runs at most once, and a completion
    // that calls begin() keeps its new one.
    m_completion = nullptr;
    if (completion)
        completion(region);
}

void RecordingRegionSelector::cancel()
{
    finish(std::nullopt);
}

void RecordingRegionSelector::dismiss()
{
    // With the completion cleared, finish() closes everything but calls no one.
    m_completion = nullptr;
    finish(std::nullopt);
}

} // namespace veltrim

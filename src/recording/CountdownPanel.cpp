/*
 * Places a fixed square centred on a screen and shows it in an OverlayWindow at the countdown
 * level. An inner widget paints the current label. A new label repaints only when its text
 * differs. Showing the panel also schedules a restack, so that it stays above other windows.
 */
#include "recording/CountdownPanel.h"

#include "platform/x11/OverlayWindow.h"
#include "platform/x11/Screens.h"
#include "platform/x11/StackingManager.h"
#include "settings/SettingsBuilders.h"

#include <QGuiApplication>
#include <QPainter>
#include <QScreen>

#include <cmath>

namespace veltrim {

// The panel's face: the dark square and the label, a 200 × 180 text box 10
// points below the top, its digits centred.
class CountdownPanel::Content : public QWidget
{
public:
    QString text;
    // Digits of one width, so "10" and the numbers after it stand alike.
    const QFont font = monospacedDigitFont(132, QFont::Bold);

protected:
    void paintEvent(QPaintEvent *) override
    {
        QPainter painter(this);
        // Source mode replaces whatever the backing store held with black at alpha 204 (80 %)
        // instead of blending over it.
        painter.setCompositionMode(QPainter::CompositionMode_Source);
        painter.fillRect(rect(), QColor(0, 0, 0, 204));
        painter.setCompositionMode(QPainter::CompositionMode_SourceOver);
        painter.setFont(font);
        painter.setPen(Qt::white);
        // A box the panel's width, covering rows 10 to 190.
        painter.drawText(QRect(0, 10, side, 180), Qt::AlignCenter, text);
    }
};

QRect CountdownPanel::frame(const std::optional<QRect> &screenFrame, const std::optional<QRect> &mainScreenFrame)
{
    // The screen's frame comes first, then the primary screen's, then a fixed 800 × 600 area at
    // the origin.
    const QRect around = screenFrame ? *screenFrame : mainScreenFrame ? *mainScreenFrame : QRect(0, 0, 800, 600);
    // Centring on (0, 0, 1365, 768) gives x 582.5, which floors to 582, and y 284.
    const double x = around.x() + (around.width() - side) / 2.0;
    const double y = around.y() + (around.height() - side) / 2.0;
    return QRect(int(std::floor(x)), int(std::floor(y)), side, side);
}

QRect CountdownPanel::frameFor(std::optional<quint32> displayID)
{
    std::optional<QRect> screen;
    // No display number, or a number no screen matches, falls through to the primary screen.
    if (displayID)
        if (QScreen *s = ScreenList::instance().screenForDisplayNumber(*displayID))
            screen = s->geometry();
    std::optional<QRect> main;
    if (QScreen *primary = QGuiApplication::primaryScreen())
        main = primary->geometry();
    return frame(screen, main);
}

CountdownPanel::CountdownPanel(const QRect &frame)
    : m_window(std::make_unique<OverlayWindow>(OverlayWindow::CountdownLevel))
{
    m_window->setWindowTitle(QStringLiteral("Veltrim Countdown"));
    m_window->setGeometry(frame);
    m_content = new Content;
    m_window->setContentWidget(m_content);
    // Without a compositing manager the whole square shows (opaque black).
    m_window->setDrawnRegion(QRegion(0, 0, frame.width(), frame.height()));
}

CountdownPanel::~CountdownPanel() = default;

void CountdownPanel::setLabel(const QString &text)
{
    // The same text again causes no repaint.
    if (m_content->text == text)
        return;
    m_content->text = text;
    m_content->update();
}

QString CountdownPanel::label() const
{
    return m_content->text;
}

QFont CountdownPanel::labelFont() const
{
    return m_content->font;
}

void CountdownPanel::orderFront()
{
    m_window->show();
    m_window->raise();
    // The restack runs at the next turn of the event loop and orders the managed windows by level,
    // above all others.
    StackingManager::instance().scheduleRestack();
}

void CountdownPanel::close()
{
    m_window->hide();
}

bool CountdownPanel::isVisible() const
{
    return m_window->isVisible();
}

QRect CountdownPanel::geometry() const
{
    return m_window->geometry();
}

quint32 CountdownPanel::windowNumber()
{
    return m_window->windowNumber();
}

QWidget *CountdownPanel::window() const
{
    return m_window.get();
}

} // namespace veltrim

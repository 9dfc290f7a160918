#include "recording/RecordingIndicator.h"

#include "common/AppLanguage.h"
#include "platform/core/UserDefaults.h"
#include "platform/x11/CompositorWatch.h"
#include "platform/x11/OverlayWindow.h"
#include "platform/x11/Screens.h"
#include "platform/x11/StackingManager.h"
#include "recording/RecordingLog.h"
#include "settings/SettingsBuilders.h"

#include <QFont>
#include <QFontMetrics>
#include <QLabel>
#include <QMouseEvent>
#include <QPainter>
#include <QPushButton>
#include <QScreen>

namespace veltrim {

namespace {

// Layout of a bar, top-left origin (the same frames as laid out from the
// bottom: label 15 from the bottom and 24 high, buttons 12 from the bottom
// and 30 high).
constexpr int labelX = 16, labelY = 15, labelHeight = 24;
constexpr QRect pauseFrame(248, 12, 106, 30);
constexpr QRect stopFrame(360, 12, 74, 30);
constexpr int labelFontSize = 17;
constexpr int minimumLabelFontSize = 11;

const char *buttonStyle = "QPushButton { color: white; background: rgba(255,255,255,0.16);"
                          " border: 1px solid rgba(255,255,255,0.38); border-radius: 7px; font-weight: 600; }"
                          "QPushButton:hover { background: rgba(255,255,255,0.26); }"
                          "QPushButton:pressed { background: rgba(255,255,255,0.36); }";

} // namespace

RecordingIndicatorPanel::RecordingIndicatorPanel(const QString &positionKey, UserDefaults &defaults)
    : QWidget(nullptr, Qt::Tool | Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint | Qt::X11BypassWindowManagerHint |
                           Qt::WindowDoesNotAcceptFocus)
    , m_key(positionKey)
    , m_defaults(defaults)
{
    setWindowTitle(QStringLiteral("Veltrim — Recording"));
    setAttribute(Qt::WA_ShowWithoutActivating);
    setAttribute(Qt::WA_X11DoNotAcceptFocus);
    setFocusPolicy(Qt::NoFocus);
    // Per-pixel alpha only where a compositing manager blends it; without
    // one the bar is drawn opaque.
    if (CompositorWatch::instance().active())
        setAttribute(Qt::WA_TranslucentBackground);
    setFixedSize(RecordingIndicatorPlacement::panelSize);
    setToolTip(QStringLiteral("Drag to move the recording indicator"));

    m_label = new QLabel(this);
    // The running time changes every second: digits of one width keep the
    // text from jittering.
    m_label->setFont(monospacedDigitFont(labelFontSize, QFont::Bold));
    m_label->setStyleSheet(QStringLiteral("color: white; background: transparent;"));
    // The status text never takes a click: a press on it starts a drag.
    m_label->setAttribute(Qt::WA_TransparentForMouseEvents);
    m_label->setGeometry(labelX, labelY, 336, labelHeight);

    m_pause = new QPushButton(this);
    m_stop = new QPushButton(this);
    for (QPushButton *button : {m_pause, m_stop}) {
        button->setFocusPolicy(Qt::NoFocus);
        button->setStyleSheet(QString::fromLatin1(buttonStyle));
        button->setCursor(Qt::ArrowCursor);
    }
    m_pause->setGeometry(pauseFrame);
    m_stop->setGeometry(stopFrame);
    setCursor(Qt::OpenHandCursor);
    m_look = indicatorLook(std::nullopt);
}

void RecordingIndicatorPanel::setLook(const IndicatorLook &look)
{
    m_look = look;
    m_label->setGeometry(labelX, labelY, look.labelWidth, labelHeight);
    m_pause->setVisible(look.pauseVisible);
    fitLabel();
    update();
}

void RecordingIndicatorPanel::fitLabel()
{
    // 17 pixels bold where the text fits; a longer text (the paused status
    // with its time, a longer language) gets a smaller size rather than
    // losing its end, the running time.
    QFont font = m_label->font();
    int size = labelFontSize;
    font.setPixelSize(size);
    while (size > minimumLabelFontSize && QFontMetrics(font).horizontalAdvance(m_label->text()) > m_label->width()) {
        font.setPixelSize(--size);
    }
    m_label->setFont(font);
}

void RecordingIndicatorPanel::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    QColor background = m_look.background;
    if (!testAttribute(Qt::WA_TranslucentBackground))
        background.setAlphaF(1.0);
    painter.setCompositionMode(QPainter::CompositionMode_Source);
    painter.fillRect(rect(), background);
}

void RecordingIndicatorPanel::mousePressEvent(QMouseEvent *event)
{
    if (event->button() != Qt::LeftButton) {
        event->ignore();
        return;
    }
    m_dragStart = event->globalPosition();
    m_originStart = pos();
    setCursor(Qt::ClosedHandCursor);
}

void RecordingIndicatorPanel::mouseMoveEvent(QMouseEvent *event)
{
    if (!m_dragStart || !m_originStart)
        return;
    // No bounds while dragging: the bar follows the pointer without jumping;
    // the next show pulls a place outside the screen back in.
    const QPointF moved = QPointF(*m_originStart) + (event->globalPosition() - *m_dragStart);
    move(moved.toPoint());
}

void RecordingIndicatorPanel::mouseReleaseEvent(QMouseEvent *event)
{
    if (event->button() != Qt::LeftButton || !m_dragStart || !m_originStart)
        return;
    const QPoint start = *m_originStart;
    m_dragStart.reset();
    m_originStart.reset();
    setCursor(Qt::OpenHandCursor);
    // Only a drag that moved the bar is the user's choice of a place.
    if (pos() != start && !m_key.isEmpty()) {
        m_defaults.set(m_key, RecordingIndicatorPlacement::storedValue(pos()));
        qCDebug(lcRecording) << "indicator place stored" << m_key << pos();
    }
}

RecordingIndicator::RecordingIndicator(QObject *parent)
    : RecordingIndicator(UserDefaults::standard(), parent)
{}

RecordingIndicator::RecordingIndicator(UserDefaults &defaults, QObject *parent)
    : QObject(parent)
    , m_defaults(defaults)
{}

RecordingIndicator::~RecordingIndicator()
{
    for (const QPointer<RecordingIndicatorPanel> &panel : m_panels)
        delete panel.data();
}

void RecordingIndicator::show(const QString &text, const QString &buttonTitle, const std::optional<QString> &pauseTitle)
{
    m_text = text;
    m_buttonTitle = buttonTitle;
    m_pauseTitle = pauseTitle;
    if (m_panels.isEmpty())
        build();
    update();
}

void RecordingIndicator::build()
{
    for (QScreen *screen : ScreenList::instance().screens()) {
        const QString key = RecordingIndicatorPlacement::key(displayNumber(screen));
        auto *panel = new RecordingIndicatorPanel(key, m_defaults);
        panel->move(RecordingIndicatorPlacement::origin(screen->availableGeometry(), m_defaults.object(key)));
        connect(panel->stopButton(), &QPushButton::clicked, this, &RecordingIndicator::stop);
        connect(panel->pauseButton(), &QPushButton::clicked, this, &RecordingIndicator::pauseOrResume);
        StackingManager::instance().manage(panel, OverlayWindow::IndicatorLevel);
        m_panels << panel;
    }
}

void RecordingIndicator::update()
{
    const IndicatorLook look = indicatorLook(m_pauseTitle);
    for (const QPointer<RecordingIndicatorPanel> &panel : m_panels) {
        if (!panel)
            continue;
        panel->label()->setText(m_text);
        panel->stopButton()->setText(AppLanguage::text(m_buttonTitle));
        if (m_pauseTitle)
            panel->pauseButton()->setText(AppLanguage::text(*m_pauseTitle));
        panel->setLook(look);
        panel->show();
        panel->raise();
    }
    StackingManager::instance().scheduleRestack();
}

void RecordingIndicator::close()
{
    const QList<QPointer<RecordingIndicatorPanel>> panels = m_panels;
    m_panels.clear();
    for (const QPointer<RecordingIndicatorPanel> &panel : panels) {
        if (!panel)
            continue;
        // Closed from inside a button's click as often as not: hidden now,
        // deleted once that click has returned.
        panel->forgetPositionKey();
        StackingManager::instance().unmanage(panel);
        panel->hide();
        panel->deleteLater();
    }
}

QList<RecordingIndicatorPanel *> RecordingIndicator::panels() const
{
    QList<RecordingIndicatorPanel *> list;
    for (const QPointer<RecordingIndicatorPanel> &panel : m_panels)
        if (panel)
            list << panel.data();
    return list;
}

QSet<quint32> RecordingIndicator::windowIDs() const
{
    QSet<quint32> ids;
    for (const QPointer<RecordingIndicatorPanel> &panel : m_panels)
        if (panel)
            ids.insert(quint32(panel->winId()));
    return ids;
}

void RecordingIndicator::stop()
{
    if (std::function<void()> callback = stopRequested)
        callback();
}

void RecordingIndicator::pauseOrResume()
{
    if (std::function<void()> callback = pauseRequested)
        callback();
}

} // namespace veltrim

#pragma once

// The floating recording indicator: a small dark red bar at the top of
// every screen with the recording's status, a Pause/Resume button and a
// Stop button. The recorder shows it while a recording is prepared, counts
// down, runs, pauses or stops; the Record page shows it alone so the user
// can drag it where it should stand.
//
//   RecordingIndicator indicator;
//   indicator.stopRequested = [&] { recorder.stop(Clock::systemUptime()); };
//   indicator.pauseRequested = [&] { recorder.togglePause(); };
//   indicator.show("● Recording  00:12", "Stop", QStringLiteral("Pause"));
//   indicator.show("● Recording paused  00:12", "Stop", QStringLiteral("Resume")); // turns amber
//   indicator.close();
//   QSet<quint32> ids = indicator.windowIDs();   // never part of a recording
//
// Rules, and why:
// - The bars never take the keyboard focus and bypass the window manager
//   (kept above other windows by the stacking manager), so pressing Pause
//   or Stop never takes the focus from the program being recorded.
// - A bar is dragged by its background; the buttons keep their clicks and
//   the status text never takes one. The place is stored under
//   "recordingIndicatorOrigin.<display number>" only when the user's drag
//   ends: a move made by anyone else (the window manager, a screen change)
//   is never taken for the user's choice.
// - The bars are made for the screens present when the indicator is
//   shown, and that set stays while it is shown: a screen added or removed
//   meanwhile gets or loses its bar at the next showing after a close().
//   The bars a recording leaves out of its picture stay the same windows.
// - Texts: the status text is shown as passed; the button titles are
//   English and looked up here.
//
// Main thread only.

#include "recording/RecordingIndicatorPlacement.h"

#include <QList>
#include <QObject>
#include <QPointer>
#include <QSet>
#include <QWidget>

#include <functional>
#include <optional>

class QLabel;
class QPushButton;

namespace veltrim {

class UserDefaults;

// One screen's bar.
class RecordingIndicatorPanel : public QWidget
{
    Q_OBJECT
public:
    RecordingIndicatorPanel(const QString &positionKey, UserDefaults &defaults);

    QLabel *label() const { return m_label; }
    QPushButton *pauseButton() const { return m_pause; }
    QPushButton *stopButton() const { return m_stop; }
    const QString &positionKey() const { return m_key; }
    const IndicatorLook &look() const { return m_look; }
    void setLook(const IndicatorLook &look);
    // The bar is closing: a drag that ends after this stores nothing.
    void forgetPositionKey() { m_key.clear(); }

protected:
    void paintEvent(QPaintEvent *event) override;
    void mousePressEvent(QMouseEvent *event) override;
    void mouseMoveEvent(QMouseEvent *event) override;
    void mouseReleaseEvent(QMouseEvent *event) override;

private:
    void fitLabel();

    QString m_key;
    UserDefaults &m_defaults;
    QLabel *m_label = nullptr;
    QPushButton *m_pause = nullptr;
    QPushButton *m_stop = nullptr;
    IndicatorLook m_look;
    std::optional<QPointF> m_dragStart;
    std::optional<QPoint> m_originStart;
};

class RecordingIndicator : public QObject
{
    Q_OBJECT
public:
    explicit RecordingIndicator(QObject *parent = nullptr);
    explicit RecordingIndicator(UserDefaults &defaults, QObject *parent = nullptr);
    ~RecordingIndicator() override;

    std::function<void()> stopRequested;
    std::function<void()> pauseRequested;

    // Makes the bars (one per screen) when none are shown, then sets every
    // text, title and colour; `pauseTitle` none hides the pause button.
    void show(const QString &text, const QString &buttonTitle, const std::optional<QString> &pauseTitle);
    // Closes every bar; safe when none is shown. The callbacks stay.
    void close();

    bool isShown() const { return !m_panels.isEmpty(); }
    QList<RecordingIndicatorPanel *> panels() const;
    // The bars' X window numbers.
    QSet<quint32> windowIDs() const;

    // The button actions.
    void stop();
    void pauseOrResume();

private:
    void build();
    void update();

    UserDefaults &m_defaults;
    QList<QPointer<RecordingIndicatorPanel>> m_panels;
    QString m_text;
    QString m_buttonTitle;
    std::optional<QString> m_pauseTitle;
};

} // namespace veltrim

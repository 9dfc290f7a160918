#pragma once

// The pointer and click effects: one overlay panel per screen, the road that
// carries every mouse event to them, the drag trails, the spotlight and the
// effects switch, with the effect values they all read.
//
//   EffectsController effects(UserDefaults::standard());
//   effects.setLinks({...});             // the zoom, the session, the window
//   effects.values.load();
//   effects.rebuildPanels();             // at launch and on screen changes
//   effects.installMonitor();            // mouse events now reach handle()
//
// The controller knows nothing of the zoom, the recorder or the settings
// window: what it needs of them comes through its Links, which the
// application delegate fills in.

#include "common/ClickEffect.h"
#include "common/EffectSettings.h"
#include "effects/EffectPanel.h"
#include "platform/core/Result.h"
#include "platform/x11/GlobalMouseMonitor.h"

#include <QList>
#include <QObject>
#include <QPointF>
#include <QSet>
#include <QString>
#include <QTimer>

#include <array>
#include <functional>
#include <map>
#include <memory>
#include <vector>

namespace veltrim {

class UserDefaults;

class EffectsController : public QObject
{
    Q_OBJECT
public:
    // The controller's seams to the desktop, replaceable in tests.
    struct Environment {
        std::function<QList<PanelScreen>()> screens;
        std::function<std::unique_ptr<EffectPanel>(const PanelScreen &)> makePanel;
        std::function<QPointF()> pointerLocation;
        std::function<QString()> frontmostApplication; // empty when unknown
    };
    static Environment desktopEnvironment();

    // What the effects ask of the rest of the program.
    struct Links {
        // False while the user session is inactive: events are ignored and
        // new panels stay hidden.
        std::function<bool()> sessionActive;
        // The screen zoom sees every event first, and keeps the right click
        // that ends a zoom for itself.
        std::function<void(const MouseEvent &, QPointF)> zoomObserve;
        std::function<bool()> zoomSwallowsRightButton;
        // New panels exist while the session is active: the zoom rebuilds
        // its own panels and leaves these windows out of its capture.
        std::function<void(const QSet<quint32> &)> panelsRebuilt;
        // The screens may have changed: the Record page's lists follow.
        std::function<void()> screensChanged;
        // The effects switch changed: menu, window and status item follow.
        std::function<void(bool)> enabledChanged;
        // The event read-out has a new text.
        std::function<void(const QString &)> eventTextChanged;
    };

    explicit EffectsController(UserDefaults &defaults, QObject *parent = nullptr);
    ~EffectsController() override;

    void setEnvironment(Environment environment);
    void setLinks(Links links);

    // ----- the mouse-event road -----
    // Installs the global mouse monitor; its events go to handle() with the
    // source text of their origin.
    Result<void> installMonitor();
    void removeMonitor();
    void handle(const MouseEvent &event, const QString &source);
    // One panel per screen of the current screen list.
    void rebuildPanels();
    // The window numbers of the effect panels (what the zoom leaves out).
    QSet<quint32> panelWindowNumbers() const;
    // The two lines of the event read-out for a press.
    static QString eventReadout(qint64 count, bool rightButton, const QString &application, QPointF point,
                                int displays);
    // Shows a text in the event read-out (kept while no label exists).
    void setEventText(const QString &text);

    // ----- spotlight and effects switch -----
    void updatePointerTracking();
    void refreshPointer();
    void toggleEnabled();

    // The effect values were saved: drawn trails go and drags start afresh.
    void effectSettingsSaved();
    // The session went inactive: drags are forgotten, panels hidden (not
    // cleared).
    void hidePanels();
    // Tear-down: every panel cleared and closed.
    void closePanels();

    // ----- fields -----
    std::vector<std::unique_ptr<EffectPanel>> panels;
    std::unique_ptr<GlobalMouseMonitor> globalMonitor;
    std::map<int, QPointF> dragPositions;
    std::unique_ptr<QTimer> pointerTimer;
    bool enabled = true;
    qint64 eventCount = 0;
    // The four effect colours the "color" setting indexes (one table for the
    // whole program).
    const std::array<EffectColor, 4> &colors;
    // The effect values the road, the panels, the spotlight and the settings
    // window's preview read; the settings window edits them.
    EffectSettings values;
    // The latest event read-out text.
    QString eventText;

private:
    bool sessionActive() const;

    Environment m_env;
    Links m_links;
};

} // namespace veltrim

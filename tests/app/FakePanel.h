/*
 * Test doubles for the effects layer. FakePanel logs each effect call as a string into a log
 * shared by reference with its siblings; the spotlight calls are instead reflected in public
 * fields that tests read directly. FakeDesktop builds an AppDelegate::Environment whose lambdas
 * capture the desktop itself, so the desktop must outlive any app launched from it. Its screens
 * callback starts a rebuild by clearing current, and each later makePanel call numbers the new
 * panel by its position in that rebuild.
 */
#pragma once

#include "app/AppDelegate.h"
#include "common/SettingsKeys.h"
#include "effects/EffectPanel.h"
#include "platform/core/UserDefaults.h"
#include "platform/x11/SessionMonitor.h"

#include <QStringList>

#include <memory>

namespace veltrim::test {

// An overlay panel that only writes down what it is asked to do, as lines
// "<panel>:<call>(<arguments>)" in a log shared by all panels.
class FakePanel : public EffectPanel
{
public:
    // The log is held by reference and must outlive the panel.
    FakePanel(int index, QRectF frame, QStringList &log, quint32 window)
        : m_index(index)
        , m_frame(frame)
        , m_log(log)
        , m_window(window)
    {}

    QRectF frame() const override { return m_frame; }
    quint32 windowNumber() override { return m_window; }
    void showClick(QPointF at, QColor color, double diameter, double duration, bool rightButton,
                   ClickEffect effect) override
    {
        // The colour appears as its "#rrggbb" name and the effect as its enum's integer value.
        add(QStringLiteral("showClick(%1,%2,%3,d=%4,T=%5,%6,effect=%7)")
                .arg(at.x())
                .arg(at.y())
                .arg(color.name())
                .arg(diameter)
                .arg(duration)
                .arg(rightButton ? QStringLiteral("right") : QStringLiteral("left"))
                .arg(int(effect)));
    }
    void beginTrail(QPointF at, QColor color, double width, double lifetime, bool persistent, int button) override
    {
        add(QStringLiteral("beginTrail(%1,%2,%3,w=%4,life=%5,%6,b=%7)")
                .arg(at.x())
                .arg(at.y())
                .arg(color.name())
                .arg(width)
                .arg(lifetime)
                .arg(persistent ? QStringLiteral("keep") : QStringLiteral("fade"))
                .arg(button));
    }
    void extendTrail(QPointF to, int button) override
    {
        add(QStringLiteral("extendTrail(%1,%2,b=%3)").arg(to.x()).arg(to.y()).arg(button));
    }
    void endTrail(int button) override { add(QStringLiteral("endTrail(b=%1)").arg(button)); }
    void clearTrails() override { add(QStringLiteral("clearTrails")); }
    // Spotlight calls are not logged. Shown is true when the square of side diameter centred on
    // the pointer meets the panel's frame; for example, frame (0, 0, 1920, 1080) with pointer
    // (−60, 500) and diameter 100 spans x −110…−10 and gives false.
    void placeSpotlight(QPointF pointer, QColor color, double diameter, double opacity) override
    {
        const QRectF square(pointer.x() - diameter / 2, pointer.y() - diameter / 2, diameter, diameter);
        spotlightShown = square.intersects(m_frame);
        spotlightColor = color;
        spotlightOpacity = opacity;
    }
    void hideSpotlight() override { spotlightShown = false; }
    // The clear also hides the spotlight, unlike the other logged calls.
    void clear() override
    {
        add(QStringLiteral("clear"));
        spotlightShown = false;
    }
    void close() override { add(QStringLiteral("close")); }
    void orderOut() override { add(QStringLiteral("orderOut")); }

    bool spotlightShown = false;
    QColor spotlightColor;
    double spotlightOpacity = 0;

private:
    // Each line is prefixed with the panel's index, e.g. "1:clear".
    void add(const QString &call) { m_log.push_back(QString::number(m_index) + u':' + call); }
    int m_index;
    QRectF m_frame;
    QStringList &m_log;
    quint32 m_window;
};

// An AppDelegate on made-up screens with fake panels, launched without
// monitors or tray icon.
struct FakeDesktop {
    // Lines from every panel and every rebuild accumulate here until cleared.
    QStringList log;
    QList<QRectF> screens{QRectF(0, 0, 1920, 1080)};
    QPointF pointer;
    QString frontmost;
    int exits = 0;
    // Raw pointers to panels owned by the app; they are valid only while those panels live.
    std::vector<FakePanel *> current;                                // the panels of the last rebuild
    std::function<std::unique_ptr<SessionMonitor>()> sessionMonitor; // none: always active

    AppDelegate::Environment environment()
    {
        AppDelegate::Environment env;
        env.screens = [this] {
            QList<PanelScreen> list;
            for (const QRectF &frame : screens)
                list.push_back(PanelScreen{frame, 1, nullptr});
            // Emptied on each screen query, so the panels made next are numbered from 0.
            current.clear();
            return list;
        };
        env.makePanel = [this](const PanelScreen &screen) -> std::unique_ptr<EffectPanel> {
            // The window number is 100 plus the index, so the second panel of a rebuild gets 101.
            auto panel =
                std::make_unique<FakePanel>(int(current.size()), screen.frame, log, 100 + quint32(current.size()));
            current.push_back(panel.get());
            return panel;
        };
        // These read the fields at call time, so a test can move the pointer or change the
        // frontmost application after launch.
        env.pointerLocation = [this] { return pointer; };
        env.frontmostApplication = [this] { return frontmost; };
        // Exit requests are counted, not carried out; the code is ignored.
        env.exitEventLoop = [this](int) { ++exits; };
        env.installMonitors = false;
        env.sessionMonitor = sessionMonitor;
        env.statusItem = false;
        return env;
    }

    // Every effect key back to its registered default.
    static void resetEffectSettings()
    {
        // Only keys present in registeredDefaults() are removed; other stored values stay.
        const QVariantMap registered = registeredDefaults();
        for (auto it = registered.cbegin(); it != registered.cend(); ++it)
            UserDefaults::standard().remove(it.key());
    }

    std::unique_ptr<AppDelegate> launch()
    {
        // Settings are reset before the app exists, so it starts from the defaults.
        resetEffectSettings();
        auto app = std::make_unique<AppDelegate>();
        app->setEnvironment(environment());
        app->applicationDidFinishLaunching();
        // Emptied after launching, so tests see only the calls that follow.
        log.clear();
        return app;
    }
};

} // namespace veltrim::test

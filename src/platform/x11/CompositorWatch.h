#pragma once

#include <QObject>

#include <optional>

namespace veltrim {

// Whether a compositing manager runs (someone owns _NET_WM_CM_S<screen>),
// followed live through XFixes selection notifications.
//
//   auto &cm = CompositorWatch::instance();
//   connect(&cm, &CompositorWatch::changed, this, [](bool on) { ... });
//   if (cm.active()) ...
//
// Without X11 (offscreen) it reports false. Tests may force an answer.
class CompositorWatch : public QObject
{
    Q_OBJECT
public:
    static CompositorWatch &instance();

    bool active() const;

    // Forces the answer (nullopt: follow the X server again). Emits changed
    // when the answer changes.
    void setOverrideForTesting(std::optional<bool> active);

signals:
    void changed(bool active);

private:
    CompositorWatch();
    void refresh();
    bool m_detected = false;
    std::optional<bool> m_override;
    bool m_reported = false;
};

} // namespace veltrim

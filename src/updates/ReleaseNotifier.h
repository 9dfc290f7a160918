#pragma once

// Desktop notifications, behind an interface so that the update routing runs
// in tests without a notification service. DesktopNotifier is the
// implementation over the freedesktop notification service (D-Bus).

#include <QString>

#include <functional>

namespace veltrim {

class ReleaseNotifier
{
public:
    virtual ~ReleaseNotifier() = default;

    // Whether notifications can be shown now. The desktop's service has no
    // permission to ask for: they can when a service answers. `answer` runs
    // once, on the main thread.
    virtual void checkAllowed(std::function<void(bool allowed)> answer) = 0;

    // Shows a notification under an identifier of ours, replacing the one
    // shown under it before; `done` runs once, on the main thread, with
    // whether the service took it.
    virtual void deliver(const QString &identifier, const QString &title, const QString &body,
                         std::function<void(bool delivered)> done) = 0;

    // Takes the notification shown under the identifier away, if one is
    // still shown.
    virtual void withdraw(const QString &identifier) = 0;
};

} // namespace veltrim

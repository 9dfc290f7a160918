#pragma once

// Desktop notifications through the freedesktop notification service
// (org.freedesktop.Notifications on the session bus).
//
//   DesktopNotifier notifier;                       // the session bus
//   notifier.deliver("mac-release", title, body, [](bool ok) { … });
//   notifier.withdraw("mac-release");               // CloseNotification
//
// The service numbers the notifications it shows; our own identifiers map to
// those numbers for as long as the program runs, so that delivering under an
// identifier again replaces the earlier notification and withdrawing closes
// it. A number is forgotten when the service reports the notification
// closed. Numbers are not kept across runs: after a restart of the program
// (or of the service) the same number may belong to someone else's
// notification. The service has no permission model: notifications count as
// allowed whenever it answers.

#include "updates/ReleaseNotifier.h"

#include <QDBusConnection>
#include <QHash>
#include <QObject>

#include <chrono>

namespace veltrim {

class DesktopNotifier
    : public QObject
    , public ReleaseNotifier
{
    Q_OBJECT
public:
    explicit DesktopNotifier(QObject *parent = nullptr);
    // A service on another bus (tests use a private one).
    explicit DesktopNotifier(const QDBusConnection &bus, QObject *parent = nullptr);
    ~DesktopNotifier() override;

    // How long a call to the service may take before it counts as no answer.
    std::chrono::milliseconds callTimeout{5000};

    void checkAllowed(std::function<void(bool allowed)> answer) override;
    void deliver(const QString &identifier, const QString &title, const QString &body,
                 std::function<void(bool delivered)> done) override;
    void withdraw(const QString &identifier) override;

private slots:
    void notificationClosed(uint id, uint reason);

private:
    QDBusConnection m_bus;
    QHash<QString, uint> m_shown; // our identifier -> the service's number
};

} // namespace veltrim

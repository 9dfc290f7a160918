#pragma once

#include <QDBusConnection>
#include <QObject>
#include <QString>

namespace veltrim {

// Whether the user session of this process is the active one (logind over
// the system bus: the session of this process, else $XDG_SESSION_ID, else the
// user's display session). Without logind the session counts as always active.
//
//   SessionMonitor session;
//   connect(&session, &SessionMonitor::activeChanged, app, [&](bool on) {
//       on ? app->didWake() : app->willSleep(); });
class SessionMonitor : public QObject
{
    Q_OBJECT
public:
    explicit SessionMonitor(QObject *parent = nullptr);
    // Uses the given bus instead of the system bus (tests).
    SessionMonitor(const QDBusConnection &bus, QObject *parent = nullptr);

    bool isActive() const;
    // The logind session object path, empty without logind.
    QString sessionPath() const;

signals:
    void activeChanged(bool active);

private slots:
    void propertiesChanged(const QString &interface, const QVariantMap &changed, const QStringList &invalidated);

private:
    void start();
    void readActive();
    QDBusConnection m_bus;
    QString m_path;
    bool m_active = true;
};

} // namespace veltrim

/*
 * Stands in for the desktop notification service on a test bus: its public slots are exported as
 * D-Bus methods, each Notify call is recorded in shown, each close request in closed, and
 * NotificationClosed can be emitted by the test.
 */
#pragma once

// The desktop's notification service as the tests need it: numbers its
// notifications, records them and can close them.

#include <QList>
#include <QObject>
#include <QString>
#include <QStringList>
#include <QVariantMap>

namespace veltrim::test {

struct Shown {
    uint replaces;
    QString summary;
    QString body;
    QVariantMap hints;
};

class FakeNotificationServer : public QObject
{
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.freedesktop.Notifications")
public:
    QList<Shown> shown;
    QList<uint> closed;
    // Starts at 40 so the first new notification gets 41.
    uint next = 40;

public slots:
    uint Notify(const QString &, uint replaces, const QString &, const QString &summary, const QString &body,
                const QStringList &, const QVariantMap &hints, int)
    {
        shown.append({replaces, summary, body, hints});
        // A non-zero replaces is echoed back as the number; otherwise the next number is handed
        // out.
        return replaces ? replaces : ++next;
    }
    void CloseNotification(uint id) { closed.append(id); }
    // QtDBus exports the reference parameters as extra output arguments after the returned name.
    QString GetServerInformation(QString &vendor, QString &version, QString &specVersion)
    {
        vendor = QStringLiteral("test");
        version = QStringLiteral("1");
        specVersion = QStringLiteral("1.2");
        return QStringLiteral("fake");
    }
    QStringList GetCapabilities() { return {QStringLiteral("body")}; }

signals:
    void NotificationClosed(uint id, uint reason);
};

} // namespace veltrim::test

#pragma once

// A notifier that records what it was asked to show: whether notifications
// can be shown, and whether the service takes them, are the test's choice.

#include "updates/ReleaseNotifier.h"

#include <QList>
#include <QString>
#include <QStringList>

namespace veltrim::test {

struct Delivery {
    QString identifier, title, body;
};

class FakeNotifier : public ReleaseNotifier
{
public:
    bool allowed = true;
    bool takes = true;
    QList<Delivery> delivered;
    QStringList withdrawn;

    void checkAllowed(std::function<void(bool)> answer) override { answer(allowed); }
    void deliver(const QString &identifier, const QString &title, const QString &body,
                 std::function<void(bool)> done) override
    {
        if (takes)
            delivered.append({identifier, title, body});
        done(takes);
    }
    void withdraw(const QString &identifier) override { withdrawn.append(identifier); }
};

} // namespace veltrim::test

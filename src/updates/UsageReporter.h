#pragma once

#include <QHash>
#include <QString>

#include <optional>

namespace veltrim {

class UserDefaults;

// The daily usage report and crash details. Made with the application
// delegate; registers the crash-report switch "sendCrashReports" (on).
class UsageReporter
{
public:
    UsageReporter();
    ~UsageReporter();

    // Starts usage reporting at launch; shows nothing.
    void start();
    // Stops it and removes the running marker.
    void stop();

    UserDefaults &defaults;
    std::optional<QHash<QString, QString>> pendingCrash;
};

} // namespace veltrim

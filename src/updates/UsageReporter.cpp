#include "updates/UsageReporter.h"

#include "common/SettingsKeys.h"
#include "platform/core/UserDefaults.h"

namespace veltrim {

UsageReporter::UsageReporter()
    : defaults(UserDefaults::standard())
{
    defaults.registerDefaults({{SettingsKeys::sendCrashReports.key(), SettingsKeys::sendCrashReports.defaultValue()}});
}

UsageReporter::~UsageReporter() = default;

// Usage reports are not built yet: nothing is started, sent or marked.
void UsageReporter::start()
{}

void UsageReporter::stop()
{}

} // namespace veltrim

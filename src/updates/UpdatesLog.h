#pragma once

// The logging category of the update checks and usage reports
// ("veltrim.updates"). Debug messages are off unless turned on, e.g.
// QT_LOGGING_RULES="veltrim.updates.debug=true". Failures of automatic checks
// and reports are expected and silent for the user; they are logged at debug
// level.

#include <QLoggingCategory>

namespace veltrim {
Q_DECLARE_LOGGING_CATEGORY(lcUpdates)
} // namespace veltrim

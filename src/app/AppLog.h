#pragma once

// The logging category of the application shell ("veltrim.app"). Debug messages are off
// unless turned on, e.g. QT_LOGGING_RULES="veltrim.app.debug=true".

#include <QLoggingCategory>

namespace veltrim {
Q_DECLARE_LOGGING_CATEGORY(lcApp)
} // namespace veltrim

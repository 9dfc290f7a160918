#pragma once

// The logging category of the screen capture ("veltrim.capture"). Debug messages are off
// unless turned on, e.g. QT_LOGGING_RULES="veltrim.capture.debug=true".

#include <QLoggingCategory>

namespace veltrim {
Q_DECLARE_LOGGING_CATEGORY(lcCapture)
} // namespace veltrim

/*
 * Defines the application shell's logging category, showing info messages and above.
 */
#include "app/AppLog.h"

namespace veltrim {
Q_LOGGING_CATEGORY(lcApp, "veltrim.app", QtInfoMsg)
} // namespace veltrim

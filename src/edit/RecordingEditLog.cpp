/*
 * Defines the edit model's logging category, with info messages and above on by default.
 */
#include "edit/RecordingEditLog.h"

namespace veltrim {
Q_LOGGING_CATEGORY(lcEdit, "veltrim.edit", QtInfoMsg)
} // namespace veltrim

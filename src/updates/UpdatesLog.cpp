/*
 * Defines the updates log category; messages from info level upward show by default.
 */
#include "updates/UpdatesLog.h"

namespace veltrim {
Q_LOGGING_CATEGORY(lcUpdates, "veltrim.updates", QtInfoMsg)
} // namespace veltrim

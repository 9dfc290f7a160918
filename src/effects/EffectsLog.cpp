/*
 * Defines the effects logging category, reporting info messages and above by default.
 */
#include "effects/EffectsLog.h"

namespace veltrim {
Q_LOGGING_CATEGORY(lcEffects, "veltrim.effects", QtInfoMsg)
} // namespace veltrim

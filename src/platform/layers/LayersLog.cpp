/*
 * Defines the layers' logging category, on from info messages upward.
 */
#include "platform/layers/LayersLog.h"

namespace veltrim {
Q_LOGGING_CATEGORY(lcLayers, "veltrim.layers", QtInfoMsg)
} // namespace veltrim

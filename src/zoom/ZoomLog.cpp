/*
 * Defines the zoom's logging category, with info as its lowest enabled level by default.
 */
#include "zoom/ZoomLog.h"

namespace veltrim {
Q_LOGGING_CATEGORY(lcZoom, "veltrim.zoom", QtInfoMsg)
} // namespace veltrim

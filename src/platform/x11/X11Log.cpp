/*
 * Defines the X11 category; info and above log by default.
 */
#include "platform/x11/X11Log.h"

namespace veltrim {
Q_LOGGING_CATEGORY(lcX11, "veltrim.x11", QtInfoMsg)
} // namespace veltrim

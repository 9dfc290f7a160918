/*
 * Defines the capture's logging category; info messages and above are on by default.
 */
#include "platform/capture/CaptureLog.h"

namespace veltrim {
Q_LOGGING_CATEGORY(lcCapture, "veltrim.capture", QtInfoMsg)
} // namespace veltrim

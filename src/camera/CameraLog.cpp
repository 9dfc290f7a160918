/*
 * Defines the camera's logging category, enabling Info messages and above by default.
 */
#include "camera/CameraLog.h"

namespace veltrim {
Q_LOGGING_CATEGORY(lcCamera, "veltrim.camera", QtInfoMsg)
} // namespace veltrim

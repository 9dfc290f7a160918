#pragma once

// The logging category of the camera (capture, devices, segmentation, the
// sheet) ("veltrim.camera"). Debug messages are off unless turned on, e.g.
// QT_LOGGING_RULES="veltrim.camera.debug=true".

#include <QLoggingCategory>

namespace veltrim {
Q_DECLARE_LOGGING_CATEGORY(lcCamera)
} // namespace veltrim

#pragma once

// The logging category of the screen zoom ("veltrim.zoom"). Debug messages are off
// unless turned on, e.g. QT_LOGGING_RULES="veltrim.zoom.debug=true".

#include <QLoggingCategory>

namespace veltrim {
Q_DECLARE_LOGGING_CATEGORY(lcZoom)
} // namespace veltrim

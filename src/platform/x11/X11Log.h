#pragma once

// The logging category of the X11 layer ("veltrim.x11"). Debug messages are off
// unless turned on, e.g. QT_LOGGING_RULES="veltrim.x11.debug=true".

#include <QLoggingCategory>

namespace veltrim {
Q_DECLARE_LOGGING_CATEGORY(lcX11)
} // namespace veltrim

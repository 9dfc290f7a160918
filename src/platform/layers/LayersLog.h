#pragma once

// The logging category of the layer trees and their painting ("veltrim.layers"). Debug messages are off
// unless turned on, e.g. QT_LOGGING_RULES="veltrim.layers.debug=true".

#include <QLoggingCategory>

namespace veltrim {
Q_DECLARE_LOGGING_CATEGORY(lcLayers)
} // namespace veltrim

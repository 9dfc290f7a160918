#pragma once

// The logging category of the pointer and click effects ("veltrim.effects"). Debug messages are off
// unless turned on, e.g. QT_LOGGING_RULES="veltrim.effects.debug=true".

#include <QLoggingCategory>

namespace veltrim {
Q_DECLARE_LOGGING_CATEGORY(lcEffects)
} // namespace veltrim

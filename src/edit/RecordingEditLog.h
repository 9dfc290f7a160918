#pragma once

// The logging category of the edit model (media loading, composition and
// export) ("veltrim.edit"). Debug messages are off unless turned on, e.g.
// QT_LOGGING_RULES="veltrim.edit.debug=true".

#include <QLoggingCategory>

namespace veltrim {
Q_DECLARE_LOGGING_CATEGORY(lcEdit)
} // namespace veltrim

#pragma once

// The logging category of the recorder ("veltrim.recording"). Debug messages
// are off unless turned on, e.g.
// QT_LOGGING_RULES="veltrim.recording.debug=true".

#include <QLoggingCategory>

namespace veltrim {
Q_DECLARE_LOGGING_CATEGORY(lcRecording)
} // namespace veltrim

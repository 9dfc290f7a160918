/*
 * Defines the recorder's logging category, which shows info messages and above by default.
 */
#include "recording/RecordingLog.h"

namespace veltrim {
Q_LOGGING_CATEGORY(lcRecording, "veltrim.recording", QtInfoMsg)
} // namespace veltrim

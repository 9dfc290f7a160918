#include "recording/RecordingLog.h"

// Debug messages (expected, handled failures) only when asked for:
// QT_LOGGING_RULES="veltrim.recording.debug=true".
Q_LOGGING_CATEGORY(lcRecording, "veltrim.recording", QtInfoMsg)

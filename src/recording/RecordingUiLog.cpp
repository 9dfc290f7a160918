/*
 * Defines the logging category that the header declares.
 */
#include "recording/RecordingUiLog.h"

// Messages below info level stay off unless a logging rule enables them.
Q_LOGGING_CATEGORY(lcRecordingUi, "veltrim.recording", QtInfoMsg)

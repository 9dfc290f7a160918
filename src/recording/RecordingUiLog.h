#pragma once

#include <QLoggingCategory>

// The log of the recording's user side (Record page pieces, pickers,
// indicator, hot key, microphone test), under the recorder's category name
// "veltrim.recording", so one rule turns both on.
Q_DECLARE_LOGGING_CATEGORY(lcRecordingUi)

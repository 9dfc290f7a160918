#pragma once

#include <QLoggingCategory>

// The recorder's log, "veltrim.recording".
Q_DECLARE_LOGGING_CATEGORY(lcRecording)

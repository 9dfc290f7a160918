#pragma once

// The logging category of the recording editor (playback back end messages,
// handled failures of opening, saving and exporting) ("veltrim.editor"). Debug
// messages are off unless turned on, e.g.
// QT_LOGGING_RULES="veltrim.editor.debug=true".

#include <QLoggingCategory>

namespace veltrim {
Q_DECLARE_LOGGING_CATEGORY(lcEditor)
} // namespace veltrim

/*
 * Defines lcEditor; by default info and above are logged.
 */
#include "editor/EditorLog.h"

namespace veltrim {
Q_LOGGING_CATEGORY(lcEditor, "veltrim.editor", QtInfoMsg)
} // namespace veltrim

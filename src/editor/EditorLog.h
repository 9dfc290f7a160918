#pragma once

#include <QLoggingCategory>

// The recording editor's log: playback back end messages, handled failures
// of opening, saving and exporting. Turn it on with
// QT_LOGGING_RULES="veltrim.editor.debug=true".
Q_DECLARE_LOGGING_CATEGORY(lcEditor)

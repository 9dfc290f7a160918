#pragma once

#include <QLoggingCategory>

// The update checks' and usage reports' log ("veltrim.updates"). Failures of
// automatic checks and reports are expected and silent for the user; they are
// logged at debug level, which is off unless QT_LOGGING_RULES turns it on.
Q_DECLARE_LOGGING_CATEGORY(lcUpdates)

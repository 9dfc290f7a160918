#include "updates/UpdatesLog.h"

Q_LOGGING_CATEGORY(lcUpdates, "veltrim.updates", QtInfoMsg)

#pragma once

// The screen capture's logging category: veltrim.capture.
//
//   qCDebug(lcCapture) << "frame read refused";

#include <QLoggingCategory>

namespace veltrim {
Q_DECLARE_LOGGING_CATEGORY(lcCapture)
}

#pragma once

// The capture's own failures: domain "VeltrimCapture" and these codes. The
// messages explain the failure to a developer reading the log; callers show
// the user their own words ("Could not start screen zoom.").

#include "platform/core/Result.h"

namespace veltrim::capture {

enum class CaptureErrorCode {
    emptyArea = 1,        // the scene covers no pixel
    missingExtension = 2, // Composite, Render, Damage or XFixes is missing
    noSharedMemory = 3,   // MIT-SHM is missing or refused our segment
    frameRefused = 4,     // the server refused to copy a drawable
};

inline Error captureError(CaptureErrorCode code, const QString &message)
{
    return Error{QStringLiteral("VeltrimCapture"), int(code), message};
}

} // namespace veltrim::capture

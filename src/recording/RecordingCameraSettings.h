#pragma once

// The camera inset of a recording as the user set it up: the camera, the
// inset's place and size as fractions of the picture (y up), the background
// blur and the shape's stored name. The stored form, the shapes and the
// inset geometry belong to the camera (camera/RecordingCameraSettings.h);
// the recorder reads only `deviceID` and `blurBackground` and hands the
// whole record to the video writer of each segment.
//
// Where the camera's header is not in the tree, the same fields stand in for
// it here, so that the recorder builds on its own.

#if __has_include("camera/RecordingCameraSettings.h")
#include "camera/RecordingCameraSettings.h"
#else

#include <QString>

#include <optional>

namespace veltrim {

struct RecordingCameraSettings {
    std::optional<QString> deviceID; // none: the default camera
    double x = 0.97;
    double y = 0.03;
    double size = 0.25;
    bool blurBackground = false;
    std::optional<QString> savedShape;

    bool operator==(const RecordingCameraSettings &) const = default;
};

} // namespace veltrim

#endif

#pragma once

#include <QImage>

#include <memory>

namespace veltrim {

// One complete screen picture on its way from the capture source to the
// video writer: already at the recording's output size (even width and
// height), pointer drawn in, QImage::Format_RGB32 or
// Format_ARGB32_Premultiplied. `time` is the moment it was captured, in
// system-uptime seconds (CLOCK_MONOTONIC, the clock of platform/core/Clock.h).
// Shared, never copied on the way to the encoder.
struct ScreenFrame {
    std::shared_ptr<const QImage> image;
    double time = 0;
};

} // namespace veltrim

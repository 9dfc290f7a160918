#pragma once

// One complete screen picture on its way from the capture to the video
// writer.
//
//   void append(const ScreenFrame &frame);   // e.g. the writer's entry
//   append(ScreenFrame{std::make_shared<const QImage>(picture), Clock::systemUptime()});
//
// The picture is already at the recording's output size (even width and
// height) with the pointer drawn in, QImage::Format_RGB32 or
// Format_ARGB32_Premultiplied. It is shared, never copied on the way to the
// encoder: nobody changes it once it is a frame. `time` is the moment it was
// taken, in system-uptime seconds (CLOCK_MONOTONIC, platform/core/Clock.h).

#include <QImage>

#include <memory>

namespace veltrim {

struct ScreenFrame {
    std::shared_ptr<const QImage> image;
    double time = 0;
};

} // namespace veltrim

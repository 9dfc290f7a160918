#pragma once

// One complete screen picture on its way from the capture to the video
// writer.
//
//   ScreenFrame frame{std::make_shared<const QImage>(std::move(picture)), tickTime};
//   writer->appendScreenFrame(frame);     // shared, never copied on the way
//
// The picture is already at the recording's output size (even width and
// height), with the pointer drawn in, in QImage::Format_RGB32 or
// Format_ARGB32_Premultiplied (both are B, G, R, A bytes in memory, which the
// encoder's colour conversion reads directly). `time` is system-uptime
// seconds (CLOCK_MONOTONIC, the clock of platform/core/Clock.h): the time of
// the capture's tick the picture stands for (it was taken within half a
// frame of it), which places the frame in the file. A picture that did not
// change from one tick to the next is the same image: the writer repeats
// it without encoding it again.

#include <QImage>

#include <memory>

namespace veltrim {

struct ScreenFrame {
    std::shared_ptr<const QImage> image;
    double time = 0;
};

} // namespace veltrim

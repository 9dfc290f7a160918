#pragma once

// The decisions of the V4L2 camera backend that need no device, so that
// they are tested without one: which /dev/video nodes are cameras, what a
// camera's stable id is, which pixel format to ask for, and which text an
// error at opening shows.

#include "platform/core/Result.h"

#include <QList>
#include <QMap>
#include <QString>

#include <cstdint>
#include <optional>

namespace veltrim::v4l2 {

// What VIDIOC_QUERYCAP answers, reduced to what the rules read.
struct Capabilities {
    std::uint32_t capabilities = 0; // of the whole physical device
    std::uint32_t deviceCaps = 0;   // of this node (when V4L2_CAP_DEVICE_CAPS is set)
    QString card;                   // the device's name
    QString busInfo;                // "usb-0000:00:14.0-1", "platform:…"
};

// A node is a camera when it captures single-planar video and streams.
// Metadata nodes (the second node of a UVC camera) and output-only or
// memory-to-memory devices are left out; the node's own capabilities count,
// not the device's.
bool isCaptureNode(const Capabilities &caps);

// The camera's stable id: the name of its link in /dev/v4l/by-id (made by
// udev from vendor, product and serial number) when one points at the node,
// else "v4l2:" + bus info + ":" + card name. `byIdLinks` maps link names to
// the canonical paths they point at.
QString stableID(const QString &nodePath, const QMap<QString, QString> &byIdLinks, const Capabilities &caps);

// The pixel format to ask for among those the device offers: YUYV (no
// decoding needed) before Motion-JPEG; none when it offers neither.
std::optional<std::uint32_t> chooseFormat(const QList<std::uint32_t> &offered);

// The number of a /dev/videoN node (for ordering), or -1.
int nodeNumber(const QString &path);

// The error shown for an errno from opening or setting up a camera.
Error openError(int error);

} // namespace veltrim::v4l2

/*
 * Pure functions over values read from a device or the file system, so each decision is checked
 * without a camera; the backend calls them while listing nodes, ordering them, choosing a format
 * and turning a failed call's errno into the error the user sees.
 */
#include "camera/V4l2Rules.h"

#include "camera/CameraTexts.h"
#include "camera/RecordingCamera.h"

#include <QRegularExpression>

#include <linux/videodev2.h>

#include <cerrno>

namespace veltrim::v4l2 {

bool isCaptureNode(const Capabilities &caps)
{
    // With V4L2_CAP_DEVICE_CAPS set, deviceCaps speaks for this node alone, so a metadata node of
    // a capturing device is not counted.
    const std::uint32_t node = (caps.capabilities & V4L2_CAP_DEVICE_CAPS) ? caps.deviceCaps : caps.capabilities;
    return (node & V4L2_CAP_VIDEO_CAPTURE) && (node & V4L2_CAP_STREAMING);
}

QString stableID(const QString &nodePath, const QMap<QString, QString> &byIdLinks, const Capabilities &caps)
{
    // Sorted by link name, so the choice is the same every time.
    for (auto it = byIdLinks.cbegin(); it != byIdLinks.cend(); ++it) {
        if (it.value() == nodePath)
            return it.key();
    }
    return QStringLiteral("v4l2:%1:%2").arg(caps.busInfo, caps.card);
}

std::optional<std::uint32_t> chooseFormat(const QList<std::uint32_t> &offered)
{
    // The order of this list is the preference: a device offering both gets YUYV.
    for (std::uint32_t wanted : {std::uint32_t(V4L2_PIX_FMT_YUYV), std::uint32_t(V4L2_PIX_FMT_MJPEG)}) {
        if (offered.contains(wanted))
            return wanted;
    }
    return std::nullopt;
}

int nodeNumber(const QString &path)
{
    static const QRegularExpression pattern(QStringLiteral("^/dev/video(\\d+)$"));
    const auto match = pattern.match(path);
    // /dev/video12 gives 12; a path with anything after the digits, or no digits, gives -1.
    return match.hasMatch() ? match.captured(1).toInt() : -1;
}

Error openError(int error)
{
    // Permission, busy and gone each have their own text; any other errno gets the generic
    // could-not-start text.
    switch (error) {
    case EACCES:
    case EPERM:
        return RecordingCamera::cameraError(CameraTexts::notAllowed());
    case EBUSY:
        return RecordingCamera::cameraError(CameraTexts::busy());
    case ENOENT:
    case ENODEV:
    case ENXIO:
        return RecordingCamera::cameraError(CameraTexts::unavailable());
    default:
        return RecordingCamera::cameraError(CameraTexts::couldNotStart());
    }
}

} // namespace veltrim::v4l2

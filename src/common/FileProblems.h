#pragma once

// The words for a file operation the system refused, as the user sees them:
// naming the user's own file rather than one the program works on
// internally, and for a full disk the folder that has no room left.
//
//   “demo-edited.mp4”: Permission denied
//   “demo-edited.mp4”: There is no space left in “/home/ann/Videos”.
//   There is no space left in “/home/ann/.cache/Veltrim/Segments”.

#include <QString>

namespace veltrim::FileProblems {

// Whether a failure is the system's "no space left on device" or "disk quota
// exceeded": a system error (domain "POSIX", the errno), FFmpeg's (domain
// "FFmpeg", the negated errno), or an error of our own that passes on the
// system's words for it (the video writer's, which keeps only the text).
bool isFullDisk(const QString &domain, int code, const QString &message = {});

// "There is no space left in “<folder>”.", looked up.
QString fullDiskText(const QString &folder);

// The system's words for errno `error` (for a full disk, fullDiskText of
// `folder`), with “userFile”: in front when a file is named.
QString describe(int error, const QString &userFile, const QString &folder);

} // namespace veltrim::FileProblems

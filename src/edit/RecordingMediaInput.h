#pragma once

// The one way recordings are opened as media. A recording's path may come
// from a project file anyone can hand over, so it is opened only as a plain
// local regular file and only with the MP4/QuickTime demuxer: a playlist or
// any other format that could pull further files or network addresses into
// an export is refused.

#include "edit/RecordingEdit.h"
#include "platform/media/FFmpeg.h"

#include <QString>

namespace veltrim {

using MediaInput = media::InputContext;

// Opens `path` for demuxing. Throws EditError "This file is not a movie that
// Veltrim can open." when the path is not absolute or not a regular file,
// and an EditError with FFmpeg's description when the demuxer refuses it.
// Stream information is not read yet (avformat_find_stream_info is the
// caller's). `interrupt`, when given, is polled during blocking I/O and ends
// it (FFmpeg's interrupt callback) when it returns non-zero.
MediaInput openRecordingMedia(const QString &path, const AVIOInterruptCB *interrupt = nullptr);

} // namespace veltrim

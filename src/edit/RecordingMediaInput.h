#pragma once

// The one way recordings are opened as media. A recording's path may come
// from a project file anyone can hand over, so it is opened only as a plain
// local regular file and only with the MP4/QuickTime demuxer: a playlist or
// any other format that could pull further files or network addresses into
// an export is refused.

#include "edit/RecordingEdit.h"

#include <QString>

#include <memory>

struct AVFormatContext;

namespace veltrim {

struct AVFormatContextCloser {
    void operator()(AVFormatContext *context) const;
};
using MediaInput = std::unique_ptr<AVFormatContext, AVFormatContextCloser>;

// Opens `path` for demuxing. Throws EditError "This file is not a movie that
// Veltrim can open." when the path is not absolute or not a regular file,
// and an EditError with FFmpeg's description when the demuxer refuses it.
// Stream information is not read yet (avformat_find_stream_info is the
// caller's).
MediaInput openRecordingMedia(const QString &path);

} // namespace veltrim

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

// A recording that could not be opened as a movie at all: no regular file
// there, a file the system would not let us read, or one the demuxer
// refuses. Apart from the other failures of loading so that a project can
// say its linked video could not be opened.
class RecordingOpenError : public EditError
{
public:
    explicit RecordingOpenError(const EditError &reason)
        : EditError(reason)
    {}
};

// Opens `path` for demuxing. Throws RecordingOpenError: "This file is not a
// movie that Veltrim can open." when the path is not absolute or not a
// regular file, or when the demuxer refuses it (FFmpeg's own description
// goes to the log), and the system's description with the file's name for
// a system error (permission denied, an I/O error). Stream information is
// not read yet (readStreamInfo). `interrupt`, when given, is polled during
// blocking I/O and ends it (FFmpeg's interrupt callback) when it returns
// non-zero (the caller then knows the failure for its own stop).
MediaInput openRecordingMedia(const QString &path, const AVIOInterruptCB *interrupt = nullptr);

// Reads the stream information of an opened recording
// (avformat_find_stream_info); its failures are reported as
// openRecordingMedia reports them.
void readStreamInfo(MediaInput &input, const QString &path);

// The frame rate of a video stream as the export writes the stream: its
// average rate, 30 fps when it tells none (or more than 1000 fps).
AVRational videoFrameRate(const AVStream *stream);

// The failure of opening `path` for FFmpeg's error code `error`, as
// openRecordingMedia reports it.
RecordingOpenError recordingOpenError(int error, const QString &path);

} // namespace veltrim

/*
 * Builds the media exception from an Error and keeps a UTF-8 copy of its message, so what() can
 * return a pointer that lives as long as the exception. Each factory fixes the domain and code for
 * one source of failure.
 */
#include "recording/RecordingMediaError.h"

#include "platform/media/FFmpeg.h"

namespace veltrim {

// m_utf8 is built from m_error, which is declared first in the class and so is initialised first.
RecordingMediaError::RecordingMediaError(Error error)
    : m_error(std::move(error))
    , m_utf8(m_error.message.toUtf8())
{}

RecordingMediaError RecordingMediaError::video(int code, const QString &text)
{
    return RecordingMediaError(Error{QStringLiteral("VeltrimVideo"), code, text});
}

RecordingMediaError RecordingMediaError::recording(const QString &text)
{
    return RecordingMediaError(Error{QStringLiteral("VeltrimRecording"), 1, text});
}

RecordingMediaError RecordingMediaError::microphone(const QString &text)
{
    return RecordingMediaError(Error{QStringLiteral("VeltrimMicrophone"), 1, text});
}

RecordingMediaError RecordingMediaError::system(int error, const QString &path)
{
    return RecordingMediaError(Error::system(error, path));
}

RecordingMediaError RecordingMediaError::ffmpeg(const media::Failure &failure)
{
    return RecordingMediaError(Error{QStringLiteral("FFmpeg"), failure.code(), failure.text()});
}

} // namespace veltrim

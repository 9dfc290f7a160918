#pragma once

// The media code's exception: an Error (domain, code, user-facing text)
// thrown from deep inside encoding, muxing and joining, and caught where the
// work was started, which hands the Error on through a Result or a failure
// callback.
//
//   try {
//       encodeOneFrame();
//   } catch (const RecordingMediaError &failure) {
//       report(failure.error());
//   }

#include "platform/core/Result.h"

#include <QByteArray>

#include <exception>

namespace veltrim {

namespace media {
class Failure;
}

class RecordingMediaError : public std::exception
{
public:
    explicit RecordingMediaError(Error error);
    const Error &error() const { return m_error; }
    const char *what() const noexcept override { return m_utf8.constData(); }

    // The video writer's errors: domain "VeltrimVideo" with the given code.
    static RecordingMediaError video(int code, const QString &text);
    // The recorder's own errors: domain "VeltrimRecording", code 1, the text
    // used as it stands.
    static RecordingMediaError recording(const QString &text);
    // Microphone errors: domain "VeltrimMicrophone", code 1; the caller
    // passes the looked-up text.
    static RecordingMediaError microphone(const QString &text);
    // errno `error` while working on `path`, with the system's description.
    static RecordingMediaError system(int error, const QString &path = {});
    // A failed FFmpeg call, with FFmpeg's description.
    static RecordingMediaError ffmpeg(const media::Failure &failure);

private:
    Error m_error;
    QByteArray m_utf8;
};

} // namespace veltrim

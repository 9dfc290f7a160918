#pragma once

// Inside the export's render: encodes the edited copy's frames and sound and
// writes them into a new MP4 file.

#include "edit/RecordingEditFramePainter.h"
#include "edit/RecordingEditReaders.h"

#include <QHash>
#include <QSize>
#include <QString>

namespace veltrim {
struct RecordingEditRenderControl;
struct RecordingEditEncoding;
} // namespace veltrim

namespace veltrim::render {

class Writer
{
public:
    // Makes the file at `path` (which must not exist yet) and sets up H.264
    // video of `size` in 1/60000 s timestamps, tagged with `colors`, and,
    // with `audio`, one 48 kHz stereo AAC track. Throws "Could not start
    // saving the video." when an encoder cannot be set up, the system's
    // error when the file cannot be made.
    Writer(const QString &path, QSize size, const RecordingVideoColors &colors, AVRational frameRate, bool audio,
           const RecordingEditEncoding &encoding, const Stop &stop, RecordingEditRenderControl &control);
    ~Writer();

    // One frame at edited time `ticks`, shown for `duration` ticks.
    void video(AVFrame *frame, qint64 ticks, qint64 duration);
    // `count` samples (at most one encoder frame) from output sample `at`.
    void audio(const float *left, const float *right, int count, qint64 at);
    int audioFrameSize() const;
    // Flushes the encoders and finishes the file, with its index moved to
    // the front.
    void finish();

private:
    void drain(AVCodecContext *encoder, AVStream *stream, bool isVideo);
    static int interrupted(void *writer);

    QString m_path;
    const Stop &m_stop;
    RecordingEditRenderControl &m_control;
    media::OutputContext m_output;
    media::CodecContext m_video;
    media::CodecContext m_audio;
    AVStream *m_videoStream = nullptr;
    AVStream *m_audioStream = nullptr;
    media::Packet m_packet;
    media::Frame m_audioFrame;
    // Durations of frames handed to the encoder, by timestamp: H.264
    // packets come out without one.
    QHash<qint64, qint64> m_durations;
    bool m_finishing = false;
    int64_t m_finishFrom = 0;
    int64_t m_finishTo = 1;
};

} // namespace veltrim::render

#pragma once

// Inside the export's render: reading one stream of the recording (each
// reader opens the file on its own, so video and every audio track seek
// independently), and what stops them.

#include "edit/RecordingEdit.h"
#include "edit/RecordingEditFramePainter.h"
#include "edit/RecordingEditMedia.h"
#include "platform/media/FFmpeg.h"

#include <QSize>
#include <QString>

#include <atomic>

namespace veltrim::render {

// What stops the readers and the writer of one render: the caller's
// cancellation, or a failure on another thread of the same render.
struct Stop {
    const std::atomic<bool> *cancelled = nullptr;
    std::atomic<bool> aborted{false};

    bool stopped() const { return aborted.load() || (cancelled && cancelled->load()); }
    // Throws the cancellation error when stopped.
    void check() const;
    // FFmpeg's interrupt callback over a Stop (its opaque pointer).
    static int interrupted(void *stop);
};

// The failure `error` (an AVERROR) while working on `path`: the cancellation
// error when the render was stopped (FFmpeg then fails with AVERROR_EXIT),
// the system's description for an errno, FFmpeg's otherwise, each with the
// file's name in front.
[[noreturn]] void fail(int error, const QString &path, const Stop &stop);

// Ticks of source time of a stream timestamp.
qint64 streamTicks(int64_t timestamp, AVRational timeBase);

// Decodes the recording's video stream into upright 8-bit 4:2:0 frames of
// even size, on `threads` decoding threads.
class VideoReader
{
public:
    VideoReader(const QString &path, int stream, int quarterTurns, int threads, const Stop &stop);

    // The size of the frames that next() returns.
    QSize frameSize() const { return m_size; }
    const RecordingVideoColors &colors() const { return m_colors; }
    AVRational frameRate() const { return m_frameRate; }

    // Positions the reader so that next() returns frames from the key frame
    // at or before `ticks` of source time.
    void seek(qint64 ticks);
    // The next frame in presentation order and its source time in ticks, or
    // nothing when the stream ends. Throws when the file cannot be read or
    // ends before its index says it does.
    media::Frame next(qint64 &ticks);

private:
    bool readPacket();
    media::Frame normalised(media::Frame decoded);

    QString m_path;
    const Stop &m_stop;
    media::InputContext m_input;
    media::CodecContext m_decoder;
    media::Packet m_packet;
    AVStream *m_stream = nullptr;
    int m_turns = 0;
    QSize m_natural;
    QSize m_size;
    RecordingVideoColors m_colors;
    AVRational m_frameRate{0, 1};
    media::ScaleContext m_scaler;
    int64_t m_lastIndexed = AV_NOPTS_VALUE;
    int64_t m_lastRead = AV_NOPTS_VALUE;
    qint64 m_previous = 0;
    bool m_drained = false;
    bool m_flushing = false;
};

// Decodes one audio stream at 48 kHz stereo and hands out the samples that a
// composition track places at output sample positions.
class AudioReader
{
public:
    AudioReader(const QString &path, const RecordingEditComposition::Track &track, const Stop &stop);
    ~AudioReader();

    // Adds this track's samples for the output samples [from, from + count)
    // to left and right (nothing where the track is empty). Calls come with
    // growing `from`.
    void addTo(qint64 from, int count, float *left, float *right);

    // The output sample index of a media time (ticks), rounded to nearest.
    static qint64 sampleAt(qint64 ticks);

private:
    struct Piece {
        qint64 from = 0; // output samples [from, to)
        qint64 to = 0;
        qint64 source = 0; // source sample of `from`
    };
    void position(const Piece &piece);
    // Decodes until the buffer holds the source samples up to `until`, or
    // the stream ends, dropping those before `keepFrom` as they come.
    void fill(qint64 keepFrom, qint64 until);
    bool decodeSome();
    void append(const float *const *planes, int count);
    void resetResampler();

    QString m_path;
    const Stop &m_stop;
    media::InputContext m_input;
    media::CodecContext m_decoder;
    media::ResampleContext m_resampler;
    media::Packet m_packet;
    media::Frame m_frame;
    media::AudioFifo m_fifo;
    AVStream *m_stream = nullptr;
    QList<Piece> m_pieces;
    int m_current = -1; // the piece the reader is positioned for
    qint64 m_first = 0; // source sample of the buffer's first sample
    qint64 m_skip = 0;  // resampled samples still to drop (overlaps)
    bool m_anchored = false;
    bool m_ended = false;
    int64_t m_expected = AV_NOPTS_VALUE; // next input timestamp if contiguous
    int64_t m_lastIndexed = AV_NOPTS_VALUE;
    int64_t m_lastRead = AV_NOPTS_VALUE;
};

} // namespace veltrim::render

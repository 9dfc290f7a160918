#pragma once

// When the frames of a recording's video show, and what one of them
// pictures. The times are read on demand from the file's packets (no
// decoding), a stretch round the asked time at a time, the last stretch kept
// for the next question; a picture is decoded from the key frame before it.
// The editor's player uses them so that a seek lands on a frame, the one the
// export shows at that time, and shows that frame as soon as it is decoded.
//
//   // Off the GUI thread: answering reads the file.
//   RecordingFrameTimes frames(path, media.video.track);
//   std::optional<qint64> shown = frames.frameAt(recordingMediaTime(12.34));
//   RecordingFramePictures pictures(path, media.video.track);
//   QImage picture = pictures.pictureAt(*shown, {960, 540});
//
// Times are ticks of 1/60000 s on the recording's own timeline, as
// RecordingEditMedia has them.

#include "edit/RecordingEditFramePainter.h"
#include "edit/RecordingMediaInput.h"

#include <QImage>
#include <QSize>
#include <QString>

#include <optional>
#include <vector>

struct AVStream;

namespace veltrim {

class RecordingFrameTimes
{
public:
    // Opens the recording at `path` (through openRecordingMedia) for its
    // stream `stream`. Throws EditError when it cannot be opened.
    RecordingFrameTimes(const QString &path, int stream);

    // The start of the frame that shows at `ticks`: the latest frame that
    // starts at or before it, or the first frame when none does. Nothing
    // when the file holds no frame there to read.
    std::optional<qint64> frameAt(qint64 ticks);

private:
    // Reads the frame starts round `ticks` into m_starts.
    void readAround(qint64 ticks);

    MediaInput m_input;
    AVStream *m_stream = nullptr;
    // Frame starts known in order, and the stretch of time [m_from, m_to]
    // in which every frame start is among them.
    std::vector<qint64> m_starts;
    qint64 m_from = 1;
    qint64 m_to = 0;
    bool m_firstRead = false; // m_starts begins with the stream's first frame
};

class RecordingFramePictures
{
public:
    // Opens the recording at `path` for its video stream `stream` and a
    // decoder for it. Throws EditError when either cannot be opened.
    RecordingFramePictures(const QString &path, int stream);

    // The picture of the frame that starts at `frameStart` (ticks, as
    // RecordingFrameTimes answers), as stored (no display rotation), scaled
    // to the largest size of its aspect that fits `fit`. Null when the frame
    // cannot be found or decoded.
    QImage pictureAt(qint64 frameStart, QSize fit);

private:
    QImage converted(const AVFrame *frame, QSize fit);

    MediaInput m_input;
    AVStream *m_stream = nullptr;
    media::CodecContext m_decoder;
    media::Packet m_packet;
    media::Frame m_frame;
    media::ScaleContext m_scaler;
};

} // namespace veltrim

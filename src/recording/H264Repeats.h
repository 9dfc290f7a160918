#pragma once

// Repeats of the picture before in an H.264 stream that libx264 writes,
// made without encoding anything: a P frame whose every macroblock is
// skipped copies its reference picture exactly and takes a few bytes.
//
//   auto repeats = H264Repeats::forStream(codec->extradata, codec->extradata_size);
//   if (!repeats) ... repeat by encoding the picture again ...
//   stream->codecpar extradata = repeats->extradata();   // before the file's header
//   QByteArray picture = repeats->take(packet->data, packet->size);  // each encoded frame, in order
//   QByteArray again = repeats->repeat();                // the picture before once more
//
// A repeat is a reference frame (so that every picture of the stream keeps
// the one reference the encoder knows of), which moves on the frame number
// that every following picture carries: take() renumbers the encoder's
// pictures after repeats, in their slice headers, until the next IDR
// picture starts the count again. What the encoder refers to is then what
// the decoder holds, pixel for pixel: its own last picture, or a repeat of
// it.
//
// Repeats need their own picture parameter set (CAVLC, no weighted
// prediction, no deblocking: a skipped macroblock has nothing to code and
// nothing to filter), which extradata() adds to the encoder's header. They
// work only in streams that number pictures by frame number alone (picture
// order type 2, as libx264 writes without B-frames) and keep one reference
// frame: forStream() answers none for any other stream.
//
// Access units go in and out in Annex B form (start codes), as libx264
// gives them; the file's muxer converts them.

#include <QByteArray>

#include <cstdint>
#include <optional>

namespace veltrim {

class H264Repeats
{
public:
    // The encoder's global header (Annex B sequence and picture parameter
    // sets); none when its stream cannot take repeats.
    static std::optional<H264Repeats> forStream(const uint8_t *extradata, int size);

    // The global header with the repeats' picture parameter set added.
    const QByteArray &extradata() const { return m_extradata; }
    int macroblocks() const { return m_macroblocks; }

    // One access unit of the encoder, the next in the stream: the same, or
    // renumbered after repeats.
    QByteArray take(const uint8_t *data, int size);
    // A repeat of the picture before, the next in the stream.
    QByteArray repeat();

private:
    H264Repeats() = default;

    QByteArray m_extradata;
    int m_log2MaxFrameNum = 4;
    int m_macroblocks = 0;
    bool m_separateColourPlanes = false;
    int m_ppsId = 0;
    // Frame number of the last reference picture written.
    int m_previousReference = 0;
};

} // namespace veltrim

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
// A stream may go on with the first picture of a fresh encoder of the same
// settings (same parameter sets, sameParameterSets()): an IDR picture, which
// starts the count again. Two IDR pictures in a row must differ in their
// idr_pic_id, and a fresh encoder's first one always says 0: take() gives
// an IDR picture that directly follows one with the same number the other
// number (a repeated key frame is the one before, as written).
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

#include <cstddef>
#include <cstdint>
#include <optional>
#include <utility>
#include <vector>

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
    // Whether another encoder's global header holds the very parameter sets
    // of this stream's (its sequence and picture parameter sets, in order),
    // so that its pictures go on in this stream.
    bool sameParameterSets(const uint8_t *extradata, int size) const;

    // One access unit of the encoder, the next in the stream: the same, or
    // renumbered after repeats.
    QByteArray take(const uint8_t *data, int size);
    // A repeat of the picture before, the next in the stream.
    QByteArray repeat();

private:
    // What the slice headers of IDR pictures need of a picture parameter set.
    struct PictureParameters {
        int id = 0;
        bool cabac = false;
        bool deblockingControl = false;
        bool redundantPictureCount = false;
    };

    // Where the idr_pic_id of an IDR slice lies in its payload (bits after
    // the NAL header), its value, and where the slice header ends.
    struct IdrSlice {
        size_t idAt = 0;
        size_t idEnd = 0;
        uint32_t id = 0;
        size_t end = 0;
        bool cabac = false;
    };

    H264Repeats() = default;
    std::optional<IdrSlice> readIdrSlice(const std::vector<uint8_t> &rbsp) const;
    // The IDR access unit with every slice's idr_pic_id set to `id`; empty
    // when a slice cannot be read.
    QByteArray renumberedIdr(const std::vector<std::pair<const uint8_t *, int>> &units, uint32_t id) const;

    QByteArray m_extradata;
    QByteArray m_parameterSets; // the encoder's own, as in its header
    std::vector<PictureParameters> m_pictureParameters;
    int m_log2MaxFrameNum = 4;
    int m_macroblocks = 0;
    bool m_separateColourPlanes = false;
    int m_ppsId = 0;
    // Frame number of the last reference picture written.
    int m_previousReference = 0;
    // The idr_pic_id of the access unit written last, when it was an IDR
    // picture; −1 otherwise.
    int m_previousIdr = -1;
};

} // namespace veltrim

// Which H.264 streams take skipped repeats: the writer's own (libx264 with
// one reference frame, no B-frames), and none whose pictures a repeat would
// shift (B-frames order pictures by a count of their own; more reference
// frames would let a repeat push a real one out).
#include "MediaTestSupport.h"

#include "recording/H264Repeats.h"

using namespace veltrim;
using namespace veltrim::test;

namespace {

// An encoder of the writer's kind at `width` × 48 (`params` for x264).
media::CodecContext encoder(int width, const char *params, int bFrames = 0)
{
    const AVCodec *codec = avcodec_find_encoder_by_name("libx264");
    media::CodecContext c(avcodec_alloc_context3(codec));
    c->width = width;
    c->height = 48;
    c->pix_fmt = AV_PIX_FMT_YUV420P;
    c->time_base = AVRational{1, 30};
    c->max_b_frames = bFrames;
    c->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;
    AVDictionary *options = nullptr;
    av_dict_set(&options, "preset", "veryfast", 0);
    av_dict_set(&options, "x264-params", params, 0);
    const int opened = avcodec_open2(c.get(), codec, &options);
    av_dict_free(&options);
    return opened < 0 ? nullptr : std::move(c);
}

// An encoder's global header.
QByteArray headerOf(const media::CodecContext &c)
{
    return c ? QByteArray(reinterpret_cast<const char *>(c->extradata), c->extradata_size) : QByteArray();
}

int parameterSets(const QByteArray &header)
{
    return int(header.count(QByteArray("\0\0\1\x68", 4)));
}

} // namespace

TEST(H264Repeats, TakesOnlyStreamsWhosePicturesARepeatKeepsInPlace)
{
    struct Case {
        const char *name;
        int bFrames;
        const char *params;
        bool repeats;
    };
    for (const Case &c : {
             Case{"the writer's settings", 0, "ref=1", true},
             Case{"B-frames", 2, "ref=1", false},
             Case{"three reference frames", 0, "ref=3", false},
         }) {
        SCOPED_TRACE(c.name);
        const QByteArray header = headerOf(encoder(64, c.params, c.bFrames));
        ASSERT_FALSE(header.isEmpty());
        auto repeats =
            H264Repeats::forStream(reinterpret_cast<const uint8_t *>(header.constData()), int(header.size()));
        EXPECT_EQ(repeats.has_value(), c.repeats);
        if (repeats) {
            // 4 × 3 macroblocks; the header gains the repeats' own picture
            // parameter set.
            EXPECT_EQ(repeats->macroblocks(), 12);
            EXPECT_TRUE(repeats->extradata().startsWith(header));
            EXPECT_EQ(parameterSets(repeats->extradata()), parameterSets(header) + 1);
            // A repeat is a few bytes.
            EXPECT_LT(repeats->repeat().size(), 16);
        }
    }
    EXPECT_FALSE(H264Repeats::forStream(nullptr, 0));
}

namespace {

// The one packet of a picture with detail (its brightness `shade`) as the
// encoder's whole stream: an IDR picture.
QByteArray onePicture(AVCodecContext *c, int shade)
{
    media::Frame frame(av_frame_alloc());
    frame->format = AV_PIX_FMT_YUV420P;
    frame->width = c->width;
    frame->height = c->height;
    av_frame_get_buffer(frame.get(), 0);
    for (int plane = 0; plane < 3; ++plane) {
        const int w = plane ? c->width / 2 : c->width, h = plane ? c->height / 2 : c->height;
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x)
                frame->data[plane][y * frame->linesize[plane] + x] = uint8_t(plane ? 128 + (x ^ y) % 16 : shade + (x * y) % 64);
    }
    frame->pts = 0;
    avcodec_send_frame(c, frame.get());
    avcodec_send_frame(c, nullptr);
    media::Packet packet(av_packet_alloc());
    QByteArray out;
    while (avcodec_receive_packet(c, packet.get()) >= 0) {
        out = QByteArray(reinterpret_cast<const char *>(packet->data), packet->size);
        av_packet_unref(packet.get());
    }
    return out;
}

// The decoded pictures (their three planes, row after row) of Annex B
// access units after a global header; a picture with any fault in it is
// left out, not concealed.
std::vector<QByteArray> decoded(const QByteArray &header, const std::vector<QByteArray> &units)
{
    const AVCodec *codec = avcodec_find_decoder(AV_CODEC_ID_H264);
    media::CodecContext d(avcodec_alloc_context3(codec));
    d->extradata = static_cast<uint8_t *>(av_mallocz(size_t(header.size()) + AV_INPUT_BUFFER_PADDING_SIZE));
    std::memcpy(d->extradata, header.constData(), size_t(header.size()));
    d->extradata_size = int(header.size());
    d->err_recognition = AV_EF_EXPLODE | AV_EF_BITSTREAM | AV_EF_BUFFER;
    avcodec_open2(d.get(), codec, nullptr);
    media::Packet packet(av_packet_alloc());
    media::Frame frame(av_frame_alloc());
    std::vector<QByteArray> pictures;
    const auto receive = [&] {
        while (avcodec_receive_frame(d.get(), frame.get()) >= 0) {
            QByteArray picture;
            for (int plane = 0; plane < 3; ++plane)
                for (int y = 0; y < (plane ? frame->height / 2 : frame->height); ++y)
                    picture.append(reinterpret_cast<const char *>(frame->data[plane] + y * frame->linesize[plane]),
                                   plane ? frame->width / 2 : frame->width);
            pictures.push_back(picture);
        }
    };
    for (const QByteArray &unit : units) {
        av_new_packet(packet.get(), int(unit.size()));
        std::memcpy(packet->data, unit.constData(), size_t(unit.size()));
        avcodec_send_packet(d.get(), packet.get());
        av_packet_unref(packet.get());
        receive();
    }
    avcodec_send_packet(d.get(), nullptr);
    receive();
    return pictures;
}

} // namespace

// A stream goes on with a fresh encoder of the same settings: its parameter
// sets are the stream's own, and its first picture, an IDR picture numbered
// 0 as every encoder's first, gets the other number where it follows an IDR
// picture numbered 0, and still decodes to the very same picture, in either
// entropy coding.
TEST(H264Repeats, AFreshEncodersFirstPictureGoesOnInTheStream)
{
    for (const char *params : {"ref=1", "ref=1:cabac=0"}) {
        SCOPED_TRACE(params);
        media::CodecContext first = encoder(64, params), fresh = encoder(64, params);
        ASSERT_TRUE(first && fresh);
        const QByteArray header = headerOf(first);
        auto repeats =
            H264Repeats::forStream(reinterpret_cast<const uint8_t *>(header.constData()), int(header.size()));
        ASSERT_TRUE(repeats);
        const QByteArray other = headerOf(fresh);
        EXPECT_TRUE(repeats->sameParameterSets(reinterpret_cast<const uint8_t *>(other.constData()), other.size()));
        for (const media::CodecContext &different : {encoder(96, params), encoder(64, "ref=1:cabac=0:8x8dct=0")}) {
            const QByteArray theirs = headerOf(different);
            EXPECT_FALSE(
                repeats->sameParameterSets(reinterpret_cast<const uint8_t *>(theirs.constData()), theirs.size()));
        }

        const QByteArray a = onePicture(first.get(), 40), b = onePicture(fresh.get(), 90);
        const auto take = [&](const QByteArray &unit) {
            return repeats->take(reinterpret_cast<const uint8_t *>(unit.constData()), int(unit.size()));
        };
        // The first encoder's key frame, the fresh encoder's first picture
        // right after it, then the first key frame repeated as written.
        const std::vector<QByteArray> stream{take(a), take(b), take(a)};
        AVCodecParameters *parameters = avcodec_parameters_alloc();
        avcodec_parameters_from_context(parameters, first.get());
        EXPECT_EQ(idrPictureIds(parameters, {a, b}), (std::vector<int>{0, 0}));
        EXPECT_EQ(idrPictureIds(parameters, stream), (std::vector<int>{0, 1, 0}));
        avcodec_parameters_free(&parameters);

        const std::vector<QByteArray> pictures = decoded(repeats->extradata(), stream);
        ASSERT_EQ(pictures.size(), 3u);
        const QByteArray pictureA = decoded(header, {a}).at(0), pictureB = decoded(header, {b}).at(0);
        EXPECT_TRUE(pictureA != pictureB);
        EXPECT_TRUE(pictures[0] == pictureA);
        EXPECT_TRUE(pictures[1] == pictureB);
        EXPECT_TRUE(pictures[2] == pictureA);
    }
}

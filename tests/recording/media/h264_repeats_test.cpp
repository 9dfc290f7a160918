// Which H.264 streams take skipped repeats: the writer's own (libx264 with
// one reference frame, no B-frames), and none whose pictures a repeat would
// shift (B-frames order pictures by a count of their own; more reference
// frames would let a repeat push a real one out).
#include "MediaTestSupport.h"

#include "recording/H264Repeats.h"

using namespace veltrim;

namespace {

// The global header libx264 writes with these settings.
QByteArray headerOf(int bFrames, const char *x264Params)
{
    const AVCodec *codec = avcodec_find_encoder_by_name("libx264");
    media::CodecContext c(avcodec_alloc_context3(codec));
    c->width = 64;
    c->height = 48;
    c->pix_fmt = AV_PIX_FMT_YUV420P;
    c->time_base = AVRational{1, 30};
    c->max_b_frames = bFrames;
    c->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;
    AVDictionary *options = nullptr;
    av_dict_set(&options, "preset", "veryfast", 0);
    av_dict_set(&options, "x264-params", x264Params, 0);
    const int opened = avcodec_open2(c.get(), codec, &options);
    av_dict_free(&options);
    if (opened < 0)
        return {};
    return QByteArray(reinterpret_cast<const char *>(c->extradata), c->extradata_size);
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
        const QByteArray header = headerOf(c.bFrames, c.params);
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

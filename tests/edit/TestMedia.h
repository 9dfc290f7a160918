/*
 * Makes small MP4 files with FFmpeg's libraries for the edit tests and reads exported files back
 * into pictures, times and mixed sound. writeMovie sets up one video encoder and one AAC encoder
 * per TestSound, writes the header, then encodes every picture before any sound; all packets go
 * through av_interleaved_write_frame, which puts them in time order. scaleDeclaredLength rewrites
 * duration fields of chosen boxes in place, so a file's declared length can disagree with its
 * samples, and declaredLengthCases pairs such damage with the movies it applies to. readMovie
 * decodes the best video and audio streams into a ReadMovie, and clickTimes finds the clicks in
 * its sound. Failing FFmpeg calls passed to check() become std::runtime_error.
 */
#pragma once

// Small movies made by the tests themselves with FFmpeg's libraries, and
// reading an exported movie back: frames whose picture encodes their index
// (eight black or white bars, the bits of the index), sound of a quiet tone
// with loud clicks at known times.

#include "platform/media/FFmpeg.h"
#include "platform/media/FfmpegLog.h"

extern "C" {
#include <libavutil/channel_layout.h>
#include <libavutil/display.h>
#include <libavutil/opt.h>
}

#include <QColor>
#include <QFile>
#include <QImage>
#include <QList>
#include <QPainter>
#include <QSize>
#include <QString>

#include <cmath>
#include <functional>
#include <stdexcept>
#include <string>
#include <vector>

namespace veltrim::test {

struct TestSound {
    // Sample n of the track has the time start + n / sampleRate, and its pts is that time in
    // samples.
    double start = 0;   // first sample's time, seconds
    double seconds = 3; // length
    int sampleRate = 48000;
    int channels = 2;
    // Each click sets 2 ms of samples to 0.9, 96 samples at 48 kHz.
    QList<double> clicks; // times (seconds of the file) of loud clicks
};

struct TestMovie {
    // When false the file holds only the sound tracks.
    bool video = true;
    // At 160 pixels wide each of paintIndex's eight bars is 20 pixels.
    QSize size{160, 96};
    // Also the key-frame interval: one group of pictures per second.
    int fps = 30;
    double seconds = 3;
    // Allows up to two B-frames with libx264; mjpeg always gets none.
    bool bFrames = true;
    // Clockwise display rotation in degrees (0, 90, 180, 270).
    int rotation = 0;
    // The matrix the pictures are converted with, and whether the stream
    // says so.
    AVColorSpace matrix = AVCOL_SPC_BT709;
    // When false the colour fields stay unset, yet the pictures are still converted with `matrix`
    // and `range`.
    bool tagged = true;
    // Ignored for mjpeg, whose stream is always tagged full range.
    AVColorRange range = AVCOL_RANGE_MPEG;
    // "libx264", or "mjpeg" for full-range pictures of any size.
    const char *codec = "libx264";
    // Paints frame `index`; the index bars when empty.
    std::function<void(QImage &, int index)> paint;
    // One AAC track per entry, in this order after the video stream.
    QList<TestSound> sounds;
    // The index at the front of the file.
    bool faststart = false;
    // Seconds after 0 at which the first picture shows (whole milliseconds).
    double videoStart = 0;
};

// FFmpeg's negative return codes become an exception naming the step and the error; zero and
// positive values pass.
inline void check(int result, const char *what)
{
    if (result < 0)
        throw std::runtime_error(std::string(what) + ": " + media::errorText(result).toStdString());
}

// Eight vertical bars across the picture, white for a set bit of `index`
// (lowest bit on the left), on black.
inline void paintIndex(QImage &image, int index)
{
    // With width 160, index 5 (binary 101) lights bars 0 and 2 at x 0..19 and 40..59; only the low
    // eight bits show, so 256 paints like 0.
    image.fill(Qt::black);
    QPainter painter(&image);
    const double bar = image.width() / 8.0;
    for (int bit = 0; bit < 8; ++bit) {
        if (index & (1 << bit))
            painter.fillRect(QRectF(bit * bar, 0, bar, image.height()), Qt::white);
    }
}

// The index that paintIndex() painted, read from the middle of each bar on
// row `y` (the middle row when negative).
inline int readIndex(const QImage &image, int y = -1)
{
    // Each bar is sampled at its centre, x = 10, 30, …, 150 for width 160, away from the soft bar
    // edges that compression leaves; grey above 128 counts as a set bit.
    if (y < 0)
        y = image.height() / 2;
    int index = 0;
    const double bar = image.width() / 8.0;
    for (int bit = 0; bit < 8; ++bit) {
        if (qGray(image.pixel(int((bit + 0.5) * bar), y)) > 128)
            index |= 1 << bit;
    }
    return index;
}

inline void writeMovie(const QString &path, const TestMovie &movie)
{
    installFfmpegLogRouting();
    const QByteArray url = QFile::encodeName(path);
    AVFormatContext *made = nullptr;
    // The mp4 muxer is named, so the path's extension does not choose the format.
    check(avformat_alloc_output_context2(&made, nullptr, "mp4", url.constData()), "output");
    media::OutputContext output(made);

    struct Track {
        media::CodecContext encoder;
        AVStream *stream = nullptr;
    };
    Track video;
    std::vector<Track> sounds;

    if (movie.video) {
        // mjpeg gets full-range YUVJ420P pictures and no B-frames.
        const bool jpeg = std::string(movie.codec) == "mjpeg";
        const AVCodec *codec = avcodec_find_encoder_by_name(movie.codec);
        video.encoder.reset(avcodec_alloc_context3(codec));
        video.encoder->width = movie.size.width();
        video.encoder->height = movie.size.height();
        video.encoder->pix_fmt = jpeg ? AV_PIX_FMT_YUVJ420P : AV_PIX_FMT_YUV420P;
        // Milliseconds of frame time, so that the first picture can start
        // anywhere.
        video.encoder->time_base = {1, movie.fps * 1000};
        video.encoder->framerate = {movie.fps, 1};
        if (movie.tagged) {
            video.encoder->colorspace = movie.matrix;
            video.encoder->color_range = jpeg ? AVCOL_RANGE_JPEG : movie.range;
            // Primaries and transfer follow the matrix: BT.709 with BT.709, SMPTE 170M for any
            // other matrix.
            video.encoder->color_primaries = movie.matrix == AVCOL_SPC_BT709 ? AVCOL_PRI_BT709 : AVCOL_PRI_SMPTE170M;
            video.encoder->color_trc = movie.matrix == AVCOL_SPC_BT709 ? AVCOL_TRC_BT709 : AVCOL_TRC_SMPTE170M;
        }
        video.encoder->gop_size = movie.fps; // a key frame every second
        video.encoder->max_b_frames = movie.bFrames && !jpeg ? 2 : 0;
        // MP4 keeps codec headers in the stream description, so the encoder must put them in
        // extradata instead of in the packets.
        if (output->oformat->flags & AVFMT_GLOBALHEADER)
            video.encoder->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;
        AVDictionary *options = nullptr;
        if (jpeg) {
            // A fixed quantiser of 2 keeps JPEG pictures close to their source.
            video.encoder->flags |= AV_CODEC_FLAG_QSCALE;
            video.encoder->global_quality = FF_QP2LAMBDA * 2;
        } else {
            av_dict_set(&options, "preset", "ultrafast", 0);
            // Ultrafast at crf 4 is near lossless, so bars and greys read back as painted;
            // b-adapt=0 makes x264 use the two B-frames in a fixed pattern.
            av_dict_set(&options, "crf", "4", 0);
            if (movie.bFrames)
                av_dict_set(&options, "x264-params", "bframes=2:b-adapt=0", 0);
        }
        check(avcodec_open2(video.encoder.get(), codec, &options), movie.codec);
        av_dict_free(&options);
        video.stream = avformat_new_stream(output.get(), nullptr);
        check(avcodec_parameters_from_context(video.stream->codecpar, video.encoder.get()), "video parameters");
        // Only a request: avformat_write_header may change it, which is why drain rescales to the
        // stream's time base as it stands once the header is written.
        video.stream->time_base = {1, 15360};
        if (movie.rotation) {
            // The display matrix is nine int32 values, filled by av_display_rotation_set for
            // movie.rotation.
            auto *matrix = reinterpret_cast<int32_t *>(
                av_stream_new_side_data(video.stream, AV_PKT_DATA_DISPLAYMATRIX, 9 * sizeof(int32_t)));
            av_display_rotation_set(matrix, movie.rotation);
        }
    }
    for (const TestSound &sound : movie.sounds) {
        Track track;
        const AVCodec *codec = avcodec_find_encoder(AV_CODEC_ID_AAC);
        track.encoder.reset(avcodec_alloc_context3(codec));
        track.encoder->sample_fmt = AV_SAMPLE_FMT_FLTP;
        track.encoder->sample_rate = sound.sampleRate;
        av_channel_layout_default(&track.encoder->ch_layout, sound.channels);
        track.encoder->bit_rate = 128000;
        // With a time base of one over the sample rate, pts count samples.
        track.encoder->time_base = {1, sound.sampleRate};
        if (output->oformat->flags & AVFMT_GLOBALHEADER)
            track.encoder->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;
        check(avcodec_open2(track.encoder.get(), codec, nullptr), "aac");
        track.stream = avformat_new_stream(output.get(), nullptr);
        check(avcodec_parameters_from_context(track.stream->codecpar, track.encoder.get()), "audio parameters");
        track.stream->time_base = track.encoder->time_base;
        sounds.push_back(std::move(track));
    }

    // The file is opened only once every stream exists, since the header written next describes
    // them all.
    check(avio_open(&output->pb, url.constData(), AVIO_FLAG_WRITE), "open");
    AVDictionary *muxing = nullptr;
    if (movie.faststart)
        av_dict_set(&muxing, "movflags", "+faststart", 0);
    check(avformat_write_header(output.get(), &muxing), "header");
    av_dict_free(&muxing);

    media::Packet packet = media::makePacket();
    // Takes packets until the encoder wants more input (EAGAIN) or has been flushed (EOF), and
    // writes each one.
    const auto drain = [&](Track &track) {
        for (;;) {
            const int received = avcodec_receive_packet(track.encoder.get(), packet.get());
            if (received == AVERROR(EAGAIN) || received == AVERROR_EOF)
                return;
            check(received, "encode");
            // A video packet without a duration gets 1000 units, one frame in the fps * 1000 time
            // base: 1/30 s at 30 fps.
            if (track.stream == video.stream && packet->duration == 0)
                packet->duration = 1000;
            av_packet_rescale_ts(packet.get(), track.encoder->time_base, track.stream->time_base);
            packet->stream_index = track.stream->index;
            // The interleaving writer buffers and orders packets of all streams by time, so
            // sending all video before any sound still yields an interleaved file.
            check(av_interleaved_write_frame(output.get(), packet.get()), "write");
        }
    };

    if (movie.video) {
        // QImage's RGB32 lies in memory as B, G, R, A on little-endian machines, hence BGRA;
        // YUVJ420P has the same layout as YUV420P, the range being set just below.
        media::ScaleContext scale(sws_getContext(
            movie.size.width(), movie.size.height(), AV_PIX_FMT_BGRA, movie.size.width(), movie.size.height(),
            AV_PIX_FMT_YUV420P, SWS_BILINEAR | SWS_ACCURATE_RND | SWS_FULL_CHR_H_INP, nullptr, nullptr, nullptr));
        const int *coefficients = sws_getCoefficients(movie.matrix);
        const bool full = movie.range == AVCOL_RANGE_JPEG || std::string(movie.codec) == "mjpeg";
        // RGB input is full range; the output is full range for JPEG and limited otherwise; 1 <<
        // 16 leaves contrast and saturation unchanged in 16.16 fixed point.
        sws_setColorspaceDetails(scale.get(), coefficients, 1, coefficients, full ? 1 : 0, 0, 1 << 16, 1 << 16);
        QImage picture(movie.size, QImage::Format_RGB32);
        // e.g. 3 s at 30 fps gives 90 frames, indices 0 to 89.
        const int count = int(std::lround(movie.seconds * movie.fps));
        for (int i = 0; i < count; ++i) {
            if (movie.paint)
                movie.paint(picture, i);
            else
                paintIndex(picture, i);
            media::Frame frame = media::makeFrame();
            frame->format = video.encoder->pix_fmt;
            frame->width = movie.size.width();
            frame->height = movie.size.height();
            check(av_frame_get_buffer(frame.get(), 0), "frame");
            const uint8_t *from[1] = {picture.constBits()};
            const int stride[1] = {int(picture.bytesPerLine())};
            sws_scale(scale.get(), from, stride, 0, movie.size.height(), frame->data, frame->linesize);
            // Frame i sits at i * 1000 units plus the start; videoStart 0.021 at 30 fps adds 630
            // units, which is 21 ms.
            frame->pts = i * 1000 + std::llround(movie.videoStart * movie.fps * 1000);
            check(avcodec_send_frame(video.encoder.get(), frame.get()), "send video");
            drain(video);
        }
        // A null frame flushes the encoder, so held-back frames (reordered for B-frames) come out
        // as packets.
        check(avcodec_send_frame(video.encoder.get(), nullptr), "flush video");
        drain(video);
    }
    for (std::size_t s = 0; s < sounds.size(); ++s) {
        const TestSound &sound = movie.sounds[int(s)];
        Track &track = sounds[s];
        const int rate = sound.sampleRate;
        // The opened encoder fixes frame_size; every frame but the last has that many samples,
        // e.g. 3 s at 48 kHz is 144000 samples, 140 frames of 1024 and a last one of 640.
        const int frameSize = track.encoder->frame_size;
        const qint64 first = std::llround(sound.start * rate);
        const qint64 total = std::llround(sound.seconds * rate);
        for (qint64 at = 0; at < total; at += frameSize) {
            media::Frame frame = media::makeFrame();
            frame->format = AV_SAMPLE_FMT_FLTP;
            frame->sample_rate = rate;
            av_channel_layout_copy(&frame->ch_layout, &track.encoder->ch_layout);
            frame->nb_samples = int(std::min<qint64>(frameSize, total - at));
            check(av_frame_get_buffer(frame.get(), 0), "audio frame");
            for (int i = 0; i < frame->nb_samples; ++i) {
                const double t = double(first + at + i) / rate;
                // A quiet 440 Hz tone at amplitude 0.1, which stays below clickTimes' 0.5
                // threshold; clicks override it.
                double value = 0.1 * std::sin(2 * M_PI * 440 * t);
                for (double click : sound.clicks) {
                    if (t >= click && t < click + 0.002)
                        value = 0.9;
                }
                for (int c = 0; c < sound.channels; ++c)
                    reinterpret_cast<float *>(frame->extended_data[c])[i] = float(value);
            }
            // In samples, matching the encoder's time base of one over the rate.
            frame->pts = first + at;
            check(avcodec_send_frame(track.encoder.get(), frame.get()), "send audio");
            drain(track);
        }
        check(avcodec_send_frame(track.encoder.get(), nullptr), "flush audio");
        drain(track);
    }
    check(av_write_trailer(output.get()), "trailer");
}

// Multiplies the declared length that the MP4 boxes named `box` ("mvhd",
// "tkhd", "mdhd" or "elst") hold in the file at `path` by `factor`: the
// `track`-th one of them (from 0), or all of them when negative. The samples
// stay as they are.
inline void scaleDeclaredLength(const QString &path, const QByteArray &box, double factor, int track = -1)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadWrite))
        throw std::runtime_error("cannot open " + path.toStdString());
    QByteArray data = file.readAll();
    const auto read32 = [&](qsizetype at) {
        return quint32(uchar(data[at])) << 24 | quint32(uchar(data[at + 1])) << 16 | quint32(uchar(data[at + 2])) << 8 |
               quint32(uchar(data[at + 3]));
    };
    const auto write32 = [&](qsizetype at, quint32 value) {
        for (int i = 0; i < 4; ++i)
            data[at + i] = char(value >> (24 - 8 * i));
    };
    int seen = 0;
    // Each box starts with a 32-bit big-endian size and a four-letter type; a size below 8 or one
    // reaching past the parent ends the walk of that parent.
    std::function<void(qsizetype, qsizetype)> walk = [&](qsizetype from, qsizetype to) {
        while (from + 8 <= to) {
            const qsizetype size = read32(from);
            const QByteArray type = data.mid(from + 4, 4);
            if (size < 8 || from + size > to)
                return;
            const qsizetype body = from + 8; // version and flags, then the fields
            // `seen` counts only matching boxes in file order, and only when a track is given, so
            // 0 means the first trak's box.
            if (type == box && (track < 0 || seen++ == track)) {
                if (uchar(data[body]) != 0)
                    throw std::runtime_error("only version 0 boxes are scaled");
                // The 32-bit duration: after the times and timescale, after
                // the track number and a reserved word, or the first entry's.
                const qsizetype at = type == "tkhd" ? body + 20 : type == "elst" ? body + 8 : body + 16;
                // The new value is rounded and written back in place, so the file keeps its size.
                write32(at, quint32(std::llround(read32(at) * factor)));
            }
            // Only the containers that lead to these boxes are entered.
            if (type == "moov" || type == "trak" || type == "mdia" || type == "edts")
                walk(body, from + size);
            from += size;
        }
    };
    walk(0, data.size());
    // The rewritten bytes replace the file's contents at the same length.
    file.seek(0);
    file.write(data);
}

// Recordings of 3 s of 30 fps pictures (the index bars) and sound whose file
// declares another length than its streams hold, and one whose first
// picture comes 21 ms after 0 (as in files joined by FFmpeg's concat
// demuxer): written with writeMovie(), then changed by `damage`.
struct DeclaredLengthCase {
    const char *name;
    TestMovie movie;
    std::function<void(const QString &)> damage;
};

inline std::vector<DeclaredLengthCase> declaredLengthCases()
{
    // A 3 s, 30 fps movie with one default sound: 3 s of stereo at 48 kHz from time 0.
    TestMovie movie;
    movie.sounds = {TestSound{}};
    TestMovie late = movie;
    // 0.021 s late, which writeMovie turns into a first pts of 630 units.
    late.videoStart = 0.021;
    return {
        {"the file declares 235 minutes", movie, [](const QString &path) { scaleDeclaredLength(path, "mvhd", 4700); }},
        {"the video track declares half its frames", movie,
         [](const QString &path) {
             // Track 0 is the video track, as writeMovie creates its stream before the sound
             // streams.
             scaleDeclaredLength(path, "mvhd", 0.5);
             scaleDeclaredLength(path, "tkhd", 0.5, 0);
             scaleDeclaredLength(path, "mdhd", 0.5, 0);
         }},
        {"the first picture 21 ms after 0", late, [](const QString &) {}},
    };
}

// A writable 8-bit 4:2:0 frame of one grey: `luma`, no colour.
inline media::Frame greyFrame(QSize size, uint8_t luma)
{
    // Chroma planes hold 128, which is no colour in 8-bit YUV.
    media::Frame frame = media::makeFrame();
    frame->format = AV_PIX_FMT_YUV420P;
    frame->width = size.width();
    frame->height = size.height();
    check(av_frame_get_buffer(frame.get(), 0), "frame");
    // Chroma planes have (height + 1) / 2 rows, e.g. 49 for height 97; whole lines are filled,
    // padding included.
    for (int plane = 0; plane < 3; ++plane)
        std::fill_n(frame->data[plane], frame->linesize[plane] * (plane ? (size.height() + 1) / 2 : size.height()),
                    plane ? uint8_t(128) : luma);
    return frame;
}

// What an exported movie holds.
struct ReadMovie {
    QSize size;
    // av_display_rotation_get's counterclockwise angle, negated.
    int rotation = 0; // clockwise degrees of a display matrix
    AVColorSpace matrix = AVCOL_SPC_UNSPECIFIED;
    AVColorRange range = AVCOL_RANGE_UNSPECIFIED;
    // Counts every audio stream, though only the best one is decoded.
    int audioStreams = 0;
    // Every frame's presentation time in seconds and its picture.
    QList<double> times;
    QList<QImage> pictures;
    // Taken from the stream's declared duration, so it shows the declared length, not the frames
    // that decode.
    double videoDuration = 0; // the video stream's length
    // The sound mixed to one channel at its own rate, from presentation
    // time 0.
    int sampleRate = 0;
    std::vector<float> sound;
    double audioStart = 0;
    double audioDuration = 0;
};

inline ReadMovie readMovie(const QString &path)
{
    ReadMovie result;
    AVFormatContext *opened = nullptr;
    check(avformat_open_input(&opened, QFile::encodeName(path).constData(), nullptr, nullptr), "open");
    media::InputContext input(opened);
    check(avformat_find_stream_info(input.get(), nullptr), "stream info");
    // Negative when the file has no stream of that kind, and then that kind is skipped.
    const int videoIndex = av_find_best_stream(input.get(), AVMEDIA_TYPE_VIDEO, -1, -1, nullptr, 0);
    const int audioIndex = av_find_best_stream(input.get(), AVMEDIA_TYPE_AUDIO, -1, -1, nullptr, 0);
    for (unsigned i = 0; i < input->nb_streams; ++i)
        result.audioStreams += input->streams[i]->codecpar->codec_type == AVMEDIA_TYPE_AUDIO;

    const auto openDecoder = [&](int index) {
        const AVStream *stream = input->streams[index];
        media::CodecContext decoder(avcodec_alloc_context3(avcodec_find_decoder(stream->codecpar->codec_id)));
        check(avcodec_parameters_to_context(decoder.get(), stream->codecpar), "decoder parameters");
        // Gives the decoder the stream's time base, so best_effort_timestamp comes out in that
        // base.
        decoder->pkt_timebase = stream->time_base;
        check(avcodec_open2(decoder.get(), decoder->codec, nullptr), "decoder");
        return decoder;
    };
    media::CodecContext video, audio;
    if (videoIndex >= 0) {
        const AVStream *stream = input->streams[videoIndex];
        video = openDecoder(videoIndex);
        result.size = QSize(stream->codecpar->width, stream->codecpar->height);
        result.matrix = stream->codecpar->color_space;
        result.range = stream->codecpar->color_range;
        result.videoDuration = double(stream->duration) * av_q2d(stream->time_base);
        if (const uint8_t *matrix = av_stream_get_side_data(stream, AV_PKT_DATA_DISPLAYMATRIX, nullptr))
            result.rotation = int(std::lround(-av_display_rotation_get(reinterpret_cast<const int32_t *>(matrix))));
    }
    if (audioIndex >= 0) {
        audio = openDecoder(audioIndex);
        result.sampleRate = audio->sample_rate;
        const AVStream *stream = input->streams[audioIndex];
        result.audioDuration = double(stream->duration) * av_q2d(stream->time_base);
    }

    media::Packet packet = media::makePacket();
    media::Frame frame = media::makeFrame();
    media::ScaleContext scale;
    bool audioStarted = false;
    // Drains every frame the decoder has ready into `result`, reusing one frame and unreferencing
    // it after each.
    const auto take = [&](AVCodecContext *decoder, int index) {
        const AVStream *stream = input->streams[index];
        for (;;) {
            const int received = avcodec_receive_frame(decoder, frame.get());
            if (received == AVERROR(EAGAIN) || received == AVERROR_EOF)
                return;
            check(received, "decode");
            const double time = double(frame->best_effort_timestamp) * av_q2d(stream->time_base);
            if (decoder == video.get()) {
                QImage picture(frame->width, frame->height, QImage::Format_RGB32);
                // The cached context is kept while the frame's size and format stay the same;
                // release and reset pass its ownership in and back.
                scale.reset(sws_getCachedContext(scale.release(), frame->width, frame->height,
                                                 AVPixelFormat(frame->format), frame->width, frame->height,
                                                 AV_PIX_FMT_BGRA, SWS_BILINEAR | SWS_FULL_CHR_H_INT | SWS_ACCURATE_RND,
                                                 nullptr, nullptr, nullptr));
                // An unspecified matrix is read as BT.709; the source is full range when the
                // stream says JPEG range or the frame is YUVJ420P, and the RGB output is always
                // full range.
                const int *coefficients =
                    sws_getCoefficients(result.matrix == AVCOL_SPC_UNSPECIFIED ? AVCOL_SPC_BT709 : result.matrix);
                const bool full = result.range == AVCOL_RANGE_JPEG || frame->format == AV_PIX_FMT_YUVJ420P;
                sws_setColorspaceDetails(scale.get(), coefficients, full ? 1 : 0, coefficients, 1, 0, 1 << 16, 1 << 16);
                uint8_t *to[1] = {picture.bits()};
                const int stride[1] = {int(picture.bytesPerLine())};
                sws_scale(scale.get(), frame->data, frame->linesize, 0, frame->height, to, stride);
                result.times.append(time);
                result.pictures.append(picture);
            } else {
                if (!audioStarted) {
                    result.audioStart = time;
                    audioStarted = true;
                    // Silence for a late start, so index i is time i / rate.
                    result.sound.resize(std::size_t(std::max(0.0, std::round(time * frame->sample_rate))), 0.0f);
                }
                for (int i = 0; i < frame->nb_samples; ++i) {
                    float sum = 0;
                    for (int c = 0; c < frame->ch_layout.nb_channels; ++c)
                        sum += reinterpret_cast<const float *>(frame->extended_data[c])[i];
                    // Channels are averaged, read as planar floats, the format FFmpeg's AAC
                    // decoder gives; a 0.9 click in both of two channels stays 0.9.
                    result.sound.push_back(sum / float(frame->ch_layout.nb_channels));
                }
            }
            av_frame_unref(frame.get());
        }
    };
    // Packets of any other stream are dropped unread.
    while (av_read_frame(input.get(), packet.get()) >= 0) {
        if (packet->stream_index == videoIndex) {
            check(avcodec_send_packet(video.get(), packet.get()), "send video");
            take(video.get(), videoIndex);
        } else if (packet->stream_index == audioIndex) {
            check(avcodec_send_packet(audio.get(), packet.get()), "send audio");
            take(audio.get(), audioIndex);
        }
        av_packet_unref(packet.get());
    }
    if (video) {
        // A null packet flushes the decoder so frames it still holds are taken too.
        avcodec_send_packet(video.get(), nullptr);
        take(video.get(), videoIndex);
    }
    if (audio) {
        avcodec_send_packet(audio.get(), nullptr);
        take(audio.get(), audioIndex);
    }
    return result;
}

// Times (seconds) where a click starts in `sound`: samples above 0.5 after
// at least 0.1 s without one.
inline QList<double> clickTimes(const std::vector<float> &sound, int rate)
{
    QList<double> times;
    // Starting a whole second back makes the first loud sample count as a click.
    qint64 last = -rate;
    for (std::size_t i = 0; i < sound.size(); ++i) {
        if (std::abs(sound[i]) > 0.5f) {
            // At 48 kHz a new click needs more than 4800 samples since the last loud one, so one 2
            // ms click of 96 loud samples gives a single time.
            if (qint64(i) - last > rate / 10)
                times.append(double(i) / rate);
            last = qint64(i);
        }
    }
    return times;
}

} // namespace veltrim::test

#pragma once

// Helpers of the media tests: generated pictures and tones, waiting for
// main-thread callbacks, and reading written files back with libavformat.

#include "platform/media/FFmpeg.h"
#include "platform/media/FfmpegLog.h"
#include "recording/ScreenFrame.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QImage>
#include <QString>
#include <QThread>

#include <gtest/gtest.h>

#include <sys/resource.h>

#include <cmath>
#include <csignal>
#include <functional>
#include <map>
#include <ostream>
#include <vector>

extern "C" {
#include <libavcodec/bsf.h>
#include <libavutil/channel_layout.h>
}

#include <cstdarg>
#include <cstring>
#include <mutex>
#include <string>

inline void PrintTo(const QString &text, std::ostream *out)
{
    *out << '"' << text.toStdString() << '"';
}

namespace veltrim::test {

// FFmpeg's and x264's messages into Qt's logging, not the test output.
inline const bool avLogRouted = (installFfmpegLogRouting(), true);

// Runs the event loop until `done` holds or `seconds` have passed (a
// generous limit: it only ends a test that would otherwise hang).
inline bool waitUntil(const std::function<bool()> &done, double seconds = 60)
{
    QElapsedTimer timer;
    timer.start();
    while (!done()) {
        if (timer.elapsed() > seconds * 1000)
            return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
        QThread::msleep(1);
    }
    return true;
}

inline ScreenFrame flatFrame(int width, int height, QRgb colour, double time)
{
    auto image = std::make_shared<QImage>(width, height, QImage::Format_RGB32);
    image->fill(colour);
    return ScreenFrame{std::move(image), time};
}

// One track of a file: packet times in the track's time base, and the
// track's start and end in 1/60000 s.
struct Track {
    AVMediaType type = AVMEDIA_TYPE_UNKNOWN;
    AVRational timeBase{1, 1};
    std::vector<int64_t> pts;
    std::vector<int64_t> durations;
    std::vector<bool> keys;
    int64_t start = 0; // 1/60000 s
    int64_t end = 0;   // 1/60000 s, last packet's end (or the track's, when longer)
    int64_t streamStart = AV_NOPTS_VALUE;
    int64_t streamDuration = AV_NOPTS_VALUE;
    AVCodecParameters *parameters = nullptr;
};

struct FileInfo {
    std::vector<Track> tracks;
    std::map<std::string, std::string> metadata;
    media::InputContext input;
};

inline FileInfo readFile(const QString &path)
{
    FileInfo info;
    AVFormatContext *raw = nullptr;
    if (avformat_open_input(&raw, QFile::encodeName(path).constData(), nullptr, nullptr) < 0) {
        ADD_FAILURE() << "cannot open " << path.toStdString();
        return info;
    }
    info.input.reset(raw);
    avformat_find_stream_info(raw, nullptr);
    const AVDictionaryEntry *entry = nullptr;
    while ((entry = av_dict_get(raw->metadata, "", entry, AV_DICT_IGNORE_SUFFIX)))
        info.metadata[entry->key] = entry->value;
    for (unsigned i = 0; i < raw->nb_streams; ++i) {
        Track track;
        track.streamDuration = raw->streams[i]->duration;
        track.streamStart = raw->streams[i]->start_time;
        track.type = raw->streams[i]->codecpar->codec_type;
        track.timeBase = raw->streams[i]->time_base;
        track.parameters = raw->streams[i]->codecpar;
        info.tracks.push_back(track);
    }
    media::Packet packet(av_packet_alloc());
    while (av_read_frame(raw, packet.get()) >= 0) {
        Track &track = info.tracks[size_t(packet->stream_index)];
        track.pts.push_back(packet->pts);
        track.durations.push_back(packet->duration);
        track.keys.push_back(packet->flags & AV_PKT_FLAG_KEY);
        av_packet_unref(packet.get());
    }
    for (Track &track : info.tracks) {
        if (track.pts.empty())
            continue;
        int64_t first = track.pts.front(), last = track.pts.front(), lastEnd = 0;
        for (size_t k = 0; k < track.pts.size(); ++k) {
            first = std::min(first, track.pts[k]);
            if (track.pts[k] >= last) {
                last = track.pts[k];
                lastEnd = track.pts[k] + track.durations[k];
            }
        }
        track.start = av_rescale_q(first, track.timeBase, AVRational{1, 60000});
        // The demuxer leaves the duration of a fragment's samples out; the
        // track's own length then says where the last one ends.
        if (track.streamDuration != AV_NOPTS_VALUE && track.streamStart != AV_NOPTS_VALUE)
            lastEnd = std::max(lastEnd, track.streamStart + track.streamDuration);
        track.end = av_rescale_q(lastEnd, track.timeBase, AVRational{1, 60000});
    }
    return info;
}

inline const Track *firstTrack(const FileInfo &info, AVMediaType type)
{
    for (const Track &track : info.tracks)
        if (track.type == type)
            return &track;
    return nullptr;
}

// Decodes the first video track of a file a frame at a time: `visit` gets
// the frame's time (seconds) and picture (RGB32). Answers the frame count.
inline int forEachFrame(const QString &path, const std::function<void(double, const QImage &)> &visit)
{
    AVFormatContext *raw = nullptr;
    if (avformat_open_input(&raw, QFile::encodeName(path).constData(), nullptr, nullptr) < 0)
        return 0;
    media::InputContext input(raw);
    avformat_find_stream_info(raw, nullptr);
    const int index = av_find_best_stream(raw, AVMEDIA_TYPE_VIDEO, -1, -1, nullptr, 0);
    if (index < 0)
        return 0;
    AVStream *stream = raw->streams[index];
    const AVCodec *codec = avcodec_find_decoder(stream->codecpar->codec_id);
    media::CodecContext decoder(avcodec_alloc_context3(codec));
    avcodec_parameters_to_context(decoder.get(), stream->codecpar);
    avcodec_open2(decoder.get(), codec, nullptr);
    media::Packet packet(av_packet_alloc());
    media::Frame frame(av_frame_alloc());
    media::ScaleContext toRgb;
    QImage image;
    int count = 0;
    const auto receive = [&] {
        while (avcodec_receive_frame(decoder.get(), frame.get()) >= 0) {
            if (!toRgb) {
                toRgb.reset(sws_getContext(frame->width, frame->height, AVPixelFormat(frame->format), frame->width,
                                           frame->height, AV_PIX_FMT_BGRA, SWS_POINT, nullptr, nullptr, nullptr));
                const int *bt709 = sws_getCoefficients(SWS_CS_ITU709);
                sws_setColorspaceDetails(toRgb.get(), bt709, 0, bt709, 1, 0, 1 << 16, 1 << 16);
                image = QImage(frame->width, frame->height, QImage::Format_RGB32);
            }
            uint8_t *planes[4] = {image.bits(), nullptr, nullptr, nullptr};
            const int strides[4] = {int(image.bytesPerLine()), 0, 0, 0};
            sws_scale(toRgb.get(), frame->data, frame->linesize, 0, frame->height, planes, strides);
            visit(double(frame->best_effort_timestamp) * av_q2d(stream->time_base), image);
            ++count;
        }
    };
    while (av_read_frame(raw, packet.get()) >= 0) {
        if (packet->stream_index == index)
            avcodec_send_packet(decoder.get(), packet.get());
        av_packet_unref(packet.get());
        receive();
    }
    avcodec_send_packet(decoder.get(), nullptr);
    receive();
    return count;
}

// The decoded pictures of a file's first video track: time in seconds and
// the picture in RGB32.
struct DecodedFrame {
    double time;
    QImage image;
};
inline std::vector<DecodedFrame> decodeVideo(const QString &path)
{
    std::vector<DecodedFrame> frames;
    // Each kept picture shares the decoder's image until the next frame is
    // written into it, which then detaches.
    forEachFrame(path, [&](double time, const QImage &image) { frames.push_back({time, image}); });
    return frames;
}

// FFmpeg's own reading of H.264 packets (its trace_headers filter): the
// idr_pic_id of each packet's IDR picture, −1 for a packet without one.
// From the first call on, FFmpeg's warnings and errors go to standard error
// and its chattier messages nowhere.
inline std::vector<int> idrPictureIds(const AVCodecParameters *parameters, const std::vector<QByteArray> &packets)
{
    static std::mutex mutex;
    static std::string traced;
    static bool tracing = false;
    av_log_set_callback([](void *context, int level, const char *format, va_list arguments) {
        va_list copy;
        va_copy(copy, arguments);
        {
            std::lock_guard lock(mutex);
            if (tracing) {
                char line[1024];
                int prefix = 1;
                av_log_format_line2(context, level, format, copy, line, sizeof line, &prefix);
                traced += line;
            } else if (level <= AV_LOG_WARNING) {
                av_log_default_callback(context, level, format, copy);
            }
        }
        va_end(copy);
    });
    std::vector<int> ids;
    AVBSFContext *raw = nullptr;
    if (av_bsf_alloc(av_bsf_get_by_name("trace_headers"), &raw) < 0) {
        ADD_FAILURE() << "no trace_headers filter";
        return ids;
    }
    std::unique_ptr<AVBSFContext, void (*)(AVBSFContext *)> filter(raw, [](AVBSFContext *f) { av_bsf_free(&f); });
    avcodec_parameters_copy(filter->par_in, parameters);
    if (av_bsf_init(filter.get()) < 0) {
        ADD_FAILURE() << "trace_headers does not start";
        return ids;
    }
    media::Packet packet(av_packet_alloc());
    for (const QByteArray &data : packets) {
        {
            std::lock_guard lock(mutex);
            traced.clear();
            tracing = true;
        }
        av_new_packet(packet.get(), int(data.size()));
        std::memcpy(packet->data, data.constData(), size_t(data.size()));
        av_bsf_send_packet(filter.get(), packet.get());
        while (av_bsf_receive_packet(filter.get(), packet.get()) >= 0)
            av_packet_unref(packet.get());
        std::lock_guard lock(mutex);
        tracing = false;
        int id = -1;
        if (const size_t at = traced.find("idr_pic_id"); at != std::string::npos) {
            const size_t equals = traced.find("= ", at);
            if (equals != std::string::npos)
                id = std::atoi(traced.c_str() + equals + 2);
        }
        ids.push_back(id);
    }
    return ids;
}

// The packets of a file's first video track, as stored.
inline std::vector<QByteArray> videoPackets(const QString &path)
{
    std::vector<QByteArray> packets;
    AVFormatContext *raw = nullptr;
    if (avformat_open_input(&raw, QFile::encodeName(path).constData(), nullptr, nullptr) < 0)
        return packets;
    media::InputContext input(raw);
    const int index = av_find_best_stream(raw, AVMEDIA_TYPE_VIDEO, -1, -1, nullptr, 0);
    media::Packet packet(av_packet_alloc());
    while (av_read_frame(raw, packet.get()) >= 0) {
        if (packet->stream_index == index)
            packets.emplace_back(reinterpret_cast<const char *>(packet->data), packet->size);
        av_packet_unref(packet.get());
    }
    return packets;
}

// While it exists, no file of this process grows past `bytes`, as on a disk
// that ran full: a write that crosses the limit is cut short there, and
// the next one fails ("File too large").
class FileSizeLimit
{
public:
    explicit FileSizeLimit(qint64 bytes)
    {
        std::signal(SIGXFSZ, SIG_IGN);
        ::getrlimit(RLIMIT_FSIZE, &m_saved);
        rlimit limited = m_saved;
        limited.rlim_cur = rlim_t(bytes);
        m_set = ::setrlimit(RLIMIT_FSIZE, &limited) == 0;
    }
    ~FileSizeLimit() { ::setrlimit(RLIMIT_FSIZE, &m_saved); }
    bool set() const { return m_set; }

private:
    rlimit m_saved{};
    bool m_set = false;
};

// The top-level boxes of an MP4 file by type, and whether they fill the
// file exactly: a box that a failed write cut short runs past its end.
struct Boxes {
    std::vector<std::string> types;
    bool whole = false;
};
inline Boxes topLevelBoxes(const QString &path)
{
    Boxes boxes;
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return boxes;
    const qint64 size = file.size();
    qint64 at = 0;
    while (at + 8 <= size) {
        file.seek(at);
        const QByteArray head = file.read(16);
        auto big = [&](int from, int bytes) {
            quint64 value = 0;
            for (int i = 0; i < bytes; ++i)
                value = value << 8 | quint8(head[from + i]);
            return value;
        };
        quint64 length = big(0, 4);
        if (length == 1 && head.size() == 16)
            length = big(8, 8);
        else if (length == 0)
            length = quint64(size - at);
        if (length < 8)
            return boxes;
        boxes.types.push_back(head.mid(4, 4).toStdString());
        at += qint64(length);
    }
    boxes.whole = at == size;
    return boxes;
}

// The decoded sound of one audio track (counted among the audio tracks) as
// mono float samples (the channels averaged) at the track's rate, with the
// time of the first sample in seconds.
struct DecodedSound {
    int rate = 0;
    double start = 0;
    std::vector<float> samples;
    std::vector<std::vector<float>> channels;
};
inline DecodedSound decodeSound(const QString &path, int audioTrack = 0)
{
    DecodedSound sound;
    AVFormatContext *raw = nullptr;
    if (avformat_open_input(&raw, QFile::encodeName(path).constData(), nullptr, nullptr) < 0)
        return sound;
    media::InputContext input(raw);
    avformat_find_stream_info(raw, nullptr);
    int index = -1;
    for (unsigned i = 0, n = 0; i < raw->nb_streams; ++i) {
        if (raw->streams[i]->codecpar->codec_type == AVMEDIA_TYPE_AUDIO && int(n++) == audioTrack)
            index = int(i);
    }
    if (index < 0)
        return sound;
    AVStream *stream = raw->streams[index];
    const AVCodec *codec = avcodec_find_decoder(stream->codecpar->codec_id);
    media::CodecContext decoder(avcodec_alloc_context3(codec));
    avcodec_parameters_to_context(decoder.get(), stream->codecpar);
    avcodec_open2(decoder.get(), codec, nullptr);
    sound.rate = decoder->sample_rate;
    media::Packet packet(av_packet_alloc());
    media::Frame frame(av_frame_alloc());
    bool first = true;
    const auto receive = [&] {
        while (avcodec_receive_frame(decoder.get(), frame.get()) >= 0) {
            if (first) {
                sound.start = double(frame->best_effort_timestamp) * av_q2d(stream->time_base);
                first = false;
            }
            const int channels = frame->ch_layout.nb_channels;
            if (sound.channels.empty())
                sound.channels.resize(size_t(channels));
            for (int s = 0; s < frame->nb_samples; ++s) {
                float sum = 0;
                for (int c = 0; c < channels; ++c) {
                    float v = 0;
                    if (frame->format == AV_SAMPLE_FMT_FLTP)
                        v = reinterpret_cast<const float *>(frame->extended_data[c])[s];
                    else if (frame->format == AV_SAMPLE_FMT_FLT)
                        v = reinterpret_cast<const float *>(frame->data[0])[s * channels + c];
                    else if (frame->format == AV_SAMPLE_FMT_S16)
                        v = reinterpret_cast<const int16_t *>(frame->data[0])[s * channels + c] / 32768.0f;
                    sound.channels[size_t(c)].push_back(v);
                    sum += v;
                }
                sound.samples.push_back(sum / float(channels));
            }
        }
    };
    while (av_read_frame(raw, packet.get()) >= 0) {
        if (packet->stream_index == index)
            avcodec_send_packet(decoder.get(), packet.get());
        av_packet_unref(packet.get());
        receive();
    }
    avcodec_send_packet(decoder.get(), nullptr);
    receive();
    return sound;
}

// The strength of a tone of `frequency` Hz in samples [from, from + count)
// (the Goertzel filter's amplitude estimate, 0 to about 1).
inline double toneStrength(const std::vector<float> &samples, int rate, double frequency, size_t from, size_t count)
{
    if (from >= samples.size())
        return 0;
    count = std::min(count, samples.size() - from);
    const double w = 2 * M_PI * frequency / rate;
    const double coefficient = 2 * std::cos(w);
    double s1 = 0, s2 = 0;
    for (size_t i = 0; i < count; ++i) {
        const double s0 = samples[from + i] + coefficient * s1 - s2;
        s2 = s1;
        s1 = s0;
    }
    const double power = s1 * s1 + s2 * s2 - coefficient * s1 * s2;
    return count ? 2 * std::sqrt(std::max(power, 0.0)) / double(count) : 0;
}

} // namespace veltrim::test

#include "edit/RecordingEditMedia.h"

#include "common/AppLanguage.h"
#include "edit/RecordingEditLog.h"
#include "edit/RecordingMediaInput.h"
#include "platform/media/FFmpeg.h"

extern "C" {
#include <libavutil/display.h>
#include <libavutil/mathematics.h>
}

#include <QFileInfo>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <optional>
#include <utility>
#include <vector>

namespace veltrim {

namespace {

EditError notAMovie()
{
    return RecordingEditExporter::error(AppLanguage::text("This file is not a movie that Veltrim can open."));
}

EditError noVideo()
{
    return RecordingEditExporter::error(AppLanguage::text("This recording has no video."));
}

// A first picture this little after source time 0 shows from 0: the gap is
// the sound's encoder delay that joined or remuxed files carry before their
// video (21 to 48 ms), not a picture of black that anyone meant.
constexpr qint64 firstPictureLead = recordingTimescale / 10;

// Where the last packet a stream holds ends on the source timeline (its
// presentation time plus its length), read from the stream's last key frame
// to the end of the file without decoding; packets that the file's edit
// list leaves out do not count. What a header declares plays no part: a
// declared length can be shorter than the packets (which would lose the
// last frames) or far longer (which would export a long nothing). None when
// the stream holds no packet there.
struct HeldEnd {
    qint64 lastStart = 0; // where the last packet starts
    qint64 end = 0;
};
std::optional<HeldEnd> heldEnd(AVFormatContext *input, AVStream *stream)
{
    const int count = avformat_index_get_entries_count(stream);
    if (count <= 0)
        return std::nullopt;
    int64_t from = AV_NOPTS_VALUE;
    for (int i = count - 1; i >= 0 && from == AV_NOPTS_VALUE; --i) {
        const AVIndexEntry *entry = avformat_index_get_entry(stream, i);
        if (entry->flags & AVINDEX_KEYFRAME)
            from = entry->timestamp;
    }
    if (from == AV_NOPTS_VALUE)
        from = avformat_index_get_entry(stream, 0)->timestamp;

    std::vector<AVDiscard> discards;
    for (unsigned i = 0; i < input->nb_streams; ++i) {
        discards.push_back(input->streams[i]->discard);
        input->streams[i]->discard = input->streams[i] == stream ? AVDISCARD_DEFAULT : AVDISCARD_ALL;
    }
    // Each packet's start and length; a packet without a length lasts until
    // the next one starts, the last one as long as the one before it.
    std::vector<std::pair<int64_t, int64_t>> packets;
    if (av_seek_frame(input, stream->index, from, AVSEEK_FLAG_BACKWARD) >= 0) {
        media::Packet packet = media::makePacket();
        while (av_read_frame(input, packet.get()) >= 0) {
            const int64_t at = packet->pts != AV_NOPTS_VALUE ? packet->pts : packet->dts;
            if (packet->stream_index == stream->index && at != AV_NOPTS_VALUE && !(packet->flags & AV_PKT_FLAG_DISCARD))
                packets.emplace_back(at, std::max<int64_t>(0, packet->duration));
            av_packet_unref(packet.get());
        }
    }
    for (unsigned i = 0; i < input->nb_streams; ++i)
        input->streams[i]->discard = discards[i];
    if (packets.empty())
        return std::nullopt;
    std::sort(packets.begin(), packets.end());
    std::optional<int64_t> end;
    int64_t lastStart = 0;
    for (std::size_t i = 0; i < packets.size(); ++i) {
        int64_t length = packets[i].second;
        if (length == 0 && i + 1 < packets.size())
            length = packets[i + 1].first - packets[i].first;
        else if (length == 0 && i > 0)
            length = packets[i].first - packets[i - 1].first;
        if (!end || packets[i].first + length > *end) {
            end = packets[i].first + length;
            lastStart = packets[i].first;
        }
    }
    const AVRational ticks{1, int(recordingTimescale)};
    return HeldEnd{av_rescale_q(lastStart, stream->time_base, ticks), av_rescale_q(*end, stream->time_base, ticks)};
}

// The span a stream covers on the source timeline: from its first presented
// instant to the end of the last packet it holds, or to its declared end
// where that lies inside the last packet (the file trims the encoder's
// padding of the last packet of sound there); as declared when the packets
// cannot be read. A video's first picture that comes a little after 0 covers
// the time before it.
RecordingMediaRange streamSpan(AVFormatContext *context, AVStream *stream)
{
    const AVRational ticks{1, int(recordingTimescale)};
    qint64 start =
        stream->start_time == AV_NOPTS_VALUE ? 0 : av_rescale_q(stream->start_time, stream->time_base, ticks);
    std::optional<qint64> declared;
    if (stream->duration != AV_NOPTS_VALUE && stream->duration > 0)
        declared = start + av_rescale_q(stream->duration, stream->time_base, ticks);
    qint64 end = start;
    if (const std::optional<HeldEnd> held = heldEnd(context, stream))
        end = declared && *declared > held->lastStart && *declared < held->end ? *declared : held->end;
    else if (declared)
        end = *declared;
    else if (context->duration != AV_NOPTS_VALUE && context->duration > 0)
        end = std::max<qint64>(start, av_rescale_q(context->duration, AV_TIME_BASE_Q, ticks));
    if (stream->codecpar->codec_type == AVMEDIA_TYPE_VIDEO && start > 0 && start <= firstPictureLead)
        start = 0;
    return RecordingMediaRange::fromTo(start, std::max(start, end));
}

// Whether every sample the stream's index lists lies inside the file: a
// recording cut short keeps its index (at the front) but loses the samples.
bool samplesInsideFile(const AVStream *stream, int64_t fileSize)
{
    const int count = avformat_index_get_entries_count(const_cast<AVStream *>(stream));
    if (count <= 0 || fileSize < 0)
        return true;
    int64_t furthest = 0;
    for (int i = 0; i < count; ++i) {
        const AVIndexEntry *entry = avformat_index_get_entry(const_cast<AVStream *>(stream), i);
        furthest = std::max<int64_t>(furthest, entry->pos + entry->size);
    }
    return furthest <= fileSize;
}

QTransform displayTransform(const AVStream *stream)
{
    size_t size = 0;
    const uint8_t *data = av_stream_get_side_data(stream, AV_PKT_DATA_DISPLAYMATRIX, &size);
    if (!data || size < 9 * sizeof(int32_t))
        return {};
    int32_t matrix[9];
    std::memcpy(matrix, data, sizeof matrix);
    // a, b, c, d and the translation are 16.16 fixed point; the matrix maps
    // (x, y) to (a x + c y + tx, b x + d y + ty), as QTransform does.
    const auto fixed = [](int32_t value) { return double(value) / 65536.0; };
    return QTransform(fixed(matrix[0]), fixed(matrix[1]), fixed(matrix[3]), fixed(matrix[4]), fixed(matrix[6]),
                      fixed(matrix[7]));
}

} // namespace

qint64 recordingMediaTime(double seconds)
{
    if (std::isnan(seconds))
        return 0;
    constexpr double limit = 9.0e18 / double(recordingTimescale);
    return std::llround(std::clamp(seconds, -limit, limit) * double(recordingTimescale));
}

RecordingMediaRange RecordingMediaRange::intersected(const RecordingMediaRange &other) const
{
    const qint64 from = std::max(start, other.start);
    const qint64 to = std::min(end(), other.end());
    return fromTo(from, to);
}

int RecordingEditMedia::quarterTurns() const
{
    const double degrees = std::atan2(transform.m12(), transform.m11()) * 180 / M_PI;
    if (!std::isfinite(degrees))
        return 0;
    const long turns = std::lround(degrees / 90);
    return int(((turns % 4) + 4) % 4);
}

QSize RecordingEditMedia::displaySize() const
{
    return quarterTurns() % 2 ? naturalSize.transposed() : naturalSize;
}

RecordingEditMedia RecordingEditMedia::load(const QString &path)
{
    MediaInput input = openRecordingMedia(path);
    readStreamInfo(input, path);

    RecordingEditMedia media;
    media.asset = path;
    const int64_t fileSize = input->pb ? avio_size(input->pb) : -1;
    // The streams are chosen and checked before any of them is read.
    for (unsigned i = 0; i < input->nb_streams; ++i) {
        AVStream *stream = input->streams[i];
        const AVCodecParameters *parameters = stream->codecpar;
        // Cover art is stored as a video stream of one picture.
        if (parameters->codec_type == AVMEDIA_TYPE_VIDEO && media.video.track < 0 &&
            !(stream->disposition & AV_DISPOSITION_ATTACHED_PIC)) {
            // A picture without a size, or one larger than the export
            // takes, is no video the editor can show.
            if (parameters->width <= 0 || parameters->height <= 0 || parameters->width > maximumSide ||
                parameters->height > maximumSide) {
                qCInfo(lcEdit) << "the video stream of" << QFileInfo(path).fileName() << "is" << parameters->width
                               << "x" << parameters->height << "pixels";
                throw noVideo();
            }
            media.video.track = int(i);
            media.transform = displayTransform(stream);
            media.naturalSize = QSize(parameters->width, parameters->height);
            const AVRational rate = videoFrameRate(stream);
            media.videoFrame = std::max<qint64>(1, av_rescale(recordingTimescale, rate.den, rate.num));
        } else if (parameters->codec_type == AVMEDIA_TYPE_AUDIO) {
            if (media.audio.size() == maximumAudioTracks)
                throw notAMovie();
            media.audio.append(Source{int(i), {}});
        } else {
            continue;
        }
        if (!samplesInsideFile(stream, fileSize)) {
            qCDebug(lcEdit) << "samples of stream" << i << "lie beyond the end of" << QFileInfo(path).fileName();
            throw notAMovie();
        }
    }
    if (media.video.track < 0)
        throw noVideo();

    // The length is what the streams hold; the container's declared length
    // only stands in when no stream tells its span.
    qint64 end = 0;
    const auto span = [&](Source &source) {
        source.available = streamSpan(input.get(), input->streams[source.track]);
        if (source.available.duration > 0)
            end = std::max(end, source.available.end());
    };
    span(media.video);
    for (Source &source : media.audio)
        span(source);
    if (end > 0)
        media.duration = recordingSeconds(end);
    else if (input->duration != AV_NOPTS_VALUE && input->duration > 0)
        media.duration = double(input->duration) / AV_TIME_BASE;
    return media;
}

RecordingEditComposition RecordingEditMedia::composition(const QList<RecordingEditRange> &keeping) const
{
    RecordingEditComposition composition;
    composition.asset = asset;
    composition.transform = transform;
    composition.blackFrame = videoFrame;
    composition.tracks.append({RecordingEditComposition::Track::Kind::Video, video.track, {}});
    for (const Source &source : audio)
        composition.tracks.append({RecordingEditComposition::Track::Kind::Audio, source.track, {}});

    qint64 cursor = 0;
    for (const RecordingEditRange &range : keeping) {
        const RecordingMediaRange keep =
            RecordingMediaRange::fromTo(recordingMediaTime(range.start), recordingMediaTime(range.end));
        for (int t = 0; t < composition.tracks.size(); ++t) {
            const Source &source = t == 0 ? video : audio[t - 1];
            RecordingEditComposition::Track &track = composition.tracks[t];
            const RecordingMediaRange piece = keep.intersected(source.available);
            if (piece.duration <= 0)
                continue;
            const qint64 at = cursor + (piece.start - keep.start);
            if (at > track.end())
                track.segments.append({RecordingMediaRange::fromTo(track.end(), at), std::nullopt});
            track.segments.append({{at, piece.duration}, piece.start});
        }
        // A range given backwards (end before start) has no piece and does
        // not move the cursor back.
        cursor += std::max<qint64>(0, keep.duration);
    }

    qint64 latestEnd = 0;
    for (const RecordingEditComposition::Track &track : composition.tracks)
        latestEnd = std::max(latestEnd, track.end());
    if (latestEnd < cursor) {
        for (RecordingEditComposition::Track &track : composition.tracks)
            track.segments.append({RecordingMediaRange::fromTo(track.end(), cursor), std::nullopt});
    }
    composition.duration = cursor;
    return composition;
}

} // namespace veltrim

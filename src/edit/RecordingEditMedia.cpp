#include "edit/RecordingEditMedia.h"

#include "common/AppLanguage.h"
#include "edit/RecordingEditLog.h"
#include "edit/RecordingMediaInput.h"
#include "platform/media/FFmpeg.h"

extern "C" {
#include <libavutil/display.h>
}

#include <QFileInfo>

#include <algorithm>
#include <cmath>
#include <cstring>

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

// The span a stream covers on the source timeline: from its first presented
// instant for its length, as the container reports them.
RecordingMediaRange streamSpan(const AVFormatContext *context, const AVStream *stream)
{
    const AVRational ticks{1, int(recordingTimescale)};
    const qint64 start =
        stream->start_time == AV_NOPTS_VALUE ? 0 : av_rescale_q(stream->start_time, stream->time_base, ticks);
    qint64 duration = 0;
    if (stream->duration != AV_NOPTS_VALUE && stream->duration > 0)
        duration = av_rescale_q(stream->duration, stream->time_base, ticks);
    else if (context->duration != AV_NOPTS_VALUE && context->duration > 0)
        duration = std::max<qint64>(0, av_rescale_q(context->duration, AV_TIME_BASE_Q, ticks) - start);
    return {start, duration};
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
    for (unsigned i = 0; i < input->nb_streams; ++i) {
        const AVStream *stream = input->streams[i];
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
            media.video = {int(i), streamSpan(input.get(), stream)};
            media.transform = displayTransform(stream);
            media.naturalSize = QSize(parameters->width, parameters->height);
        } else if (parameters->codec_type == AVMEDIA_TYPE_AUDIO) {
            if (media.audio.size() == maximumAudioTracks)
                throw notAMovie();
            media.audio.append({int(i), streamSpan(input.get(), stream)});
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
    if (input->duration != AV_NOPTS_VALUE && input->duration > 0)
        media.duration = double(input->duration) / AV_TIME_BASE;
    return media;
}

RecordingEditComposition RecordingEditMedia::composition(const QList<RecordingEditRange> &keeping) const
{
    RecordingEditComposition composition;
    composition.asset = asset;
    composition.transform = transform;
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

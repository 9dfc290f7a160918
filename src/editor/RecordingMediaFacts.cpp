#include "editor/RecordingMediaFacts.h"

#include "common/AppLanguage.h"
#include "edit/RecordingMediaInput.h"
#include "platform/media/FFmpeg.h"

extern "C" {
#include <libavformat/avformat.h>
#include <libavutil/display.h>
}

#include <cmath>

namespace veltrim {

namespace {

EditError noVideo()
{
    return RecordingEditExporter::error(AppLanguage::text("This recording has no video."));
}

// The end of a stream on the container's timeline, in seconds, or NaN.
double streamEnd(const AVStream *stream)
{
    if (stream->duration == AV_NOPTS_VALUE || stream->duration <= 0)
        return NAN;
    const double start = stream->start_time == AV_NOPTS_VALUE ? 0 : stream->start_time * av_q2d(stream->time_base);
    return start + stream->duration * av_q2d(stream->time_base);
}

} // namespace

RecordingMediaFacts probeRecording(const QString &path, bool linkedFromProject)
{
    MediaInput input;
    try {
        input = openRecordingMedia(path);
        if (const int result = avformat_find_stream_info(input.get(), nullptr); result < 0)
            throw EditError(QStringLiteral("FFmpeg"), result, media::errorText(result));
    } catch (const EditError &) {
        if (!linkedFromProject)
            throw;
        throw RecordingEditExporter::error(
            AppLanguage::text("Could not open the original video linked to this project."));
    }
    AVFormatContext *context = input.get();

    RecordingMediaFacts facts;
    const AVStream *video = nullptr;
    double end = context->duration > 0 ? double(context->duration) / AV_TIME_BASE : NAN;
    for (unsigned i = 0; i < context->nb_streams; ++i) {
        const AVStream *stream = context->streams[i];
        const AVMediaType type = stream->codecpar->codec_type;
        // A cover picture is not a video track.
        if (type == AVMEDIA_TYPE_VIDEO && !video && !(stream->disposition & AV_DISPOSITION_ATTACHED_PIC))
            video = stream;
        else if (type == AVMEDIA_TYPE_AUDIO)
            ++facts.audioTracks;
        if (type == AVMEDIA_TYPE_VIDEO || type == AVMEDIA_TYPE_AUDIO) {
            const double streamEnds = streamEnd(stream);
            if (std::isfinite(streamEnds) && !(streamEnds <= end))
                end = streamEnds;
        }
    }
    facts.duration = end;
    if (!video || !std::isfinite(facts.duration) || facts.duration <= 0.05)
        throw noVideo();

    double width = video->codecpar->width;
    const double height = video->codecpar->height;
    const AVRational aspect = video->codecpar->sample_aspect_ratio;
    if (aspect.num > 0 && aspect.den > 0)
        width = width * aspect.num / aspect.den;
    // A quarter turn in the display matrix swaps the picture's sides.
    const uint8_t *matrix = av_stream_get_side_data(video, AV_PKT_DATA_DISPLAYMATRIX, nullptr);
    const double rotation = matrix ? av_display_rotation_get(reinterpret_cast<const int32_t *>(matrix)) : 0;
    const bool quarterTurn = std::isfinite(rotation) && std::lround(std::abs(rotation) / 90) % 2 == 1;
    facts.displaySize = quarterTurn ? QSizeF(height, width) : QSizeF(width, height);
    if (!std::isfinite(width) || !std::isfinite(height) || !(width > 0) || !(height > 0))
        throw noVideo();
    return facts;
}

} // namespace veltrim

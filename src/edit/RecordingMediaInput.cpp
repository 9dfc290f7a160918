#include "edit/RecordingMediaInput.h"

#include "common/AppLanguage.h"
#include "edit/RecordingEditLog.h"
#include "platform/media/FfmpegLog.h"

#include <QFile>
#include <QFileInfo>

extern "C" {
#include <libavformat/avformat.h>
#include <libavutil/dict.h>
#include <libavutil/error.h>
}

#include <sys/stat.h>

#include <new>

namespace veltrim {

namespace {

RecordingOpenError notAMovie()
{
    return RecordingOpenError(
        RecordingEditExporter::error(AppLanguage::text("This file is not a movie that Veltrim can open.")));
}

} // namespace

RecordingOpenError recordingOpenError(int error, const QString &path)
{
    // AVERROR(e) of a system error is -e: the system's words are the user's.
    if (error < 0 && error > -4096)
        return RecordingOpenError(EditError::system(-error, path));
    // FFmpeg's own description ("Invalid data found when processing input")
    // explains the refusal to a developer, not to the user. An open cut off
    // by its interrupt callback is the caller's stop, not a refusal.
    if (error != AVERROR_EXIT)
        qCInfo(lcEdit).noquote() << QStringLiteral("\u201C%1\u201D is not a movie:").arg(QFileInfo(path).fileName())
                                 << media::errorText(error);
    return notAMovie();
}

MediaInput openRecordingMedia(const QString &path, const AVIOInterruptCB *interrupt)
{
    installFfmpegLogRouting();
    const QByteArray native = QFile::encodeName(path);
    struct stat info {};
    if (!native.startsWith('/') || ::stat(native.constData(), &info) != 0 || !S_ISREG(info.st_mode))
        throw notAMovie();

    const AVInputFormat *mov = av_find_input_format("mov");
    AVDictionary *options = nullptr;
    av_dict_set(&options, "format_whitelist", "mov,mp4,m4a,3gp,3g2,mj2", 0);
    av_dict_set(&options, "protocol_whitelist", "file", 0);
    // Never follow the file's references to other media.
    av_dict_set(&options, "enable_drefs", "0", 0);
    AVFormatContext *context = avformat_alloc_context();
    if (!context)
        throw std::bad_alloc();
    if (interrupt)
        context->interrupt_callback = *interrupt;
    // "file:" keeps a colon in the path from being taken for a protocol.
    const int result = avformat_open_input(&context, ("file:" + native).constData(), mov, &options);
    av_dict_free(&options);
    // A failed open has freed the context.
    if (result < 0)
        throw recordingOpenError(result, path);
    return MediaInput(context);
}

void readStreamInfo(MediaInput &input, const QString &path)
{
    if (const int error = avformat_find_stream_info(input.get(), nullptr); error < 0)
        throw recordingOpenError(error, path);
}

AVRational videoFrameRate(const AVStream *stream)
{
    const AVRational rate = stream->avg_frame_rate;
    if (rate.num <= 0 || rate.den <= 0 || av_q2d(rate) > 1000)
        return {30, 1};
    return rate;
}

} // namespace veltrim

#include "edit/RecordingMediaInput.h"

#include "common/AppLanguage.h"
#include "platform/media/FfmpegLog.h"

#include <QFile>

extern "C" {
#include <libavformat/avformat.h>
#include <libavutil/dict.h>
#include <libavutil/error.h>
}

#include <sys/stat.h>

#include <new>

namespace veltrim {

MediaInput openRecordingMedia(const QString &path, const AVIOInterruptCB *interrupt)
{
    installFfmpegLogRouting();
    const QByteArray native = QFile::encodeName(path);
    struct stat info {};
    if (!native.startsWith('/') || ::stat(native.constData(), &info) != 0 || !S_ISREG(info.st_mode))
        throw RecordingEditExporter::error(AppLanguage::text("This file is not a movie that Veltrim can open."));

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
        throw EditError(QStringLiteral("FFmpeg"), result, media::errorText(result));
    return MediaInput(context);
}

} // namespace veltrim

#include "edit/RecordingMediaInput.h"

#include "common/AppLanguage.h"

#include <QFile>

extern "C" {
#include <libavformat/avformat.h>
#include <libavutil/dict.h>
#include <libavutil/error.h>
}

#include <sys/stat.h>

namespace veltrim {

void AVFormatContextCloser::operator()(AVFormatContext *context) const
{
    avformat_close_input(&context);
}

MediaInput openRecordingMedia(const QString &path)
{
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
    AVFormatContext *context = nullptr;
    // "file:" keeps a colon in the path from being taken for a protocol.
    const int result = avformat_open_input(&context, ("file:" + native).constData(), mov, &options);
    av_dict_free(&options);
    if (result < 0) {
        char reason[AV_ERROR_MAX_STRING_SIZE] = {};
        av_strerror(result, reason, sizeof reason);
        throw EditError(QStringLiteral("FFmpeg"), result, QString::fromUtf8(reason));
    }
    return MediaInput(context);
}

} // namespace veltrim

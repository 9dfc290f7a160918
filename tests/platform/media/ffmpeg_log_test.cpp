// FFmpeg's own log goes to Qt's logging: levels mapped, lines put together
// from their pieces, trace output dropped.
#include "platform/media/FfmpegLog.h"

extern "C" {
#include <libavutil/log.h>
}

#include <QLoggingCategory>
#include <QStringList>
#include <gtest/gtest.h>

using namespace veltrim;

namespace {

QStringList captured;

void capture(QtMsgType type, const QMessageLogContext &context, const QString &message)
{
    const char *level = type == QtWarningMsg ? "warning"
                        : type == QtInfoMsg  ? "info"
                        : type == QtDebugMsg ? "debug"
                                             : "other";
    captured
        << QStringLiteral("%1 %2 %3").arg(QString::fromLatin1(context.category), QString::fromLatin1(level), message);
}

struct Capture {
    Capture()
    {
        captured.clear();
        previous = qInstallMessageHandler(capture);
        QLoggingCategory::setFilterRules(QStringLiteral("veltrim.ffmpeg.debug=true"));
    }
    ~Capture()
    {
        qInstallMessageHandler(previous);
        QLoggingCategory::setFilterRules(QString());
    }
    QtMessageHandler previous;
};

} // namespace

TEST(FfmpegLog, LinesReachTheCategoryAtMappedLevels)
{
    installFfmpegLogRouting();
    Capture capture;
    av_log(nullptr, AV_LOG_ERROR, "moov atom not found\n");
    av_log(nullptr, AV_LOG_WARNING, "stream %d: %s\n", 1, "odd timestamps");
    av_log(nullptr, AV_LOG_INFO, "Input #0\n");
    // One line written in three pieces, the most severe piece decides.
    av_log(nullptr, AV_LOG_INFO, "first part, ");
    av_log(nullptr, AV_LOG_WARNING, "second part, ");
    av_log(nullptr, AV_LOG_INFO, "end\n");
    av_log(nullptr, AV_LOG_TRACE, "trace output\n");
    EXPECT_EQ(captured, (QStringList{QStringLiteral("veltrim.ffmpeg warning moov atom not found"),
                                     QStringLiteral("veltrim.ffmpeg info stream 1: odd timestamps"),
                                     QStringLiteral("veltrim.ffmpeg debug Input #0"),
                                     QStringLiteral("veltrim.ffmpeg info first part, second part, end")}));
}

TEST(FfmpegLog, DebugOutputIsDroppedWhileTheCategoryIsQuiet)
{
    installFfmpegLogRouting();
    Capture capture;
    QLoggingCategory::setFilterRules(QStringLiteral("veltrim.ffmpeg.debug=false"));
    av_log(nullptr, AV_LOG_VERBOSE, "probing\n");
    av_log(nullptr, AV_LOG_ERROR, "Invalid data found when processing input\n");
    EXPECT_EQ(captured, QStringList{QStringLiteral("veltrim.ffmpeg warning Invalid data found when processing input")});
}

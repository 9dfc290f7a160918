#include "EditTestSupport.h"

#include "edit/RecordingMediaInput.h"

#include <QFile>
#include <QProcess>

extern "C" {
#include <libavformat/avformat.h>
}

#include <sys/stat.h>

#include <chrono>

using namespace veltrim;

namespace {

bool put(const QString &path, const QByteArray &content)
{
    QFile file(path);
    return file.open(QIODevice::WriteOnly) && file.write(content) == content.size();
}

} // namespace

TEST(RecordingMediaInput, OpensOnlyLocalMp4Files)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString movie = dir.filePath(QStringLiteral("tiny.mp4"));
    QProcess ffmpeg;
    ffmpeg.start(QStringLiteral("ffmpeg"),
                 {QStringLiteral("-hide_banner"), QStringLiteral("-loglevel"), QStringLiteral("error"),
                  QStringLiteral("-f"), QStringLiteral("lavfi"), QStringLiteral("-i"),
                  QStringLiteral("testsrc2=size=64x48:rate=10"), QStringLiteral("-t"), QStringLiteral("0.5"),
                  QStringLiteral("-c:v"), QStringLiteral("mpeg4"), movie});
    ASSERT_TRUE(ffmpeg.waitForFinished(30000));
    ASSERT_EQ(ffmpeg.exitCode(), 0) << ffmpeg.readAllStandardError().toStdString();

    const MediaInput input = openRecordingMedia(movie);
    ASSERT_TRUE(input);
    ASSERT_GE(avformat_find_stream_info(input.get(), nullptr), 0);
    EXPECT_EQ(input->nb_streams, 1u);
    EXPECT_EQ(input->streams[0]->codecpar->width, 64);

    // Playlists that would pull other files or addresses into an export,
    // also under a movie's name.
    const QString hls = dir.filePath(QStringLiteral("playlist.mp4"));
    ASSERT_TRUE(put(hls, "#EXTM3U\n#EXT-X-TARGETDURATION:1\n#EXTINF:1,\nfile:///etc/passwd\n"
                         "#EXTINF:1,\nhttp://127.0.0.1:9/x.ts\n#EXT-X-ENDLIST\n"));
    const QString concat = dir.filePath(QStringLiteral("concat.mp4"));
    ASSERT_TRUE(put(concat, ("ffconcat version 1.0\nfile '" + movie + "'\n").toUtf8()));
    const QString fifo = dir.filePath(QStringLiteral("pipe.mp4"));
    ASSERT_EQ(::mkfifo(QFile::encodeName(fifo).constData(), 0600), 0);
    const QString notAMovie = QStringLiteral("This file is not a movie that Veltrim can open.");

    struct Case {
        const char *name;
        QString path;
        QString message; // empty: any FFmpeg error
    };
    const Case cases[] = {
        {"HLS playlist", hls, {}},
        {"concat playlist", concat, {}},
        {"FIFO", fifo, notAMovie},
        {"device", QStringLiteral("/dev/zero"), notAMovie},
        {"folder", dir.path(), notAMovie},
        {"relative path", QStringLiteral("tiny.mp4"), notAMovie},
        {"missing file", dir.filePath(QStringLiteral("missing.mp4")), notAMovie},
    };
    const auto started = std::chrono::steady_clock::now();
    for (const Case &c : cases) {
        try {
            openRecordingMedia(c.path);
            ADD_FAILURE() << c.name << " was opened";
        } catch (const EditError &error) {
            if (c.message.isEmpty())
                EXPECT_EQ(error.domain(), QStringLiteral("FFmpeg")) << c.name;
            else
                EXPECT_EQ(error.localizedDescription(), c.message) << c.name;
        }
    }
    EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(10));
}

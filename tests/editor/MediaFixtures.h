#pragma once

// Small recordings made with the ffmpeg command for the editor's tests.

#include "TestSupport.h"

#include "editor/EditPlayer.h"
#include "editor/RecordingMediaFacts.h"

#include <QDir>
#include <QFile>
#include <QImage>
#include <QProcess>
#include <QStringList>

#include <gtest/gtest.h>

namespace veltrim::test {

// Runs ffmpeg quietly with the given arguments, writing `name` in the scratch
// folder (made once per run); answers the file's path.
inline QString makeMedia(const QString &name, const QStringList &arguments)
{
    const QString path = QDir(scratchDir()).filePath(name);
    if (QFile::exists(path))
        return path;
    QProcess ffmpeg;
    ffmpeg.setProcessChannelMode(QProcess::MergedChannels);
    ffmpeg.start(QStringLiteral("ffmpeg"),
                 QStringList{QStringLiteral("-v"), QStringLiteral("error"), QStringLiteral("-y")} + arguments +
                     QStringList{path});
    const bool done = ffmpeg.waitForFinished(120000);
    EXPECT_TRUE(done && ffmpeg.exitCode() == 0) << "ffmpeg failed: " << ffmpeg.readAll().toStdString();
    return path;
}

// Seconds of 320 × 240 video at 30 fps whose colour changes every second
// (red, green, blue, yellow, magenta, cyan, …) with a 440 Hz tone.
inline QString colourClip(const QString &name, int seconds, const QStringList &extra = {})
{
    const char *names[] = {"red", "lime", "blue", "yellow", "magenta", "cyan", "white", "gray"};
    QString filter;
    for (int i = 0; i < seconds; ++i)
        filter += QStringLiteral("color=c=%1:s=320x240:r=30:d=1[c%2];").arg(QLatin1String(names[i % 8])).arg(i);
    for (int i = 0; i < seconds; ++i)
        filter += QStringLiteral("[c%1]").arg(i);
    filter += QStringLiteral("concat=n=%1:v=1:a=0[v]").arg(seconds);
    return makeMedia(name, QStringList{QStringLiteral("-f"),
                                       QStringLiteral("lavfi"),
                                       QStringLiteral("-i"),
                                       QStringLiteral("sine=f=440:r=48000:d=%1").arg(seconds),
                                       QStringLiteral("-filter_complex"),
                                       filter,
                                       QStringLiteral("-map"),
                                       QStringLiteral("[v]"),
                                       QStringLiteral("-map"),
                                       QStringLiteral("0:a"),
                                       QStringLiteral("-c:v"),
                                       QStringLiteral("libx264"),
                                       QStringLiteral("-preset"),
                                       QStringLiteral("ultrafast"),
                                       QStringLiteral("-pix_fmt"),
                                       QStringLiteral("yuv420p"),
                                       QStringLiteral("-g"),
                                       QStringLiteral("15"),
                                       QStringLiteral("-c:a"),
                                       QStringLiteral("aac")} +
                               extra);
}

// Seconds of 320 × 240 video at 30 fps whose frames show their own number:
// eight vertical bars, white for a set bit (the lowest on the left), with a
// key frame every second and a 440 Hz tone.
inline QString frameNumberClip(const QString &name, int seconds)
{
    return makeMedia(name, {QStringLiteral("-f"), QStringLiteral("lavfi"), QStringLiteral("-i"),
                            QStringLiteral("color=c=black:s=320x240:r=30:d=%1,format=gray,"
                                           "geq=lum='255*mod(floor(N/pow(2\\,floor(X*8/W)))\\,2)'")
                                .arg(seconds),
                            QStringLiteral("-f"), QStringLiteral("lavfi"), QStringLiteral("-i"),
                            QStringLiteral("sine=f=440:r=48000:d=%1").arg(seconds), QStringLiteral("-c:v"),
                            QStringLiteral("libx264"), QStringLiteral("-preset"), QStringLiteral("ultrafast"),
                            QStringLiteral("-pix_fmt"), QStringLiteral("yuv420p"), QStringLiteral("-g"),
                            QStringLiteral("30"), QStringLiteral("-c:a"), QStringLiteral("aac")});
}

// The frame number that frameNumberClip() pictures show in `image`, read
// along its middle row.
inline int frameNumberIn(const QImage &image)
{
    int number = 0;
    for (int bit = 0; bit < 8; ++bit) {
        if (qGray(image.pixel(int((bit + 0.5) * image.width() / 8), image.height() / 2)) > 128)
            number |= 1 << bit;
    }
    return number;
}

// The player's item of kept ranges of a recording, laid out as the editor
// lays it (no ranges: the whole recording).
inline EditPlaybackItem playbackOf(const QString &recording, QList<RecordingEditRange> kept = {})
{
    const RecordingMediaFacts facts = probeRecording(recording);
    if (kept.isEmpty())
        kept = {{0, facts.duration}};
    return EditPlaybackItem::of(facts.tracks, facts.duration, kept, facts.displaySize);
}

} // namespace veltrim::test

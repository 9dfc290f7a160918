#pragma once

// Small recordings made with the ffmpeg command for the editor's tests.

#include "TestSupport.h"

#include "editor/EditPlayer.h"
#include "editor/RecordingMediaFacts.h"

#include <QDir>
#include <QFile>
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

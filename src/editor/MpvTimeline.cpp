#include "editor/MpvTimeline.h"

#include <QStringList>

namespace veltrim::MpvTimeline {

namespace {
QString seconds(double value)
{
    // Locale-independent, to the microsecond (mpv reads a C-style number).
    return QString::number(value, 'f', 6);
}
} // namespace

QString url(const EditPlaybackItem &item)
{
    if (item.playsWholeSource())
        return item.source;
    // "%<length in bytes>%<path>": the EDL takes that many bytes verbatim.
    const QString path = u'%' + QString::number(item.source.toUtf8().size()) + u'%' + item.source;
    QStringList segments;
    for (const RecordingEditRange &range : item.ranges) {
        const qint64 start = recordingMediaTime(range.start);
        const qint64 length = recordingMediaTime(range.end) - start;
        if (length <= 0)
            continue;
        segments.append(path + u',' + seconds(recordingSeconds(start)) + u',' + seconds(recordingSeconds(length)));
    }
    return QStringLiteral("edl://") + segments.join(u';');
}

QString audioGraph(int audioTracks)
{
    if (audioTracks <= 0)
        return {};
    // async=1 pads gaps between timestamps with silence.
    const QString fill = QStringLiteral("aresample=async=1");
    if (audioTracks == 1)
        return QStringLiteral("[aid1]") + fill + QStringLiteral("[ao]");
    QString inputs;
    for (int i = 1; i <= audioTracks; ++i)
        inputs += QStringLiteral("[aid%1]").arg(i);
    return inputs + QStringLiteral("amix=inputs=%1:duration=longest:normalize=0,").arg(audioTracks) + fill +
           QStringLiteral("[ao]");
}

} // namespace veltrim::MpvTimeline

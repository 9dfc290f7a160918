#pragma once

// The work both sides of the export benchmark do: the kept ranges of a 60 s
// recording and the overlays and mask drawn on it. The overlays' pictures
// are files in the benchmark's data folder that the driver makes (the text
// badge is rendered there, where fonts are loaded) and the export child
// reads.

#include "edit/RecordingEdit.h"

#include <QCoreApplication>
#include <QDir>
#include <QImage>
#include <QList>
#include <QString>

#include <memory>

namespace veltrim::bench {

inline constexpr double sourceSeconds = 60;
inline const QList<RecordingEditRange> cutRanges{{8, 20}, {31, 40}, {52, 60}};

struct Spans {
    RecordingEditRange text{2, 25};
    RecordingRect textRect{0.05, 0.05, 0.5, 0.15};
    double textOpacity = 0.9;
    RecordingEditRange picture{22, 45};
    RecordingRect pictureRect{0.6, 0.55, 0.35, 0.4};
    double pictureOpacity = 0.8;
    RecordingEditRange mask{30, 50};
    RecordingRect maskRect{0.1, 0.4, 0.3, 0.2};
};

inline const QString words = QStringLiteral("Click Save to keep your changes");

// bench-export-data beside the executables.
inline QString dataDir()
{
    const QString dir = QCoreApplication::applicationDirPath() + QStringLiteral("/bench-export-data");
    QDir().mkpath(dir);
    return dir;
}

inline QString textPng()
{
    return dataDir() + QStringLiteral("/text.png");
}

inline QString picturePng()
{
    return dataDir() + QStringLiteral("/picture.png");
}

inline RecordingBitmap loaded(const QString &path)
{
    return std::make_shared<const QImage>(QImage(path).convertToFormat(QImage::Format_ARGB32_Premultiplied));
}

// The edit list: the cuts, and with `drawings` the text overlay, the picture
// overlay and the mask.
inline QList<RecordingEdit> edits(bool drawings)
{
    QList<RecordingEdit> list;
    for (const RecordingEditRange &cut : cutRanges)
        list.append(RecordingEdit::cut(cut));
    if (!drawings)
        return list;
    const Spans spans;
    list.append(RecordingEdit::overlay(
        {spans.text, {loaded(textPng()), spans.textRect, spans.textOpacity}, RecordingOverlay::Content::text(words)}));
    list.append(RecordingEdit::overlay({spans.picture,
                                        {loaded(picturePng()), spans.pictureRect, spans.pictureOpacity},
                                        RecordingOverlay::Content::image(QStringLiteral("logo.png"))}));
    list.append(RecordingEdit::mask({spans.mask, spans.maskRect}));
    return list;
}

} // namespace veltrim::bench

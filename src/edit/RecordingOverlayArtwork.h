#pragma once

// The bitmaps of overlays: words rendered into a text badge (white lettering
// on a rounded, translucent black plate) and pictures decoded upright at a
// bounded size. Neither operation reports an error: nothing comes back when
// the input cannot make a bitmap, and the caller decides what to say.

#include "edit/RecordingEdit.h"

#include <QByteArray>
#include <QFont>
#include <QSize>
#include <QSizeF>
#include <QString>

#include <optional>

namespace veltrim {

// An opened picture: bytes whose format is recognised from their content and
// whose stored size is known before anything is decoded.
class RecordingImageSource
{
public:
    // Pictures held in memory, as a project file stores them. Vector formats
    // are not accepted here: they could refer to other files.
    static std::optional<RecordingImageSource> fromData(const QByteArray &bytes);
    // A picture file the user chose. Only a regular file is read.
    static std::optional<RecordingImageSource> fromFile(const QString &path);

    const QByteArray &bytes() const { return m_bytes; }
    const QByteArray &format() const { return m_format; }
    // The size the file declares, before its orientation is applied.
    QSize storedSize() const { return m_size; }
    // The width of one stored pixel over its height, as the file records it
    // (the density of a JPEG file's JFIF header, the pHYs chunk of a PNG
    // file); 1 when it records none.
    double pixelAspectRatio() const { return m_pixelAspect; }

    // Pictures larger than this are refused before decoding: a side above
    // 32768 pixels, or more than 256 megapixels.
    static constexpr int maximumSide = 32768;
    static constexpr qint64 maximumPixels = 256LL * 1024 * 1024;
    // Picture files above this size are not read.
    static constexpr qint64 maximumFileBytes = 256LL * 1024 * 1024;

private:
    static std::optional<RecordingImageSource> open(const QByteArray &bytes, bool allowVector);
    QByteArray m_bytes;
    QByteArray m_format;
    QSize m_size;
    double m_pixelAspect = 1;
};

// Pixel memory shared by the bitmaps of one batch of artwork, such as the
// overlays of one project: a small file can ask for many large bitmaps.
// Every bitmap is charged before its pixels are allocated, at 4 bytes a
// pixel whatever its format, together with the buffer its making needs
// meanwhile (a picture is decoded at its stored size before it is scaled);
// a bitmap whose charge would exceed what is left is not made.
class RecordingPixelBudget
{
public:
    explicit RecordingPixelBudget(qint64 bytes)
        : m_left(bytes)
    {}

    // Takes `kept` pixels for good when `kept` and `working` pixels fit in
    // what is left; false, taking nothing, otherwise.
    bool charge(QSize kept, QSize working = {});
    qint64 left() const { return m_left; }

private:
    qint64 m_left;
};

namespace RecordingOverlayArtwork {

// The badge's look: semibold face of the application's font at 80 px.
inline constexpr int fontPixelSize = 80;
inline constexpr double maximumTextWidth = 1120;
inline constexpr double maximumTextHeight = 4000;
inline constexpr int horizontalInset = 36;
inline constexpr int verticalInset = 22;
inline constexpr double plateRadius = 24;
inline constexpr double plateAlpha = 0.74;

// The font the badge is set in.
QFont badgeFont();

// The bitmap size for text measured at `measured`, or nothing when the text
// is empty (height 0) or taller than 4000 pixels: the measured size rounded
// up (the width limited to 1120), plus the insets on both sides, plus 2.
std::optional<QSize> badgeSize(QSizeF measured);

// The words as a badge (sRGB, 8-bit RGBA, premultiplied alpha), lines
// centred, wrapped at word boundaries (inside a word that is too long) at
// 1120 pixels. Nothing for empty words, a block taller than 4000 pixels, or
// a badge that `budget` (when given) cannot pay for.
RecordingBitmap text(const QString &words, RecordingPixelBudget *budget = nullptr);

// The picture decoded from its full image, with its pixels made square
// (the side along which stored pixels are denser is shrunk by the recorded
// pixel aspect ratio), turned upright by its orientation mark, and scaled
// down so that neither side exceeds maximumDimension (never up). Nothing
// when it cannot be decoded or `budget` (when given) cannot pay for it.
RecordingBitmap thumbnail(const RecordingImageSource &source, int maximumDimension,
                          RecordingPixelBudget *budget = nullptr);

} // namespace RecordingOverlayArtwork
} // namespace veltrim

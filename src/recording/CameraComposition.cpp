/*
 * Flips the inset into picture rows and draws its shape mask once at construction, so each frame
 * only paints. Compose copies the screen and lays the camera picture over it, clipped to the frame
 * when there is no outline, or painted into a layer that the mask trims when there is one. Images
 * or painters that cannot be made throw RecordingMediaError: code 5 for the mask, code 2 for a
 * frame.
 */
#include "recording/CameraComposition.h"

#include "common/AppLanguage.h"
#include "recording/RecordingMediaError.h"

#include <QPainter>
#include <QTransform>

#include <cmath>

namespace veltrim {

CameraComposition::CameraComposition(QSize canvas, CameraInsetGeometry inset, CameraImageSource cameraImage)
    : m_canvas(canvas)
    , m_inset(std::move(inset))
    , m_cameraImage(std::move(cameraImage))
{
    m_frameDown = flipped(m_inset.frame);
    if (m_inset.outline)
        m_mask = makeMask(*m_inset.outline, m_inset.frame, m_canvas.height());
}

QRectF CameraComposition::flipped(const QRectF &up) const
{
    // With a canvas 1080 high, a frame at y 40 and 200 high has its top row at 1080 − 40 − 200 =
    // 840.
    return QRectF(up.x(), double(m_canvas.height()) - up.y() - up.height(), up.width(), up.height());
}

CameraMask CameraComposition::makeMask(const QPainterPath &outline, const QRectF &frame, int canvasHeight)
{
    // The canvas height is whole, so flipping first and taking the integral
    // rectangle afterwards gives the same pixels as the other way round.
    const QTransform flip(1, 0, 0, -1, 0, canvasHeight);
    const QRectF down = flip.mapRect(frame);
    // QRect's right and bottom are inclusive, hence the − 1. A flipped left of 10.5 and right of
    // 110.5 give columns 10 to 110, 101 pixels wide.
    const QRect area(QPoint(int(std::floor(down.left())), int(std::floor(down.top()))),
                     QPoint(int(std::ceil(down.right())) - 1, int(std::ceil(down.bottom())) - 1));
    const auto failed = [] {
        return RecordingMediaError::video(5, AppLanguage::text("Could not add the camera to the video."));
    };
    // An empty or inverted frame throws rather than giving an empty mask.
    if (area.width() <= 0 || area.height() <= 0)
        throw failed();
    QImage coverage(area.size(), QImage::Format_Alpha8);
    if (coverage.isNull())
        throw failed();
    coverage.fill(Qt::transparent);
    QPainter painter(&coverage);
    if (!painter.isActive())
        throw failed();
    painter.setRenderHint(QPainter::Antialiasing);
    // The area's top-left corner lands on the coverage image's pixel (0, 0).
    painter.translate(-area.left(), -area.top());
    QPainterPath path = flip.map(outline);
    // Winding fill keeps the areas where an outline crosses itself filled.
    path.setFillRule(Qt::WindingFill);
    painter.fillPath(path, Qt::white);
    painter.end();
    return CameraMask{std::move(coverage), area};
}

QImage CameraComposition::compose(const QImage &screen) const
{
    std::optional<QImage> picture = m_cameraImage ? m_cameraImage() : std::nullopt;
    if (!picture || picture->isNull())
        return screen;
    return compose(screen, *picture);
}

QImage CameraComposition::compose(const QImage &screen, const QImage &picture) const
{
    // The placement keeps the picture's proportions, so it can reach past the frame; each path
    // below clips it to the frame.
    const QRectF target = flipped(m_inset.imageFrame(QSizeF(picture.size()), m_inset.frame));
    // A deep copy, so the caller's screen image is never painted on.
    QImage out = screen.copy();
    if (out.isNull())
        throw RecordingMediaError::video(2, AppLanguage::text("Could not add the camera to the video."));
    QPainter painter(&out);
    painter.setRenderHint(QPainter::SmoothPixmapTransform);
    if (!m_mask) {
        painter.setClipRect(m_frameDown);
        painter.drawImage(target, picture);
        return out;
    }
    // The picture, cropped to the inset, then kept only where the mask
    // covers it, over the screen.
    const QRect area = m_mask->area;
    QImage layer(area.size(), QImage::Format_ARGB32_Premultiplied);
    if (layer.isNull())
        throw RecordingMediaError::video(2, AppLanguage::text("Could not add the camera to the video."));
    layer.fill(Qt::transparent);
    {
        QPainter inset(&layer);
        inset.setRenderHint(QPainter::SmoothPixmapTransform);
        // The same offset as the mask, so layer pixel (0, 0) matches coverage pixel (0, 0).
        inset.translate(-area.left(), -area.top());
        inset.setClipRect(m_frameDown);
        inset.drawImage(target, picture);
        // The clip and offset are dropped so the mask lands from the layer's origin. DestinationIn
        // then scales the layer's alpha by the coverage, which clears the outside and softens the
        // edges.
        inset.setClipping(false);
        inset.resetTransform();
        inset.setCompositionMode(QPainter::CompositionMode_DestinationIn);
        inset.drawImage(0, 0, m_mask->coverage);
    }
    // The trimmed layer is blended source-over onto the copy at the mask's area.
    painter.drawImage(area.topLeft(), layer);
    return out;
}

} // namespace veltrim

#pragma once

// The parts of painting a layer tree, shared by the files that do it (not
// for use outside src/platform/layers):
//
//   LayerPainter.cpp     the tree walk: what is drawn where, and the public
//                        paintLayerTree / renderLayerTree
//   LayerContent.cpp     what one layer shows: background, shape or text
//   LayerShadows.cpp     blurred shadow pictures, shared between look-alikes
//   LayerPictures.cpp    pictures of steady shapes and their size steps
//   PolylineRaster.cpp   round-capped polylines (drag trails) rasterised
//                        segment by segment
//
// Every cache a layer keeps for painting lives in its LayerPaintCache.

#include "platform/layers/Layer.h"
#include "platform/layers/LayerInternal.h"
#include "platform/layers/PolylineRaster.h"

#include <QByteArray>
#include <QImage>
#include <QPainter>
#include <QPainterPath>
#include <QRgba64>
#include <QTransform>

#include <cstdint>
#include <memory>
#include <vector>

namespace veltrim {

struct ShadowPicture {
    QImage image;
    QPointF origin; // layer coordinates of the image's top-left pixel
    double resolution = 1;
};

struct LayerPaintCache {
    // The picture of a shape's shadow and content (see drawPicture).
    struct PictureKey {
        std::uint64_t generation = 0;
        double resolution = 0;
        QPointF fraction;
        QRectF extent;
        double lineWidth = 0;
        QRgba64 fill{}, stroke{}, background{};
        double shadowOpacity = 0;
        bool operator==(const PictureKey &) const = default;
    };
    PictureKey candidateKey, pictureKey;
    std::shared_ptr<const QImage> picture;

    // The shadow picture and what it was made for.
    bool shadowChecked = false;
    std::uint64_t shadowGeneration = 0;
    double shadowResolution = 0;
    QRectF shadowBounds;
    double lineWidth = -1;
    QRgb fill = 0, stroke = 0, background = 0;
    std::shared_ptr<const ShadowPicture> shadow;

    // A rasterised round-capped polyline (see strokePolyline): the raster,
    // the path drawn into it and what it was drawn for.
    std::unique_ptr<CapsuleRaster> line;
    QPainterPath linePath;
    QTransform lineTransform;
    double lineScale = 0;
    QRgb lineColor = 0;
    double lineWidthUsed = 0;
    QRect lineDevice;
    std::vector<QRect> lineRuns; // parts of the raster that hold ink
};

namespace painting {

// ----- LayerContent.cpp
// Draws what a layer itself shows (background, shape or text), without its
// shadow, in the painter's current state. `onScreen` allows the cached line
// raster, which belongs to the picture on screen.
void drawOwnContent(QPainter &p, const Layer &layer, const LayerState &s, double t, bool onScreen);
// The layer's shadow and content with the painter's transform; `opacity` is
// the layer's, applied to both.
void drawShadowAndContent(QPainter &p, const Layer &layer, const LayerState &s, double t, double opacity,
                          bool onScreen);
// A device's size in painter units: a widget counts in them, an image or a
// pixmap in its pixels.
QSizeF deviceSize(const QPaintDevice &device);

// ----- LayerShadows.cpp
// The layer's shadow picture at a resolution, made once per look; null when
// there is nothing to blur.
const ShadowPicture *shadowPicture(const Layer &layer, const LayerState &s, double t, double resolution);
// Everything that shapes a layer's look, as a key for sharing pictures.
QByteArray shadowSignature(const Layer &layer, const LayerState &s, double t, double resolution);
std::uint64_t shadowRenders();

template <typename T>
void put(QByteArray &out, const T &value)
{
    out.append(reinterpret_cast<const char *>(&value), sizeof(T));
}

// ----- LayerPictures.cpp
// Draws a steady shape from its picture; false when it is to be drawn
// directly (changing on every frame, a line with its own raster, too big).
bool drawPicture(QPainter &p, const Layer &layer, const LayerState &s, double t, const QRectF &extent);
std::uint64_t pictureRenders();
std::uint64_t stepPictureRenders();
qsizetype stepPictureBytes();
void setStepPicturesEnabled(bool enabled);

} // namespace painting
} // namespace veltrim

#pragma once

#include "platform/layers/Layer.h"

#include <QImage>
#include <QPainter>
#include <QRegion>
#include <QSize>

#include <cstdint>

namespace veltrim {

// Draws the presentation state of a tree at a media time with QPainter,
// antialiased. The root layer's own coordinates are the painter's current
// coordinates (the root's position, anchor and scale are not applied); every
// coordinate reported for a tree ("root coordinates") is in that space.
// Layers wholly outside the painter's clip are skipped.
void paintLayerTree(QPainter &painter, const Layer &root, double mediaTime);

// Renders a tree at t into a new ARGB32-premultiplied image of `size` device
// pixels, cleared to transparent, at `devicePixelRatio` pixels per unit.
QImage renderLayerTree(const Layer &root, const QSize &size, double mediaTime, double devicePixelRatio = 1);

// Redraws the part `region` (the image's logical coordinates, at its device
// pixel ratio) of `frame`, an ARGB32-premultiplied image: those pixels are
// cleared to transparent and the tree at t is drawn over them, the same
// pixels paintLayerTree draws. Pixels outside the region may be drawn over
// too: the frame is scratch there (copy out only the region).
//
// The drawing runs on a thread of Qt's global pool while the caller waits
// (see drawOnPoolThread in PoolDrawing.h). The tree must not change
// meanwhile (the caller waits, so only another thread could change it).
void renderLayerTree(QImage &frame, const Layer &root, double mediaTime, const QRegion &region);

class LayerPainter
{
public:
    // How many blurred shadow pictures have been made since start: a counter
    // for tests and benchmarks (shadows are made once per look, not per frame).
    static std::uint64_t shadowRenderCount();
    // How many pictures of steady shapes have been made (a steady shape is
    // drawn from its picture while only its place, scale or opacity change).
    static std::uint64_t pictureRenderCount();
    // How many renderLayerTree(frame, ...) calls drew on a pool thread.
    static std::uint64_t pooledRenderCount();
    // How many size steps of growing or shrinking pictures have been made
    // (each step once, then blended unscaled), and the memory they hold now
    // (kept under a fixed budget, least recently used dropped first).
    static std::uint64_t stepPictureRenderCount();
    static qsizetype stepPictureBytes();
    // Off: every frame scales the picture itself (for comparing the two).
    static void setStepPicturesEnabled(bool enabled);
};

} // namespace veltrim

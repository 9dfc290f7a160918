#pragma once

// The camera's picture pipeline: every frame is fitted to 640 x 480 (aspect
// fill, centred, the overflow cut), and with the blur on, the background
// behind the person is blurred.
//
//   QImage fitted = CameraEffects::fit(frame);              // camera thread
//   CameraEffects effects;                                 // one per camera
//   QImage shown = effects.blurBackground(fitted);          // blur worker thread
//
// The blur step: the whole frame blurred (Gaussian, sigma 15, edges
// extended; computed at a quarter of the size, where it is sixteen times
// cheaper and looks the same once scaled up), the person's mask from the
// segmentation network, averaged over time against flicker, softened and
// scaled up, then the sharp frame kept where the mask says person and the
// blurred one elsewhere. Without a mask (no model, a model refused) the
// whole frame comes out blurred.

#include "camera/PersonSegmenter.h"

#include <QImage>
#include <QSize>
#include <QSizeF>

#include <memory>
#include <vector>

namespace veltrim {

class CameraEffects
{
public:
    static constexpr int width = 640;
    static constexpr int height = 480;
    // How much of the new mask enters the running average per frame.
    static constexpr float maskSmoothing = 0.5f;

    // `modelPath`: where the segmentation model is read from, when the blur
    // is first used.
    explicit CameraEffects(QString modelPath = PersonSegmenter::modelPath());
    ~CameraEffects();

    // The size a source picture takes when scaled to cover 640 x 480.
    static QSizeF fittedSize(const QSize &source);
    // The source scaled to cover 640 x 480, centred and cut, in RGB32.
    static QImage fit(const QImage &source);

    // The whole picture blurred (sigma 15 at 640 x 480, edges extended).
    static QImage blurred(const QImage &fitted);
    // sharp where the mask (Grayscale8, 255 = person) says so, blurred elsewhere.
    static QImage composite(const QImage &sharp, const QImage &blurred, const QImage &mask);
    // A network mask (maskSize, values 0..1) softened and scaled to the
    // picture's size as Grayscale8.
    static QImage scaledMask(const std::vector<float> &mask, const QSize &maskSize, const QSize &size);

    // The blur step for one fitted frame.
    QImage blurBackground(const QImage &fitted);

    // Whether the model was loaded (false before the first blurred frame,
    // and when it is missing or was refused).
    bool segmenting() const { return m_segmenter != nullptr; }

private:
    QString m_modelPath;
    bool m_loadTried = false;
    std::unique_ptr<PersonSegmenter> m_segmenter;
    std::vector<float> m_average;
};

} // namespace veltrim

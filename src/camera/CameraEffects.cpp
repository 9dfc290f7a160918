/*
 * Fits camera frames to 640 x 480 and blurs their background. A separable Gaussian blurs a
 * quarter-size copy of the frame, the segmenter's mask is averaged across frames, softened and
 * scaled to the frame, and composite mixes sharp and blurred pixels by that mask. fit, blurred,
 * composite and scaledMask are static; blurBackground keeps per-camera state (the segmenter,
 * loaded on its first call, and the running mask average) with no locking of its own.
 */
#include "camera/CameraEffects.h"

#include <algorithm>
#include <cmath>

namespace veltrim {
namespace {

// Blurs one plane of floats with a Gaussian along rows, then columns,
// repeating the edge samples beyond the border.
void gaussian(std::vector<float> &plane, int w, int h, int channels, float sigma)
{
    // Three sigmas each side: sigma 3.75 gives radius ceil(11.25) = 12, a 25-tap kernel.
    const int radius = int(std::ceil(3 * sigma));
    std::vector<float> kernel(std::size_t(2 * radius + 1));
    // The weights are normalised to sum 1, so the blur keeps the picture's overall brightness.
    float sum = 0;
    for (int k = -radius; k <= radius; ++k)
        sum += kernel[std::size_t(k + radius)] = std::exp(-0.5f * float(k * k) / (sigma * sigma));
    for (float &k : kernel)
        k /= sum;

    // Row pass from plane into tmp, then column pass from tmp back into plane: 2 x (2r + 1) taps
    // per sample instead of (2r + 1) squared.
    std::vector<float> tmp(plane.size());
    for (int y = 0; y < h; ++y) {
        for (int x = 0; x < w; ++x) {
            for (int c = 0; c < channels; ++c) {
                float acc = 0;
                for (int k = -radius; k <= radius; ++k) {
                    // Clamping the index repeats the edge sample, so the border is not pulled
                    // toward black.
                    const int sx = std::clamp(x + k, 0, w - 1);
                    acc += kernel[std::size_t(k + radius)] * plane[(std::size_t(y) * w + sx) * channels + c];
                }
                tmp[(std::size_t(y) * w + x) * channels + c] = acc;
            }
        }
    }
    for (int y = 0; y < h; ++y) {
        for (int x = 0; x < w; ++x) {
            for (int c = 0; c < channels; ++c) {
                float acc = 0;
                for (int k = -radius; k <= radius; ++k) {
                    const int sy = std::clamp(y + k, 0, h - 1);
                    acc += kernel[std::size_t(k + radius)] * tmp[(std::size_t(sy) * w + x) * channels + c];
                }
                plane[(std::size_t(y) * w + x) * channels + c] = acc;
            }
        }
    }
}

} // namespace

CameraEffects::CameraEffects(QString modelPath)
    : m_modelPath(std::move(modelPath))
{}

CameraEffects::~CameraEffects() = default;

// Scales by the larger of the two ratios so both sides reach at least 640 x 480: 1920 x 1080 gives
// max(0.333, 0.444) = 0.444, so 853.3 x 480.
QSizeF CameraEffects::fittedSize(const QSize &source)
{
    // An empty source gives an empty size, which also avoids dividing by a zero side.
    if (source.isEmpty())
        return {};
    const double s = std::max(double(width) / source.width(), double(height) / source.height());
    return QSizeF(source.width() * s, source.height() * s);
}

QImage CameraEffects::fit(const QImage &source)
{
    if (source.isNull())
        return {};
    // Already the target size: no scaling, only a format conversion when needed.
    if (source.size() == QSize(width, height))
        return source.format() == QImage::Format_RGB32 ? source : source.convertToFormat(QImage::Format_RGB32);
    const QSizeF fitted = fittedSize(source.size());
    // Rounding the fitted size could fall a pixel short; the max keeps each side at least the
    // target so the crop stays inside the scaled picture.
    const QSize scaled(std::max(width, int(std::lround(fitted.width()))),
                       std::max(height, int(std::lround(fitted.height()))));
    const QImage big = source.scaled(scaled, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
    // Centred cut: for 853 x 480 the crop starts at x = (853 - 640) / 2 = 106, y = 0.
    return big.copy((scaled.width() - width) / 2, (scaled.height() - height) / 2, width, height)
        .convertToFormat(QImage::Format_RGB32);
}

QImage CameraEffects::blurred(const QImage &fitted)
{
    const QImage in = fitted.convertToFormat(QImage::Format_RGB32);
    // Integer division drops up to three pixels on the right and bottom; a picture under 4 pixels
    // on a side comes back unblurred.
    const int w = in.width() / 4, h = in.height() / 4;
    if (w < 1 || h < 1)
        return in;
    // A quarter of the size, each sample the mean of a 4 x 4 block.
    std::vector<float> small(std::size_t(w) * h * 3);
    for (int y = 0; y < h; ++y) {
        for (int x = 0; x < w; ++x) {
            int r = 0, g = 0, b = 0;
            for (int dy = 0; dy < 4; ++dy) {
                // Rows y*4 to y*4+3 and columns x*4 to x*4+3 of the input are averaged into one
                // small sample.
                const auto *row = reinterpret_cast<const QRgb *>(in.constScanLine(y * 4 + dy)) + x * 4;
                for (int dx = 0; dx < 4; ++dx) {
                    r += qRed(row[dx]);
                    g += qGreen(row[dx]);
                    b += qBlue(row[dx]);
                }
            }
            float *px = &small[(std::size_t(y) * w + x) * 3];
            px[0] = float(r) / 16;
            px[1] = float(g) / 16;
            px[2] = float(b) / 16;
        }
    }
    // Sigma 15 at full size becomes 15 / 4 = 3.75 on the quarter-size plane.
    gaussian(small, w, h, 3, 15.0f / 4);
    QImage out(w, h, QImage::Format_RGB32);
    for (int y = 0; y < h; ++y) {
        auto *row = reinterpret_cast<QRgb *>(out.scanLine(y));
        for (int x = 0; x < w; ++x) {
            const float *px = &small[(std::size_t(y) * w + x) * 3];
            // Adding 0.5 before truncating rounds the non-negative means to the nearest integer.
            row[x] = qRgb(int(px[0] + 0.5f), int(px[1] + 0.5f), int(px[2] + 0.5f));
        }
    }
    // Scaled back to the input's own size; the smooth scaling also blends away the 4 x 4 blocks.
    return out.scaled(in.size(), Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
}

// Callers pass blurred and mask with sharp's size, blurred as 32-bit RGB and mask as one byte per
// pixel, since all three are read row by row through raw pointers.
QImage CameraEffects::composite(const QImage &sharp, const QImage &blurred, const QImage &mask)
{
    QImage out(sharp.size(), QImage::Format_RGB32);
    for (int y = 0; y < sharp.height(); ++y) {
        const auto *s = reinterpret_cast<const QRgb *>(sharp.constScanLine(y));
        const auto *b = reinterpret_cast<const QRgb *>(blurred.constScanLine(y));
        const uchar *m = mask.constScanLine(y);
        auto *o = reinterpret_cast<QRgb *>(out.scanLine(y));
        for (int x = 0; x < sharp.width(); ++x) {
            const int a = m[x], na = 255 - a;
            // Linear mix rounded to nearest: a = 255 gives the sharp value, a = 0 the blurred one,
            // and a = 128 with 200 and 100 gives (25600 + 12700 + 127) / 255 = 150.
            const auto mix = [&](int sv, int bv) { return (sv * a + bv * na + 127) / 255; };
            o[x] = qRgb(mix(qRed(s[x]), qRed(b[x])), mix(qGreen(s[x]), qGreen(b[x])), mix(qBlue(s[x]), qBlue(b[x])));
        }
    }
    return out;
}

QImage CameraEffects::scaledMask(const std::vector<float> &mask, const QSize &maskSize, const QSize &size)
{
    const int w = maskSize.width(), h = maskSize.height();
    // Softens the edge a little (sigma 2 at the picture's scale is under one
    // mask pixel); scaling up smooths the rest.
    std::vector<float> soft(mask);
    // The sigma is 2 picture pixels expressed in mask pixels: a 256-wide mask under a 640-wide
    // picture gets 2 x 256 / 640 = 0.8.
    gaussian(soft, w, h, 1, 2.0f * float(w) / float(size.width()));
    QImage small(w, h, QImage::Format_Grayscale8);
    for (int y = 0; y < h; ++y) {
        uchar *row = small.scanLine(y);
        for (int x = 0; x < w; ++x)
            row[x] = uchar(std::clamp(soft[std::size_t(y) * w + x], 0.0f, 1.0f) * 255.0f + 0.5f);
    }
    return small.scaled(size, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
}

QImage CameraEffects::blurBackground(const QImage &fitted)
{
    const QImage blur = blurred(fitted);
    // Loading is attempted once; after a failed load every later frame comes out fully blurred
    // without another attempt.
    if (!m_loadTried) {
        m_loadTried = true;
        m_segmenter = PersonSegmenter::load(m_modelPath);
    }
    if (!m_segmenter)
        return blur;
    const std::vector<float> &mask = m_segmenter->segment(fitted);
    // The first mask, or one whose size differs from the stored average, restarts the average from
    // this mask.
    if (m_average.size() != mask.size()) {
        m_average = mask;
    } else {
        // Exponential average: with maskSmoothing 0.5, an average of 0 meeting steady values of 1
        // becomes 0.5, then 0.75, then 0.875.
        for (std::size_t i = 0; i < mask.size(); ++i)
            m_average[i] += maskSmoothing * (mask[i] - m_average[i]);
    }
    return composite(fitted, blur, scaledMask(m_average, m_segmenter->maskSize(), fitted.size()));
}

} // namespace veltrim

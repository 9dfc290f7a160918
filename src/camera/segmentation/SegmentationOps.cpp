/*
 * Float kernels over batch-free pictures laid out pixel by pixel with the channels innermost, so
 * element (y, x, k) lives at (y · w + x) · c + k. ConvWeights and DepthwiseWeights are prepared
 * once from the file's filters, then used by the convolution kernels on every call. The kernels
 * check no shapes themselves: they depend on the caller passing buffers and shapes that agree,
 * which SegmentationNetwork::load establishes. Fused activations are applied in a separate pass
 * over the finished output.
 */
#include "camera/segmentation/SegmentationOps.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace veltrim::segmentation {
namespace {

// relu6 clamps to [0, 6]; for example, −2 becomes 0 and 7.5 becomes 6.
inline float activate(float v, Activation activation)
{
    switch (activation) {
    case Activation::none:
        return v;
    case Activation::relu:
        return v > 0 ? v : 0;
    case Activation::relu6:
        return std::min(std::max(v, 0.0f), 6.0f);
    }
    return v;
}

// Applied in place after the whole output is written; with no activation the pass is skipped.
void activateAll(float *values, long count, Activation activation)
{
    if (activation == Activation::none)
        return;
    for (long i = 0; i < count; ++i)
        values[i] = activate(values[i], activation);
}

// How an operand is read for one output element: the whole shape, one
// value per channel, or one value.
enum class Broadcast { full, perChannel, single };

// A 1 × 1 × 1 operand with one output channel matches perChannel first, which reads the same
// single value.
Broadcast broadcastOf(Shape operand, Shape out)
{
    if (operand == out)
        return Broadcast::full;
    if (operand.h == 1 && operand.w == 1 && operand.c == out.c)
        return Broadcast::perChannel;
    return Broadcast::single; // the caller checked the shape is 1 x 1 x 1
}

// The common case where both operands have the output's shape is one flat loop; otherwise each
// pixel picks, for each operand, its own channels, the shared per-channel row, or element 0.
template <typename Op>
void elementwise(const float *a, Shape aShape, const float *b, Shape bShape, float *out, Shape outShape,
                 Activation activation, Op op)
{
    const Broadcast ba = broadcastOf(aShape, outShape);
    const Broadcast bb = broadcastOf(bShape, outShape);
    const long pixels = long(outShape.h) * outShape.w;
    const int c = outShape.c;
    if (ba == Broadcast::full && bb == Broadcast::full) {
        for (long i = 0; i < pixels * c; ++i)
            out[i] = op(a[i], b[i]);
    } else {
        for (long p = 0; p < pixels; ++p) {
            const float *pa = ba == Broadcast::full ? a + p * c : a;
            const float *pb = bb == Broadcast::full ? b + p * c : b;
            float *po = out + p * c;
            for (int k = 0; k < c; ++k)
                po[k] = op(pa[ba == Broadcast::single ? 0 : k], pb[bb == Broadcast::single ? 0 : k]);
        }
    }
    activateAll(out, outShape.size(), activation);
}

} // namespace

// SAME rounds up, in / stride (for example 144 with stride 2 gives 72); VALID counts the full
// kernel placements, for example (144 − 3 + 2) / 2 = 71.
int convOutputSize(int in, int kernel, int stride, Padding padding)
{
    if (padding == Padding::same)
        return (in + stride - 1) / stride;
    return (in - kernel + stride) / stride;
}

// The padding needed beyond the input is split with the smaller half before. For example, in 144,
// out 72, kernel 3, stride 2 gives (71 · 2 + 3 − 144) = 1, so 0 before and 1 after. VALID shapes
// give a negative total, which clamps to 0.
int padBefore(int in, int out, int kernel, int stride)
{
    const int total = std::max((out - 1) * stride + kernel - in, 0);
    return total / 2;
}

// Reorders the file's [out][ky][kx][in] filter to [ky][kx][in][out], so the innermost loops of
// conv2d and transposeConv2d read the weights for all output channels contiguously. A missing bias
// becomes zeros.
ConvWeights ConvWeights::fromModel(const float *filter, const float *bias, int outChannels, int kernelH, int kernelW,
                                   int inChannels)
{
    ConvWeights w;
    w.outChannels = outChannels;
    w.kernelH = kernelH;
    w.kernelW = kernelW;
    w.inChannels = inChannels;
    w.filter.resize(size_t(outChannels) * kernelH * kernelW * inChannels);
    for (int o = 0; o < outChannels; ++o)
        for (int ky = 0; ky < kernelH; ++ky)
            for (int kx = 0; kx < kernelW; ++kx)
                for (int i = 0; i < inChannels; ++i)
                    w.filter[((size_t(ky) * kernelW + kx) * inChannels + i) * outChannels + o] =
                        filter[((size_t(o) * kernelH + ky) * kernelW + kx) * inChannels + i];
    w.bias.assign(size_t(outChannels), 0.0f);
    if (bias)
        std::copy(bias, bias + outChannels, w.bias.begin());
    return w;
}

// The file layout [1][kh][kw][channels] is already tap-major with channels innermost, so it is
// copied as is.
DepthwiseWeights DepthwiseWeights::fromModel(const float *filter, const float *bias, int channels, int kernelH,
                                             int kernelW)
{
    DepthwiseWeights w;
    w.channels = channels;
    w.kernelH = kernelH;
    w.kernelW = kernelW;
    w.filter.assign(filter, filter + size_t(kernelH) * kernelW * channels);
    w.bias.assign(size_t(channels), 0.0f);
    if (bias)
        std::copy(bias, bias + channels, w.bias.begin());
    return w;
}

// Each output pixel starts from the bias and accumulates input × weight rows over its kernel
// window.
void conv2d(const float *in, Shape inShape, const ConvWeights &weights, const ConvOptions &options, float *out,
            Shape outShape)
{
    const int oc = weights.outChannels;
    const int ic = weights.inChannels;
    const float *bias = weights.bias.data();
    const float *filter = weights.filter.data();

    // With a 1 × 1 kernel and stride 1, output pixels map one to one onto input pixels under
    // either padding, so the window search is skipped.
    if (weights.kernelH == 1 && weights.kernelW == 1 && options.strideW == 1 && options.strideH == 1) {
        // A pointwise layer: every pixel is a small matrix-vector product.
        const long pixels = long(inShape.h) * inShape.w;
        for (long p = 0; p < pixels; ++p) {
            const float *px = in + p * ic;
            float *acc = out + p * oc;
            std::memcpy(acc, bias, sizeof(float) * size_t(oc));
            for (int i = 0; i < ic; ++i) {
                const float a = px[i];
                const float *row = filter + size_t(i) * oc;
                for (int o = 0; o < oc; ++o)
                    acc[o] += a * row[o];
            }
        }
        activateAll(out, outShape.size(), options.activation);
        return;
    }

    // Taps that fall outside the input are skipped below, which acts as zero padding.
    const int padTop = padBefore(inShape.h, outShape.h, weights.kernelH, options.strideH);
    const int padLeft = padBefore(inShape.w, outShape.w, weights.kernelW, options.strideW);
    for (int oy = 0; oy < outShape.h; ++oy) {
        for (int ox = 0; ox < outShape.w; ++ox) {
            float *acc = out + (long(oy) * outShape.w + ox) * oc;
            std::memcpy(acc, bias, sizeof(float) * size_t(oc));
            for (int ky = 0; ky < weights.kernelH; ++ky) {
                const int iy = oy * options.strideH + ky - padTop;
                if (iy < 0 || iy >= inShape.h)
                    continue;
                for (int kx = 0; kx < weights.kernelW; ++kx) {
                    const int ix = ox * options.strideW + kx - padLeft;
                    if (ix < 0 || ix >= inShape.w)
                        continue;
                    const float *px = in + (long(iy) * inShape.w + ix) * ic;
                    // The weights for one tap form an in × out block in the reordered filter.
                    const float *tap = filter + (size_t(ky) * weights.kernelW + kx) * ic * oc;
                    for (int i = 0; i < ic; ++i) {
                        const float a = px[i];
                        const float *row = tap + size_t(i) * oc;
                        for (int o = 0; o < oc; ++o)
                            acc[o] += a * row[o];
                    }
                }
            }
        }
    }
    activateAll(out, outShape.size(), options.activation);
}

void depthwiseConv2d(const float *in, Shape inShape, const DepthwiseWeights &weights, const ConvOptions &options,
                     float *out, Shape outShape)
{
    const int c = weights.channels;
    const int padTop = padBefore(inShape.h, outShape.h, weights.kernelH, options.strideH);
    const int padLeft = padBefore(inShape.w, outShape.w, weights.kernelW, options.strideW);
    const float *bias = weights.bias.data();
    // Each channel is filtered on its own: one multiply per channel per tap, with no sum across
    // channels.
    for (int oy = 0; oy < outShape.h; ++oy) {
        for (int ox = 0; ox < outShape.w; ++ox) {
            float *acc = out + (long(oy) * outShape.w + ox) * c;
            std::memcpy(acc, bias, sizeof(float) * size_t(c));
            for (int ky = 0; ky < weights.kernelH; ++ky) {
                const int iy = oy * options.strideH + ky - padTop;
                if (iy < 0 || iy >= inShape.h)
                    continue;
                for (int kx = 0; kx < weights.kernelW; ++kx) {
                    const int ix = ox * options.strideW + kx - padLeft;
                    if (ix < 0 || ix >= inShape.w)
                        continue;
                    const float *px = in + (long(iy) * inShape.w + ix) * c;
                    const float *tap = weights.filter.data() + (size_t(ky) * weights.kernelW + kx) * c;
                    for (int k = 0; k < c; ++k)
                        acc[k] += px[k] * tap[k];
                }
            }
        }
    }
    activateAll(out, outShape.size(), options.activation);
}

// Scatters instead of gathering: each input pixel adds its weighted kernel window into the output.
// The output must therefore be preset to the bias, and no fused activation is applied.
void transposeConv2d(const float *in, Shape inShape, const ConvWeights &weights, int strideW, int strideH,
                     Padding padding, float *out, Shape outShape)
{
    const int oc = weights.outChannels;
    const int ic = weights.inChannels;
    // Multiplying by the comparison makes the padding 0 for VALID. For SAME, for example, in 72,
    // stride 2, kernel 4, out 144 gives (71 · 2 + 4 − 144) / 2 = 1.
    const int padTop =
        std::max((inShape.h - 1) * strideH + weights.kernelH - outShape.h, 0) / 2 * (padding == Padding::same);
    const int padLeft =
        std::max((inShape.w - 1) * strideW + weights.kernelW - outShape.w, 0) / 2 * (padding == Padding::same);
    const long pixels = long(outShape.h) * outShape.w;
    for (long p = 0; p < pixels; ++p)
        std::memcpy(out + p * oc, weights.bias.data(), sizeof(float) * size_t(oc));
    for (int iy = 0; iy < inShape.h; ++iy) {
        for (int ix = 0; ix < inShape.w; ++ix) {
            const float *px = in + (long(iy) * inShape.w + ix) * ic;
            for (int ky = 0; ky < weights.kernelH; ++ky) {
                const int oy = iy * strideH + ky - padTop;
                if (oy < 0 || oy >= outShape.h)
                    continue;
                for (int kx = 0; kx < weights.kernelW; ++kx) {
                    const int ox = ix * strideW + kx - padLeft;
                    if (ox < 0 || ox >= outShape.w)
                        continue;
                    float *acc = out + (long(oy) * outShape.w + ox) * oc;
                    const float *tap = weights.filter.data() + (size_t(ky) * weights.kernelW + kx) * ic * oc;
                    for (int i = 0; i < ic; ++i) {
                        const float a = px[i];
                        const float *row = tap + size_t(i) * oc;
                        for (int o = 0; o < oc; ++o)
                            acc[o] += a * row[o];
                    }
                }
            }
        }
    }
}

void add(const float *a, Shape aShape, const float *b, Shape bShape, float *out, Shape outShape, Activation activation)
{
    elementwise(a, aShape, b, bShape, out, outShape, activation, [](float x, float y) { return x + y; });
}

void mul(const float *a, Shape aShape, const float *b, Shape bShape, float *out, Shape outShape, Activation activation)
{
    elementwise(a, aShape, b, bShape, out, outShape, activation, [](float x, float y) { return x * y; });
}

// Sums are taken in double so that large pictures do not lose small values; the output holds one
// mean per channel.
void meanOverPicture(const float *in, Shape inShape, float *out)
{
    const long pixels = long(inShape.h) * inShape.w;
    std::vector<double> sums(size_t(inShape.c), 0.0);
    for (long p = 0; p < pixels; ++p)
        for (int k = 0; k < inShape.c; ++k)
            sums[size_t(k)] += in[p * inShape.c + k];
    for (int k = 0; k < inShape.c; ++k)
        out[k] = float(sums[size_t(k)] / double(pixels));
}

void resizeBilinear(const float *in, Shape inShape, float *out, Shape outShape, bool alignCorners,
                    bool halfPixelCenters)
{
    // With aligned corners, the end samples map onto the end input pixels; for example, 72 to 144
    // gives a scale of 71 / 143 instead of 0.5.
    const auto scaleOf = [&](int inSize, int outSize) {
        if (alignCorners && outSize > 1)
            return float(inSize - 1) / float(outSize - 1);
        return float(inSize) / float(outSize);
    };
    const float scaleY = scaleOf(inShape.h, outShape.h);
    const float scaleX = scaleOf(inShape.w, outShape.w);
    struct Sample {
        int lower, upper;
        float fraction;
    };
    // Returns the two neighbouring input indices, clamped to the picture, and the weight of the
    // upper one.
    const auto sample = [&](int o, float scale, int inSize) {
        const float position = halfPixelCenters ? (float(o) + 0.5f) * scale - 0.5f : float(o) * scale;
        Sample s;
        // With half-pixel centres, 72 to 144 at o = 0 gives position −0.25. Both indices clamp to
        // 0, and although the fraction is −0.25, the weights still sum to 1 over the same pixel.
        // At o = 1, the position 0.25 gives pixels 0 and 1 with fraction 0.25.
        s.lower = std::max(int(std::floor(position)), 0);
        s.upper = std::min(int(std::ceil(position)), inSize - 1);
        s.fraction = position - float(s.lower);
        return s;
    };
    std::vector<Sample> columns(size_t(outShape.w));
    for (int ox = 0; ox < outShape.w; ++ox)
        columns[size_t(ox)] = sample(ox, scaleX, inShape.w);
    const int c = inShape.c;
    for (int oy = 0; oy < outShape.h; ++oy) {
        const Sample row = sample(oy, scaleY, inShape.h);
        const float *top = in + long(row.lower) * inShape.w * c;
        const float *bottom = in + long(row.upper) * inShape.w * c;
        for (int ox = 0; ox < outShape.w; ++ox) {
            const Sample &col = columns[size_t(ox)];
            float *po = out + (long(oy) * outShape.w + ox) * c;
            for (int k = 0; k < c; ++k) {
                const float tl = top[col.lower * c + k], tr = top[col.upper * c + k];
                const float bl = bottom[col.lower * c + k], br = bottom[col.upper * c + k];
                // The four weights sum to 1 for any fractions, so a clamped edge sample reproduces
                // the edge pixel.
                po[k] = tl * (1 - row.fraction) * (1 - col.fraction) + bl * row.fraction * (1 - col.fraction) +
                        tr * (1 - row.fraction) * col.fraction + br * row.fraction * col.fraction;
            }
        }
    }
}

void relu(const float *in, float *out, long count)
{
    for (long i = 0; i < count; ++i)
        out[i] = in[i] > 0 ? in[i] : 0;
}

// x · relu6(x + 3) / 6, which gives 0 at x = −3 and below, and x itself at x = 3 and above.
void hardSwish(const float *in, float *out, long count)
{
    for (long i = 0; i < count; ++i) {
        const float x = in[i];
        out[i] = x * std::min(std::max(x + 3.0f, 0.0f), 6.0f) / 6.0f;
    }
}

// For very negative inputs, exp overflows to infinity and the result is 0; very positive inputs
// give 1.
void logistic(const float *in, float *out, long count)
{
    for (long i = 0; i < count; ++i)
        out[i] = 1.0f / (1.0f + std::exp(-in[i]));
}

// The result is built from the exponent and mantissa fields as a non-negative value, then the sign
// bit is set on the float's bits.
float halfToFloat(std::uint16_t half)
{
    const std::uint32_t sign = std::uint32_t(half >> 15) << 31;
    const int exponent = (half >> 10) & 0x1f;
    const std::uint32_t mantissa = half & 0x3ff;
    float value;
    if (exponent == 0) {
        // Zero or subnormal: mantissa · 2^−24.
        value = std::ldexp(float(mantissa), -24);
    } else if (exponent == 31) {
        value = mantissa == 0 ? INFINITY : NAN;
    } else {
        // The hidden leading bit is restored; exponent 15 with mantissa 0 gives 1024 · 2^−10 = 1.
        value = std::ldexp(float(mantissa | 0x400), exponent - 25);
    }
    std::uint32_t bits;
    std::memcpy(&bits, &value, sizeof bits);
    // Setting the top bit of a non-negative float negates it, which keeps negative zero as well.
    bits |= sign;
    std::memcpy(&value, &bits, sizeof bits);
    return value;
}

} // namespace veltrim::segmentation

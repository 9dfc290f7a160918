#pragma once

// The operators of the person-segmentation network, on float tensors of one
// picture laid out row by row, each pixel's channels together (height,
// width, channels). Only what that network uses is here: 2-D convolution,
// depthwise convolution, the transposed convolution with bias, element-wise
// addition and multiplication (with a per-channel operand broadcast over a
// picture), the spatial mean, bilinear resizing with half-pixel centres,
// ReLU, hard swish, the logistic function and float16 weights.
//
//   Shape in{144, 256, 3}, out = convOutput(in, 3, 3, 2, 2, Padding::same);
//   ConvWeights w = ConvWeights::fromModel(filter, bias, 16, 3, 3, 3);
//   conv2d(input.data(), in, w, {2, 2, Padding::same}, output.data(), out);
//
// Filters come in the model's own order ([out][kh][kw][in], depthwise
// [1][kh][kw][channels]); ConvWeights keeps them reordered once, at load, so
// that the innermost loops run over consecutive output channels and the
// compiler can vectorise them. Padding follows the model format's rules:
// "same" pads the total needed, the smaller half before (so a stride-2
// layer over an even size pads 0 before and 1 after).

#include <cstdint>
#include <vector>

namespace veltrim::segmentation {

struct Shape {
    int h = 1;
    int w = 1;
    int c = 1;
    long size() const { return long(h) * w * c; }
    bool operator==(const Shape &) const = default;
};

enum class Padding { same, valid };
enum class Activation { none, relu, relu6 };

struct ConvOptions {
    int strideW = 1;
    int strideH = 1;
    Padding padding = Padding::same;
    Activation activation = Activation::none;
};

// The output size of a (depthwise) convolution along one axis, and the
// padding before the first input element.
int convOutputSize(int in, int kernel, int stride, Padding padding);
int padBefore(int in, int out, int kernel, int stride);

struct ConvWeights {
    int outChannels = 0;
    int kernelH = 0;
    int kernelW = 0;
    int inChannels = 0;
    // [kh][kw][in][out]
    std::vector<float> filter;
    std::vector<float> bias; // outChannels values (zeros when none)

    // From the model's [out][kh][kw][in] filter; bias may be null.
    static ConvWeights fromModel(const float *filter, const float *bias, int outChannels, int kernelH, int kernelW,
                                 int inChannels);
};

struct DepthwiseWeights {
    int channels = 0;
    int kernelH = 0;
    int kernelW = 0;
    std::vector<float> filter; // [kh][kw][channels], as in the model
    std::vector<float> bias;

    static DepthwiseWeights fromModel(const float *filter, const float *bias, int channels, int kernelH, int kernelW);
};

void conv2d(const float *in, Shape inShape, const ConvWeights &weights, const ConvOptions &options, float *out,
            Shape outShape);
void depthwiseConv2d(const float *in, Shape inShape, const DepthwiseWeights &weights, const ConvOptions &options,
                     float *out, Shape outShape);
// Transposed convolution with bias; weights in the model's [out][kh][kw][in]
// order (ConvWeights::fromModel). Each input pixel spreads over a kernel-sized
// block of the output, `stride` apart.
void transposeConv2d(const float *in, Shape inShape, const ConvWeights &weights, int strideW, int strideH,
                     Padding padding, float *out, Shape outShape);

// a op b, where each of a and b has the output's shape or is one value per
// channel (1 x 1 x C), or a single value.
void add(const float *a, Shape aShape, const float *b, Shape bShape, float *out, Shape outShape,
         Activation activation = Activation::none);
void mul(const float *a, Shape aShape, const float *b, Shape bShape, float *out, Shape outShape,
         Activation activation = Activation::none);

// The mean of each channel over the picture (the output is 1 x 1 x C).
void meanOverPicture(const float *in, Shape inShape, float *out);

// Bilinear resizing as the model format defines it: with half-pixel centres
// a sample at output position o reads input position (o + 0.5)·in/out − 0.5;
// with aligned corners o·(in − 1)/(out − 1); otherwise o·in/out; neighbours
// are clamped at the edges.
void resizeBilinear(const float *in, Shape inShape, float *out, Shape outShape, bool alignCorners,
                    bool halfPixelCenters);

void relu(const float *in, float *out, long count);
// x · min(max(x + 3, 0), 6) / 6
void hardSwish(const float *in, float *out, long count);
// 1 / (1 + e^−x)
void logistic(const float *in, float *out, long count);

// An IEEE 754 half-precision value as a float (subnormals, infinities and
// not-a-number included).
float halfToFloat(std::uint16_t half);

} // namespace veltrim::segmentation

// Each operator of the segmentation network on small cases worked out by
// hand.
#include "camera/segmentation/SegmentationOps.h"

#include <gtest/gtest.h>

#include <cmath>
#include <numeric>

using namespace veltrim::segmentation;

namespace {

std::vector<float> iota(int n, float first = 1)
{
    std::vector<float> v(static_cast<std::size_t>(n));
    std::iota(v.begin(), v.end(), first);
    return v;
}

void expectValues(const std::vector<float> &actual, const std::vector<float> &expected, float tolerance = 1e-5f)
{
    ASSERT_EQ(actual.size(), expected.size());
    for (std::size_t i = 0; i < actual.size(); ++i)
        EXPECT_NEAR(actual[i], expected[i], tolerance) << "at " << i;
}

} // namespace

TEST(SegmentationOps, OutputSizeAndPaddingFollowTheModelFormat)
{
    const struct {
        int in, kernel, stride;
        Padding padding;
        int out, before;
    } cases[] = {
        {256, 3, 2, Padding::same, 128, 0}, // stride 2 over an even size: 0 before, 1 after
        {255, 3, 2, Padding::same, 128, 1}, {16, 5, 1, Padding::same, 16, 2},
        {16, 3, 1, Padding::valid, 14, 0},  {9, 5, 2, Padding::same, 5, 2},
    };
    for (const auto &c : cases) {
        const int out = convOutputSize(c.in, c.kernel, c.stride, c.padding);
        EXPECT_EQ(out, c.out) << c.in << "/" << c.kernel << "/" << c.stride;
        if (c.padding == Padding::same)
            EXPECT_EQ(padBefore(c.in, out, c.kernel, c.stride), c.before) << c.in << "/" << c.kernel;
    }
}

TEST(SegmentationOps, Convolution)
{
    // 3x3 of ones over 1..9, "same": the centre sums everything, a corner
    // its four neighbours; the bias is added.
    {
        const std::vector<float> ones(9, 1.0f), bias{1.0f};
        const ConvWeights w = ConvWeights::fromModel(ones.data(), bias.data(), 1, 3, 3, 1);
        std::vector<float> out(9);
        conv2d(iota(9).data(), {3, 3, 1}, w, {}, out.data(), {3, 3, 1});
        expectValues(out, {13, 22, 17, 28, 46, 34, 25, 40, 29});
    }
    // Pointwise 2 -> 3 channels, filter [out][in]: (1,0), (0,1), (2,3); with a
    // fused ReLU the negative result is cut.
    {
        const std::vector<float> filter{1, 0, 0, 1, 2, 3}, bias{0, 0.5f, -1};
        const ConvWeights w = ConvWeights::fromModel(filter.data(), bias.data(), 3, 1, 1, 2);
        std::vector<float> out(6);
        conv2d(std::vector<float>{1, 2, -4, 1}.data(), {1, 2, 2}, w, {1, 1, Padding::same, Activation::relu},
               out.data(), {1, 2, 3});
        expectValues(out, {1, 2.5f, 7, 0, 1.5f, 0});
    }
    // Filter order [out][kh][kw][in]: on a single pixel only the centre tap
    // of each input channel counts.
    {
        std::vector<float> filter(2 * 3 * 3 * 2, 100.0f);
        const auto at = [](int o, int ky, int kx, int i) { return ((o * 3 + ky) * 3 + kx) * 2 + i; };
        filter[at(0, 1, 1, 0)] = 1;
        filter[at(0, 1, 1, 1)] = 2;
        filter[at(1, 1, 1, 0)] = 3;
        filter[at(1, 1, 1, 1)] = 4;
        const ConvWeights w = ConvWeights::fromModel(filter.data(), nullptr, 2, 3, 3, 2);
        std::vector<float> out(2);
        conv2d(std::vector<float>{10, 1}.data(), {1, 1, 2}, w, {}, out.data(), {1, 1, 2});
        expectValues(out, {12, 34});
    }
}

TEST(SegmentationOps, StrideTwoConvolutionReadsTheRightRows)
{
    // 4x4 input 1..16, 3x3 ones, stride 2, "same" (pad 0 before, 1 after):
    //   (0,0): rows 0-2, cols 0-2 = 1+2+3+5+6+7+9+10+11 = 54
    //   (0,1): rows 0-2, cols 2-3 = 3+4+7+8+11+12 = 45
    //   (1,0): rows 2-3, cols 0-2 = 9+10+11+13+14+15 = 72
    //   (1,1): rows 2-3, cols 2-3 = 11+12+15+16 = 54
    const std::vector<float> ones(9, 1.0f);
    const ConvWeights w = ConvWeights::fromModel(ones.data(), nullptr, 1, 3, 3, 1);
    std::vector<float> out(4);
    conv2d(iota(16).data(), {4, 4, 1}, w, {2, 2, Padding::same}, out.data(), {2, 2, 1});
    expectValues(out, {54, 45, 72, 54});
}

TEST(SegmentationOps, DepthwiseConvolution)
{
    // Two channels: the first with a 3x3 of ones, the second with 2 at the
    // centre only; input channel 1 is ten times channel 0; bias (0, 1).
    std::vector<float> in;
    for (float v : iota(9)) {
        in.push_back(v);
        in.push_back(10 * v);
    }
    std::vector<float> filter(9 * 2, 0.0f);
    for (int k = 0; k < 9; ++k)
        filter[k * 2] = 1;
    filter[4 * 2 + 1] = 2;
    const std::vector<float> bias{0, 1};
    const DepthwiseWeights w = DepthwiseWeights::fromModel(filter.data(), bias.data(), 2, 3, 3);
    std::vector<float> out(18);
    depthwiseConv2d(in.data(), {3, 3, 2}, w, {}, out.data(), {3, 3, 2});
    EXPECT_FLOAT_EQ(out[4 * 2], 45);      // centre, channel 0
    EXPECT_FLOAT_EQ(out[4 * 2 + 1], 101); // centre, channel 1: 2 x 50 + 1
    EXPECT_FLOAT_EQ(out[0], 12);          // corner, channel 0: 1+2+4+5
    EXPECT_FLOAT_EQ(out[1], 21);          // corner, channel 1: 2 x 10 + 1

    // Stride 2, 5x5 kernel over 4x4 ("same": a total pad of 3, 1 before and
    // 2 after), input 1..16 (sum 136).
    const std::vector<float> ones(25, 1.0f);
    const DepthwiseWeights w5 = DepthwiseWeights::fromModel(ones.data(), nullptr, 1, 5, 5);
    std::vector<float> out5(4);
    depthwiseConv2d(iota(16).data(), {4, 4, 1}, w5, {2, 2, Padding::same}, out5.data(), {2, 2, 1});
    //   (0,0): rows 0-3, cols 0-3 = 136
    //   (0,1): rows 0-3, cols 1-3 = 136 - (1+5+9+13) = 108
    //   (1,0): rows 1-3, cols 0-3 = 136 - (1+2+3+4) = 126
    //   (1,1): rows 1-3, cols 1-3 = 136 - 10 - 28 + 1 = 99
    expectValues(out5, {136, 108, 126, 99});
}

TEST(SegmentationOps, TransposedConvolutionWritesOneBlockPerPixel)
{
    // Input 1x2 = (1, 2); weights [1][2][2][1] = 1 2 / 3 4; bias 0.5;
    // stride 2: each input pixel spreads over its own 2x2 block.
    const std::vector<float> filter{1, 2, 3, 4}, bias{0.5f};
    const ConvWeights w = ConvWeights::fromModel(filter.data(), bias.data(), 1, 2, 2, 1);
    std::vector<float> out(8);
    transposeConv2d(std::vector<float>{1, 2}.data(), {1, 2, 1}, w, 2, 2, Padding::same, out.data(), {2, 4, 1});
    expectValues(out, {1.5f, 2.5f, 2.5f, 4.5f, 3.5f, 4.5f, 6.5f, 8.5f});

    // Two input channels sum into one output: weights [1][1][1][2] = (1, 10).
    const std::vector<float> filter2{1, 10};
    const ConvWeights w2 = ConvWeights::fromModel(filter2.data(), nullptr, 1, 1, 1, 2);
    std::vector<float> out2(1);
    transposeConv2d(std::vector<float>{3, 4}.data(), {1, 1, 2}, w2, 1, 1, Padding::same, out2.data(), {1, 1, 1});
    expectValues(out2, {43});
}

TEST(SegmentationOps, ElementWiseWithBroadcastAndMean)
{
    const std::vector<float> a{1, 2, 3, 4, 5, 6, 7, 8}; // 2x2 pixels, 2 channels
    std::vector<float> out(8);
    add(a.data(), {2, 2, 2}, std::vector<float>{10, 20}.data(), {1, 1, 2}, out.data(), {2, 2, 2});
    expectValues(out, {11, 22, 13, 24, 15, 26, 17, 28});
    mul(std::vector<float>{2, -1}.data(), {1, 1, 2}, a.data(), {2, 2, 2}, out.data(), {2, 2, 2});
    expectValues(out, {2, -2, 6, -4, 10, -6, 14, -8});
    add(a.data(), {2, 2, 2}, a.data(), {2, 2, 2}, out.data(), {2, 2, 2}, Activation::relu);
    expectValues(out, {2, 4, 6, 8, 10, 12, 14, 16});
    mul(a.data(), {2, 2, 2}, std::vector<float>{-1}.data(), {1, 1, 1}, out.data(), {2, 2, 2}, Activation::relu);
    expectValues(out, {0, 0, 0, 0, 0, 0, 0, 0});

    std::vector<float> mean(2);
    meanOverPicture(a.data(), {2, 2, 2}, mean.data());
    expectValues(mean, {4, 5});
}

TEST(SegmentationOps, BilinearResize)
{
    std::vector<float> out(4);
    // Half-pixel centres: samples at -0.25, 0.25, 0.75, 1.25, clamped at the ends.
    resizeBilinear(std::vector<float>{0, 1}.data(), {1, 2, 1}, out.data(), {1, 4, 1}, false, true);
    expectValues(out, {0, 0.25f, 0.75f, 1});
    // Plain: samples at 0, 0.5, 1, 1.5.
    resizeBilinear(std::vector<float>{0, 1}.data(), {1, 2, 1}, out.data(), {1, 4, 1}, false, false);
    expectValues(out, {0, 0.5f, 1, 1});
    // Aligned corners: 0, 1/3, 2/3, 1.
    resizeBilinear(std::vector<float>{0, 1}.data(), {1, 2, 1}, out.data(), {1, 4, 1}, true, false);
    expectValues(out, {0, 1 / 3.0f, 2 / 3.0f, 1});
    // Both axes: a 2x2 doubled with half-pixel centres; the centre four
    // mix all corners 9:3:3:1.
    std::vector<float> big(16);
    resizeBilinear(std::vector<float>{0, 16, 32, 48}.data(), {2, 2, 1}, big.data(), {4, 4, 1}, false, true);
    EXPECT_FLOAT_EQ(big[1 * 4 + 1], (9 * 0 + 3 * 16 + 3 * 32 + 48) / 16.0f);
    EXPECT_FLOAT_EQ(big[0], 0);
    EXPECT_FLOAT_EQ(big[15], 48);
}

TEST(SegmentationOps, ActivationsAndHalfFloats)
{
    const std::vector<float> x{-4, -1, 0, 1, 4};
    std::vector<float> out(5);
    relu(x.data(), out.data(), 5);
    expectValues(out, {0, 0, 0, 1, 4});
    hardSwish(x.data(), out.data(), 5);
    expectValues(out, {0, -1 / 3.0f, 0, 2 / 3.0f, 4});
    logistic(std::vector<float>{0, std::log(3.0f), -std::log(3.0f), -200, 200}.data(), out.data(), 5);
    expectValues(out, {0.5f, 0.75f, 0.25f, 0, 1});

    const struct {
        std::uint16_t half;
        float value;
    } halves[] = {{0x3c00, 1.0f},
                  {0xc000, -2.0f},
                  {0x3555, 0.333251953125f},
                  {0x0001, 5.96046448e-8f},
                  {0x03ff, 6.09755516e-5f},
                  {0x7bff, 65504.0f},
                  {0x0000, 0.0f},
                  {0x3800, 0.5f}};
    for (const auto &h : halves)
        EXPECT_FLOAT_EQ(halfToFloat(h.half), h.value) << std::hex << h.half;
    EXPECT_TRUE(std::signbit(halfToFloat(0x8000)));
    EXPECT_TRUE(std::isinf(halfToFloat(0x7c00)));
    EXPECT_TRUE(std::isinf(halfToFloat(0xfc00)) && halfToFloat(0xfc00) < 0);
    EXPECT_TRUE(std::isnan(halfToFloat(0x7e00)));
}

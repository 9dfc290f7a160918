/*
 * Turns a checked model file into an ordered list of prepared steps, then runs them over one float
 * buffer per tensor index. load() walks the operators in file order and validates each one against
 * the shapes recorded so far. A tensor may be read only after an earlier operator, or the network
 * input, has produced it, so the file order is the run order. Constant weights are decoded and
 * repacked into Step objects, and activation buffers are allocated only once every check has
 * passed. run() then replays the steps, each reading m_values at its input indices and writing the
 * buffer at its output index.
 */
#include "camera/segmentation/SegmentationNetwork.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <optional>

namespace veltrim::segmentation {
namespace {

// Every rejection goes through here with the same prefix, and [[noreturn]] lets helpers such as
// activationOf and paddingOf end on a call instead of a return.
[[noreturn]] void refuse(const std::string &what)
{
    throw ModelError("unsupported model: " + what);
}

// Largest tensor and largest total of activations accepted, in elements.
constexpr long maximumElements = 16L * 1024 * 1024;
// 128 Mi floats is 512 MiB; the sum is taken over every computed tensor at the end of load, before
// any buffer is allocated.
constexpr long maximumActivationElements = 128L * 1024 * 1024;

// Multiplies the dimensions, testing before each product that it cannot pass maximumElements (n >
// max / d is exactly when n · d > max), so it never overflows. For example, [1, 144, 256, 3] gives
// 110592, and an empty shape gives 1.
long elements(const std::vector<int> &shape)
{
    long n = 1;
    for (int d : shape) {
        if (d <= 0)
            refuse("a tensor has an empty or negative dimension");
        if (n > maximumElements / d)
            refuse("a tensor is too large");
        n *= d;
    }
    return n;
}

// Maps the fused-activation field of an options table; only codes 0, 1 and 3 are accepted, and any
// other value, 2 included, is refused.
Activation activationOf(std::int64_t code)
{
    switch (code) {
    case 0:
        return Activation::none;
    case 1:
        return Activation::relu;
    case 3:
        return Activation::relu6;
    default:
        refuse("an operator has a fused activation we do not run");
    }
}

Padding paddingOf(std::int64_t code)
{
    // Builtin options: SAME 0, VALID 1.
    if (code == 0)
        return Padding::same;
    if (code == 1)
        return Padding::valid;
    refuse("an operator has an unknown padding");
}

// One kind per prepared step; transposeConv has no builtin code and comes only from the named
// custom operator.
enum class Kind { conv, depthwise, transposeConv, add, mul, mean, resize, relu, hardSwish, logistic };

} // namespace

// Only the fields that match the kind are filled. in holds one tensor index, or two for add and
// mul. conv also carries the transposed convolution's weights.
struct SegmentationNetwork::Step {
    Kind kind;
    std::vector<int> in;
    int out = 0;
    ConvWeights conv;
    DepthwiseWeights depthwise;
    ConvOptions options;
    Activation activation = Activation::none;
    bool alignCorners = false;
    bool halfPixelCenters = false;
};

SegmentationNetwork::~SegmentationNetwork() = default;

// The steps are, in order: decode the constants, claim the input, validate and prepare each
// operator, check the output, sum the activations, then allocate and free buffers. Any failure
// throws before the network is returned, so a caller never gets a half-checked one.
std::unique_ptr<SegmentationNetwork> SegmentationNetwork::load(const QByteArray &bytes)
{
    const ModelFile file = ModelFile::read(bytes);
    std::unique_ptr<SegmentationNetwork> net(new SegmentationNetwork);
    const std::size_t count = file.tensors.size();
    net->m_values.resize(count);
    net->m_shapes.resize(count);

    // Constant tensors: float32 as they are, float16 kept for their
    // dequantize operators, int32 for sizes and axes.
    std::vector<bool> constant(count, false);
    // float16 and int32 data are kept aside by tensor index. They are read later by dequantize,
    // mean and resize operators, and are never marked constant themselves.
    std::vector<std::vector<std::uint16_t>> halves(count);
    std::vector<std::vector<int>> ints(count);
    for (std::size_t i = 0; i < count; ++i) {
        const ModelTensor &t = file.tensors[i];
        // A tensor without data is one computed at run time, so it is left for activation() to
        // claim.
        if (t.data.isEmpty())
            continue;
        const long n = elements(t.shape);
        // The byte count must equal elements × width; a 3 × 3 × 3 × 16 float32 filter, for
        // example, needs 432 × 4 = 1728 bytes.
        const auto expect = [&](long width) {
            if (t.data.size() != n * width)
                refuse("a constant's data does not match its shape");
        };
        switch (TensorType(t.type)) {
        case TensorType::float32: {
            expect(4);
            std::vector<float> values(static_cast<std::size_t>(n));
            // Copying bytes, rather than casting the QByteArray pointer, makes the alignment of
            // the file data irrelevant.
            std::memcpy(values.data(), t.data.constData(), std::size_t(n) * 4);
            for (float v : values)
                if (!std::isfinite(v))
                    refuse("a weight is not a finite number");
            net->m_values[i] = std::move(values);
            constant[i] = true;
            break;
        }
        // float16 constants become usable weights only through a dequantize operator; until then
        // floats() refuses them.
        case TensorType::float16:
            expect(2);
            halves[i].resize(std::size_t(n));
            std::memcpy(halves[i].data(), t.data.constData(), std::size_t(n) * 2);
            break;
        case TensorType::int32:
            expect(4);
            ints[i].resize(std::size_t(n));
            std::memcpy(ints[i].data(), t.data.constData(), std::size_t(n) * 4);
            break;
        default:
            refuse("a constant has a type we do not read");
        }
    }

    // Checks a batch-of-one four-dimensional tensor, also bounding its size through elements(),
    // and returns it as height, width, channels.
    const auto shape4 = [&](int index) {
        const std::vector<int> &s = file.tensors[std::size_t(index)].shape;
        if (s.size() != 4 || s[0] != 1)
            refuse("a picture tensor is not of one picture");
        elements(s);
        return Shape{s[1], s[2], s[3]};
    };
    // Accepts float32 constants from the file, or outputs of dequantize operators that come
    // earlier in the file.
    const auto floats = [&](int index) -> const std::vector<float> & {
        if (index < 0 || !constant[std::size_t(index)])
            refuse("a weight is not constant");
        return net->m_values[std::size_t(index)];
    };
    // Marks a tensor computed at run time, with its shape; it must not be a constant.
    std::vector<bool> computed(count, false);
    // Claims a tensor as written by the current operator (or as the network input). Because an
    // operand is already claimed, an operator whose output equals one of its inputs is refused as
    // a double write, so run() never reads and writes one buffer in the same step.
    const auto activation = [&](int index) {
        if (index < 0 || constant[std::size_t(index)] || !halves[std::size_t(index)].empty() ||
            !ints[std::size_t(index)].empty())
            refuse("an operator's picture operand is a constant");
        if (computed[std::size_t(index)])
            refuse("a tensor is written twice");
        const Shape s = shape4(index);
        net->m_shapes[std::size_t(index)] = s;
        computed[std::size_t(index)] = true;
        return s;
    };
    // Has no bounds check of its own and indexes computed directly.
    const auto ready = [&](int index) {
        if (!computed[std::size_t(index)])
            refuse("an operator reads a tensor before it is computed");
        return net->m_shapes[std::size_t(index)];
    };
    // Requires exact operand counts; convolutions use their own check because their bias is
    // optional.
    const auto needOperands = [](const ModelOperator &op, std::size_t in, std::size_t out) {
        if (op.inputs.size() != in || op.outputs.size() != out)
            refuse("an operator has an unexpected number of operands");
    };

    if (file.inputs.size() != 1 || file.outputs.size() != 1)
        refuse("the network does not have one input and one output");
    net->m_input = file.inputs[0];
    net->m_output = file.outputs[0];
    // The input is claimed like an operator output, so the first operators can read it through
    // ready().
    const Shape inputShape = activation(net->m_input);
    if (inputShape.c != 3)
        refuse("the input is not an RGB picture");

    for (const ModelOperator &op : file.operators) {
        auto step = std::make_unique<Step>();
        // Only a convolution's bias may be left out (-1).
        for (std::size_t k = 0; k < op.inputs.size(); ++k) {
            const bool optionalBias =
                k == 2 && (op.builtinCode == Builtin::conv2d || op.builtinCode == Builtin::depthwiseConv2d);
            if (op.inputs[k] < 0 && !optionalBias)
                refuse("an operator leaves out a required operand");
        }
        switch (op.builtinCode) {
        case Builtin::dequantize: {
            needOperands(op, 1, 1);
            // For an input that is not a float16 constant, src is empty and the check below
            // refuses it.
            const auto &src = halves[std::size_t(op.inputs[0])];
            const int out = op.outputs[0];
            if (src.empty() || TensorType(file.tensors[std::size_t(out)].type) != TensorType::float32 ||
                file.tensors[std::size_t(out)].shape != file.tensors[std::size_t(op.inputs[0])].shape)
                refuse("a dequantize operator does not turn a float16 constant into floats");
            std::vector<float> values(src.size());
            for (std::size_t k = 0; k < src.size(); ++k) {
                values[k] = halfToFloat(src[k]);
                if (!std::isfinite(values[k]))
                    refuse("a weight is not a finite number");
            }
            net->m_values[std::size_t(out)] = std::move(values);
            constant[std::size_t(out)] = true;
            // No step is stored: the conversion happens once at load time. Operators that use the
            // result must come after it in the file.
            continue; // done once, here
        }
        case Builtin::conv2d:
        case Builtin::depthwiseConv2d: {
            const bool depthwise = op.builtinCode == Builtin::depthwiseConv2d;
            if (op.inputs.size() < 2 || op.inputs.size() > 3 || op.outputs.size() != 1)
                refuse("a convolution has an unexpected number of operands");
            const Shape in = ready(op.inputs[0]);
            const std::vector<int> &fs = file.tensors[std::size_t(op.inputs[1])].shape;
            const std::vector<float> &filter = floats(op.inputs[1]);
            if (fs.size() != 4)
                refuse("a filter is not four-dimensional");
            // Filters are [out, kh, kw, in] for a convolution and [1, kh, kw, channels] for a
            // depthwise one.
            const int outChannels = depthwise ? fs[3] : fs[0];
            const float *bias = nullptr;
            if (op.inputs.size() == 3 && op.inputs[2] != -1) {
                const std::vector<float> &b = floats(op.inputs[2]);
                if (long(b.size()) != outChannels)
                    refuse("a bias does not match its filter");
                bias = b.data();
            }
            // Option fields by number: 0 padding, 1 and 2 stride across and down. Then comes
            // activation 3 with dilation 4 and 5 for a convolution, or depth multiplier 3,
            // activation 4 and dilation 5 and 6 for a depthwise one. Absent fields take the
            // defaults given.
            const int strideField = 1;
            step->options.padding = paddingOf(op.option(0, 0));
            step->options.strideW = int(op.option(strideField, 1));
            step->options.strideH = int(op.option(strideField + 1, 1));
            if (depthwise) {
                if (op.option(3, 1) != 1 || fs[0] != 1 || fs[3] != in.c)
                    refuse("a depthwise convolution has a depth multiplier other than 1");
                step->options.activation = activationOf(op.option(4, 0));
                if (op.option(5, 1) != 1 || op.option(6, 1) != 1)
                    refuse("a convolution is dilated");
            } else {
                if (fs[3] != in.c)
                    refuse("a filter does not match its input's channels");
                step->options.activation = activationOf(op.option(3, 0));
                if (op.option(4, 1) != 1 || op.option(5, 1) != 1)
                    refuse("a convolution is dilated");
            }
            // This keeps strides between 1 and 8.
            if (step->options.strideW < 1 || step->options.strideH < 1 || step->options.strideW > 8 ||
                step->options.strideH > 8)
                refuse("a convolution has an unusual stride");
            const int kh = fs[1], kw = fs[2];
            const Shape out = activation(op.outputs[0]);
            // For example, an input of height 144 with kernel 3 and stride 2 must give 72 with
            // SAME padding and 71 with VALID.
            const Shape expected{convOutputSize(in.h, kh, step->options.strideH, step->options.padding),
                                 convOutputSize(in.w, kw, step->options.strideW, step->options.padding), outChannels};
            if (out != expected)
                refuse("a convolution's output has the wrong shape");
            if (depthwise)
                step->depthwise = DepthwiseWeights::fromModel(filter.data(), bias, outChannels, kh, kw);
            else
                step->conv = ConvWeights::fromModel(filter.data(), bias, outChannels, kh, kw, in.c);
            // Only convolution weights and biases are counted; dequantized constants count here,
            // through the filters they become.
            net->m_parameters += long(filter.size()) + (bias ? outChannels : 0);
            step->kind = depthwise ? Kind::depthwise : Kind::conv;
            step->in = {op.inputs[0]};
            step->out = op.outputs[0];
            break;
        }
        case Builtin::custom: {
            if (op.customCode != "Convolution2DTransposeBias")
                refuse("a custom operator we do not run: " + op.customCode);
            needOperands(op, 3, 1);
            const Shape in = ready(op.inputs[0]);
            const std::vector<int> &fs = file.tensors[std::size_t(op.inputs[1])].shape;
            const std::vector<float> &filter = floats(op.inputs[1]);
            const std::vector<float> &bias = floats(op.inputs[2]);
            if (fs.size() != 4 || fs[3] != in.c || long(bias.size()) != fs[0])
                refuse("a transposed convolution's weights do not match");
            // Its options are a plain 12-byte record: padding (1 same,
            // 2 valid), stride across, stride down.
            if (op.customOptions.size() != 12)
                refuse("a transposed convolution's options are malformed");
            // The record is copied into int32 values rather than read in place, for the same
            // alignment reason as the constants.
            std::int32_t raw[3];
            std::memcpy(raw, op.customOptions.constData(), sizeof raw);
            if (raw[0] != 1 && raw[0] != 2)
                refuse("a transposed convolution has an unknown padding");
            if (raw[1] < 1 || raw[2] < 1 || raw[1] > 8 || raw[2] > 8)
                refuse("a transposed convolution has an unusual stride");
            step->options.padding = raw[0] == 1 ? Padding::same : Padding::valid;
            step->options.strideW = raw[1];
            step->options.strideH = raw[2];
            const Shape out = activation(op.outputs[0]);
            // For example, an input of 72 with kernel 4 and stride 2 gives 144 with SAME padding
            // and (72 − 1) · 2 + 4 = 146 with VALID.
            const auto size = [&](int n, int k, int s) {
                return step->options.padding == Padding::same ? n * s : (n - 1) * s + k;
            };
            // raw[2] is the stride down, so it goes with height and raw[1] with width.
            if (out != Shape{size(in.h, fs[1], raw[2]), size(in.w, fs[2], raw[1]), fs[0]})
                refuse("a transposed convolution's output has the wrong shape");
            step->conv = ConvWeights::fromModel(filter.data(), bias.data(), fs[0], fs[1], fs[2], in.c);
            net->m_parameters += long(filter.size() + bias.size());
            step->kind = Kind::transposeConv;
            step->in = {op.inputs[0]};
            step->out = op.outputs[0];
            break;
        }
        case Builtin::add:
        case Builtin::mul: {
            needOperands(op, 2, 1);
            const Shape a = ready(op.inputs[0]);
            const Shape b = ready(op.inputs[1]);
            const Shape out = activation(op.outputs[0]);
            // Each operand must match the output or be a 1 × 1 value per channel (or a single
            // value); at least one must match the output, which fixes the output's size.
            const auto fits = [&](Shape s) { return s == out || (s.h == 1 && s.w == 1 && (s.c == out.c || s.c == 1)); };
            if (!fits(a) || !fits(b) || (a != out && b != out))
                refuse("an element-wise operator's operands do not broadcast");
            step->activation = activationOf(op.option(0, 0));
            step->kind = op.builtinCode == Builtin::add ? Kind::add : Kind::mul;
            step->in = {op.inputs[0], op.inputs[1]};
            step->out = op.outputs[0];
            break;
        }
        case Builtin::mean: {
            needOperands(op, 2, 1);
            const Shape in = ready(op.inputs[0]);
            // The axes are sorted so that [2, 1] is accepted like [1, 2]; option 0 must ask to
            // keep the reduced dimensions.
            std::vector<int> axes = ints[std::size_t(op.inputs[1])];
            std::sort(axes.begin(), axes.end());
            if (axes != std::vector<int>{1, 2} || op.option(0, 0) != 1)
                refuse("a mean is not over the picture with its dimensions kept");
            if (activation(op.outputs[0]) != Shape{1, 1, in.c})
                refuse("a mean's output has the wrong shape");
            step->kind = Kind::mean;
            step->in = {op.inputs[0]};
            step->out = op.outputs[0];
            break;
        }
        case Builtin::resizeBilinear: {
            needOperands(op, 2, 1);
            const Shape in = ready(op.inputs[0]);
            // The size operand comes from the int32 constants and gives [height, width]; a
            // non-constant one is empty and refused by the size check.
            const std::vector<int> &size = ints[std::size_t(op.inputs[1])];
            const Shape out = activation(op.outputs[0]);
            if (size.size() != 2 || out != Shape{size[0], size[1], in.c})
                refuse("a resize's output has the wrong shape");
            // These two flags select how resizeBilinear places its samples.
            step->alignCorners = op.option(2, 0) != 0;
            step->halfPixelCenters = op.option(3, 0) != 0;
            if (step->alignCorners && step->halfPixelCenters)
                refuse("a resize asks for aligned corners and half-pixel centres together");
            step->kind = Kind::resize;
            step->in = {op.inputs[0]};
            step->out = op.outputs[0];
            break;
        }
        case Builtin::relu:
        case Builtin::hardSwish:
        case Builtin::logistic: {
            needOperands(op, 1, 1);
            const Shape in = ready(op.inputs[0]);
            // An activation's output must have exactly its input's shape, since the kernels run
            // over a flat element count.
            if (activation(op.outputs[0]) != in)
                refuse("an activation changes its operand's shape");
            step->kind = op.builtinCode == Builtin::relu        ? Kind::relu
                         : op.builtinCode == Builtin::hardSwish ? Kind::hardSwish
                                                                : Kind::logistic;
            step->in = {op.inputs[0]};
            step->out = op.outputs[0];
            break;
        }
        default:
            refuse("an operator we do not run (code " + std::to_string(op.builtinCode) + ")");
        }
        net->m_steps.push_back(std::move(step));
    }

    // The network output must be produced by some operator, or be the input itself.
    const Shape outputShape = ready(net->m_output);
    if (outputShape.h != inputShape.h || outputShape.w != inputShape.w || outputShape.c != 1)
        refuse("the output is not one mask value per input pixel");

    // The activations' memory, checked in total before it is taken.
    long total = 0;
    for (std::size_t i = 0; i < count; ++i) {
        if (computed[i])
            total += net->m_shapes[i].size();
    }
    if (total > maximumActivationElements)
        refuse("the activations need too much memory");
    // Buffers are allocated only after the total is checked and are zero-filled, so every computed
    // tensor has exactly h · w · c floats.
    for (std::size_t i = 0; i < count; ++i) {
        if (computed[i])
            net->m_values[i].assign(std::size_t(net->m_shapes[i].size()), 0.0f);
    }
    // Constants that only fed dequantize operators or shapes are not needed
    // beyond this point; the prepared weights hold their own copies.
    for (std::size_t i = 0; i < count; ++i) {
        // Only the buffers of computed tensors are kept.
        if (!computed[i])
            std::vector<float>().swap(net->m_values[i]);
    }
    return net;
}

// Shapes of computed tensors are recorded by activation() during load.
Shape SegmentationNetwork::inputShape() const
{
    return m_shapes[std::size_t(m_input)];
}

Shape SegmentationNetwork::outputShape() const
{
    return m_shapes[std::size_t(m_output)];
}

// Points at h · w · c floats laid out pixel by pixel with the channels innermost.
float *SegmentationNetwork::input()
{
    return m_values[std::size_t(m_input)].data();
}

// After load this counts only computed tensors, because the constants' buffers are emptied.
long SegmentationNetwork::activationBytes() const
{
    long total = 0;
    for (const auto &v : m_values)
        total += long(v.size() * sizeof(float));
    return total;
}

// Steps run in file order, so each reads buffers filled earlier in the same run (or the input). No
// step writes into a buffer it reads.
const float *SegmentationNetwork::run()
{
    for (const auto &step : m_steps) {
        const float *in = m_values[std::size_t(step->in[0])].data();
        const Shape inShape = m_shapes[std::size_t(step->in[0])];
        float *out = m_values[std::size_t(step->out)].data();
        const Shape outShape = m_shapes[std::size_t(step->out)];
        switch (step->kind) {
        case Kind::conv:
            conv2d(in, inShape, step->conv, step->options, out, outShape);
            break;
        case Kind::depthwise:
            depthwiseConv2d(in, inShape, step->depthwise, step->options, out, outShape);
            break;
        case Kind::transposeConv:
            transposeConv2d(in, inShape, step->conv, step->options.strideW, step->options.strideH,
                            step->options.padding, out, outShape);
            break;
        case Kind::add:
        case Kind::mul: {
            // Only add and mul store a second operand.
            const float *b = m_values[std::size_t(step->in[1])].data();
            const Shape bShape = m_shapes[std::size_t(step->in[1])];
            if (step->kind == Kind::add)
                add(in, inShape, b, bShape, out, outShape, step->activation);
            else
                mul(in, inShape, b, bShape, out, outShape, step->activation);
            break;
        }
        case Kind::mean:
            // The output shape is not passed, because load fixed it to 1 × 1 × c.
            meanOverPicture(in, inShape, out);
            break;
        case Kind::resize:
            resizeBilinear(in, inShape, out, outShape, step->alignCorners, step->halfPixelCenters);
            break;
        // The activation kernels see only a flat count; load has checked that input and output
        // sizes match.
        case Kind::relu:
            relu(in, out, outShape.size());
            break;
        case Kind::hardSwish:
            hardSwish(in, out, outShape.size());
            break;
        case Kind::logistic:
            logistic(in, out, outShape.size());
            break;
        }
    }
    // This buffer is overwritten by the next run().
    return m_values[std::size_t(m_output)].data();
}

} // namespace veltrim::segmentation

#pragma once

// The person-segmentation network, run by our own interpreter for exactly
// the operators it uses (SegmentationOps.h).
//
//   auto network = SegmentationNetwork::load(bytes);   // throws ModelError
//   float *in = network->input();                       // 144 x 256 x 3, RGB in [0, 1]
//   ... fill in ...
//   const float *mask = network->run();                 // 144 x 256, 1 = person
//
// Loading checks everything before anything runs: each operator's kind,
// options and operand shapes, the constant weights (float16 weights behind
// their dequantize operators are converted once here, and must be finite),
// and the total memory the activations need. A model that uses anything
// else is refused, so a changed or damaged file can never make run() read or
// write out of bounds.
//
// One network belongs to one thread at a time: run() writes its activation
// buffers in place.

#include "camera/segmentation/ModelFile.h"
#include "camera/segmentation/SegmentationOps.h"

#include <QByteArray>

#include <memory>
#include <vector>

namespace veltrim::segmentation {

class SegmentationNetwork
{
public:
    static std::unique_ptr<SegmentationNetwork> load(const QByteArray &bytes);
    ~SegmentationNetwork();

    Shape inputShape() const;
    Shape outputShape() const;

    // The input tensor, to be filled before run().
    float *input();
    // Runs the network; the answer stays valid until the next run().
    const float *run();

    int operatorCount() const { return int(m_steps.size()); }
    long parameterCount() const { return m_parameters; }
    // Bytes held by the activations.
    long activationBytes() const;

    struct Step;

private:
    SegmentationNetwork() = default;

    std::vector<std::vector<float>> m_values; // per tensor: activations or constants
    std::vector<Shape> m_shapes;
    std::vector<std::unique_ptr<Step>> m_steps;
    int m_input = 0;
    int m_output = 0;
    long m_parameters = 0;
};

} // namespace veltrim::segmentation

#pragma once

// Reading a TensorFlow Lite model file (a FlatBuffer): its tensors with
// their constant data, and its operators with their options, as plain
// values. Every offset, length and count is checked against the file before
// it is followed; a file that breaks any rule throws ModelError, never reads
// outside its bytes.
//
//   const ModelFile model = ModelFile::read(bytes);   // throws ModelError
//   for (const ModelOperator &op : model.operators) ...
//
// Only what the segmentation network needs is read: one subgraph, tensor
// shapes, types and buffers, builtin operator codes (both the old 8-bit and
// the newer 32-bit field: the larger one counts, since codes above 127 only
// fit the newer one), custom operator names and options, and the builtin
// options tables of the operators we run.

#include <QByteArray>

#include <cstdint>
#include <map>
#include <stdexcept>
#include <string>
#include <vector>

namespace veltrim::segmentation {

class ModelError : public std::runtime_error
{
public:
    using std::runtime_error::runtime_error;
};

enum class TensorType : int { float32 = 0, float16 = 1, int32 = 2, uint8 = 3, int64 = 4 };

struct ModelTensor {
    std::vector<int> shape;
    int type = 0;
    std::string name;
    // The constant content (empty for a tensor computed at run time).
    QByteArray data;
};

struct ModelOperator {
    int builtinCode = 0;
    std::string customCode; // for the custom operator (code 32)
    std::vector<int> inputs;
    std::vector<int> outputs;
    int optionsType = 0;
    // The scalar fields of the builtin options table, by field number (the
    // options we read are all scalars: integers, booleans, enumerations).
    std::map<int, std::int64_t> options;
    QByteArray customOptions;

    std::int64_t option(int field, std::int64_t fallback) const
    {
        const auto it = options.find(field);
        return it == options.end() ? fallback : it->second;
    }
};

struct ModelFile {
    std::vector<ModelTensor> tensors;
    std::vector<ModelOperator> operators;
    std::vector<int> inputs;
    std::vector<int> outputs;

    // Largest file read (the model is about 250 KB).
    static constexpr qsizetype maximumSize = 64 * 1024 * 1024;

    static ModelFile read(const QByteArray &bytes);
};

// Builtin operator codes of the format.
namespace Builtin {
constexpr int add = 0;
constexpr int conv2d = 3;
constexpr int depthwiseConv2d = 4;
constexpr int dequantize = 6;
constexpr int logistic = 14;
constexpr int mul = 18;
constexpr int relu = 19;
constexpr int resizeBilinear = 23;
constexpr int custom = 32;
constexpr int mean = 40;
constexpr int hardSwish = 117;
} // namespace Builtin

} // namespace veltrim::segmentation

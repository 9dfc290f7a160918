/*
 * Parses a TensorFlow Lite model, stored as a FlatBuffer, into tensors, graph inputs and outputs,
 * and operators, checking every offset, length and index against the file before using it. Buffer
 * does bounds-checked reads and follows offsets; Table locates fields through a table's vtable and
 * reads scalars, vectors, strings and nested tables on top of Buffer. ModelFile::read walks the
 * root table in order: operator codes, the first subgraph, the constant buffers, then tensors and
 * operators. The first inconsistency throws ModelError through fail(), so no partial result is
 * returned.
 */
#include "camera/segmentation/ModelFile.h"

#include <cstring>
#include <limits>

namespace veltrim::segmentation {
namespace {

// Caps on what a file may ask for, checked before anything is allocated.
constexpr std::uint32_t maximumTensors = 100000;
constexpr std::uint32_t maximumOperators = 100000;
// Rank caps a shape's length; operands caps the graph's and each operator's input and output
// lists.
constexpr std::uint32_t maximumRank = 8;
constexpr std::uint32_t maximumOperands = 64;

[[noreturn]] void fail(const std::string &what)
{
    throw ModelError("invalid model file: " + what);
}

// A FlatBuffer: little-endian scalars, tables found through vtables,
// vectors and strings behind 32-bit offsets counted from where the offset
// is stored.
class Buffer
{
public:
    // Points into bytes without copying, so the QByteArray must outlive this Buffer and every
    // Table made from it, which holds within read().
    explicit Buffer(const QByteArray &bytes)
        : m_data(reinterpret_cast<const unsigned char *>(bytes.constData()))
        , m_size(std::size_t(bytes.size()))
    {}

    std::size_t size() const { return m_size; }
    const unsigned char *at(std::size_t pos) const { return m_data + pos; }

    void need(std::size_t pos, std::size_t length, const char *what) const
    {
        // Checking pos first and then length against m_size - pos cannot overflow: size 100, pos
        // 98, length 4 fails since 4 > 2.
        if (pos > m_size || length > m_size - pos)
            fail(std::string(what) + " lies outside the file");
    }

    template <typename T>
    T scalar(std::size_t pos) const
    {
        need(pos, sizeof(T), "a value");
        T value;
        // memcpy allows values at any alignment.
        std::memcpy(&value, m_data + pos, sizeof(T));
        return value;
    }

    // The target of the 32-bit offset stored at pos.
    std::size_t follow(std::size_t pos) const
    {
        const std::uint32_t offset = scalar<std::uint32_t>(pos);
        // Offsets are unsigned and counted from where they are stored: 12 stored at 40 points to
        // 52. target < pos catches wrap-around.
        const std::size_t target = pos + offset;
        if (target < pos || target >= m_size)
            fail("an offset points outside the file");
        return target;
    }

private:
    const unsigned char *m_data;
    std::size_t m_size;
};

class Table
{
public:
    Table(const Buffer &buffer, std::size_t pos)
        : m_buffer(&buffer)
        , m_pos(pos)
    {
        // A table begins with a signed distance back to its vtable, so a negative value puts the
        // vtable after the table; the vtable holds its own size, the table's size, then 16-bit
        // field offsets.
        const std::int32_t back = buffer.scalar<std::int32_t>(pos);
        const std::int64_t vtable = std::int64_t(pos) - back;
        if (vtable < 0 || std::uint64_t(vtable) >= buffer.size())
            fail("a table's layout lies outside the file");
        m_vtable = std::size_t(vtable);
        m_vtableSize = buffer.scalar<std::uint16_t>(m_vtable);
        m_tableSize = buffer.scalar<std::uint16_t>(m_vtable + 2);
        if (m_vtableSize < 4 || m_vtableSize % 2 != 0)
            fail("a table's layout is malformed");
        buffer.need(m_vtable, m_vtableSize, "a table's layout");
        buffer.need(m_pos, m_tableSize, "a table");
    }

    // Position of a field, or 0 when the table leaves it out.
    std::size_t field(int id) const
    {
        // Field id n's offset sits at vtable + 4 + 2n: id 3 reads slot 10 and needs a vtable of at
        // least 12 bytes. A shorter vtable, or an offset of 0, means the field is absent.
        const std::size_t slot = 4 + 2 * std::size_t(id);
        if (slot + 2 > m_vtableSize)
            return 0;
        const std::uint16_t offset = m_buffer->scalar<std::uint16_t>(m_vtable + slot);
        if (offset == 0)
            return 0;
        if (offset >= m_tableSize)
            fail("a field lies outside its table");
        return m_pos + offset;
    }

    template <typename T>
    T scalar(int id, T fallback) const
    {
        const std::size_t pos = field(id);
        return pos ? m_buffer->scalar<T>(pos) : fallback;
    }

    bool has(int id) const { return field(id) != 0; }

    Table table(int id) const
    {
        // Unlike scalar(), a missing nested table is an error, not a default.
        const std::size_t pos = field(id);
        if (!pos)
            fail("a required table is missing");
        return Table(*m_buffer, m_buffer->follow(pos));
    }

    // A vector's element count and the position of its first element.
    std::pair<std::uint32_t, std::size_t> vector(int id, std::size_t elementSize, std::uint32_t cap) const
    {
        const std::size_t pos = field(id);
        if (!pos)
            return {0, 0};
        // A vector is a 32-bit count followed by its elements; the count is capped before the
        // element bytes are bounds-checked, so an absurd count fails before anything is allocated.
        const std::size_t start = m_buffer->follow(pos);
        const std::uint32_t count = m_buffer->scalar<std::uint32_t>(start);
        if (count > cap)
            fail("a list is longer than any model needs");
        m_buffer->need(start + 4, std::size_t(count) * elementSize, "a list");
        return {count, start + 4};
    }

    std::vector<int> ints(int id, std::uint32_t cap) const
    {
        const auto [count, first] = vector(id, 4, cap);
        std::vector<int> values(count);
        // Read one by one through scalar(), so each element is bounds-checked.
        for (std::uint32_t i = 0; i < count; ++i)
            values[i] = m_buffer->scalar<std::int32_t>(first + 4 * std::size_t(i));
        return values;
    }

    QByteArray bytes(int id) const
    {
        const auto [count, first] = vector(id, 1, std::numeric_limits<std::uint32_t>::max());
        // Strings come through here too: the count leaves out the terminating zero and no encoding
        // is checked; an absent field gives an empty array.
        return count ? QByteArray(reinterpret_cast<const char *>(m_buffer->at(first)), qsizetype(count)) : QByteArray();
    }

    std::string string(int id) const
    {
        const QByteArray b = bytes(id);
        return std::string(b.constData(), std::size_t(b.size()));
    }

    std::vector<Table> tables(int id, std::uint32_t cap) const
    {
        const auto [count, first] = vector(id, 4, cap);
        std::vector<Table> result;
        result.reserve(count);
        for (std::uint32_t i = 0; i < count; ++i)
            result.emplace_back(*m_buffer, m_buffer->follow(first + 4 * std::size_t(i)));
        return result;
    }

private:
    const Buffer *m_buffer;
    std::size_t m_pos;
    std::size_t m_vtable = 0;
    std::uint16_t m_vtableSize = 0;
    std::uint16_t m_tableSize = 0;
};

// The builtin options we read: the union's type number and each scalar
// field's size in bytes (1: an 8-bit enumeration or boolean, 4: a 32-bit
// integer).
struct OptionsLayout {
    int type;
    std::vector<std::pair<int, int>> fields;
};

// Only these builtin codes get their options read; for any other code the operator keeps an empty
// options map.
const OptionsLayout *optionsLayout(int builtinCode)
{
    static const OptionsLayout conv{1, {{0, 1}, {1, 4}, {2, 4}, {3, 1}, {4, 4}, {5, 4}}};
    static const OptionsLayout depthwise{2, {{0, 1}, {1, 4}, {2, 4}, {3, 4}, {4, 1}, {5, 4}, {6, 4}}};
    static const OptionsLayout add{11, {{0, 1}, {1, 1}}};
    static const OptionsLayout resize{15, {{0, 4}, {1, 4}, {2, 1}, {3, 1}}};
    static const OptionsLayout mul{21, {{0, 1}}};
    static const OptionsLayout reducer{27, {{0, 1}}};
    switch (builtinCode) {
    case Builtin::conv2d:
        return &conv;
    case Builtin::depthwiseConv2d:
        return &depthwise;
    case Builtin::add:
        return &add;
    case Builtin::resizeBilinear:
        return &resize;
    case Builtin::mul:
        return &mul;
    case Builtin::mean:
        return &reducer;
    default:
        return nullptr;
    }
}

} // namespace

ModelFile ModelFile::read(const QByteArray &bytes)
{
    if (bytes.size() > maximumSize)
        fail("the file is too large");
    // At least 8 bytes: the root offset, then the identifier.
    if (bytes.size() < 8)
        fail("the file is too short");
    const Buffer buffer(bytes);
    // The file identifier "TFL3" follows the root offset.
    if (std::memcmp(buffer.at(4), "TFL3", 4) != 0)
        fail("not a TensorFlow Lite model");
    // Offset 0 holds the root offset to the model table.
    const Table model(buffer, buffer.follow(0));

    // Operator codes.
    struct Code {
        int builtin;
        std::string custom;
    };
    std::vector<Code> codes;
    for (const Table &code : model.tables(1, maximumOperators)) {
        const int deprecated = code.scalar<std::int8_t>(0, 0);
        const int current = code.scalar<std::int32_t>(3, 0);
        // The builtin code is the larger of the 8-bit and 32-bit fields, so files filling either
        // field give the same code.
        codes.push_back({std::max(deprecated, current), code.string(1)});
    }

    // Up to 1024 subgraphs are accepted, but only the first is read.
    const std::vector<Table> subgraphs = model.tables(2, 1024);
    if (subgraphs.empty())
        fail("the model has no subgraph");
    const Table graph = subgraphs.front();

    // Buffers hold the constant data inline; data placed after the
    // FlatBuffer (files over 2 GB) is not used by any model we read.
    const std::vector<Table> buffers = model.tables(4, maximumTensors + 1);
    for (const Table &b : buffers) {
        // Only 0 or 1 is accepted in field 1, so all constant data read here comes from field 0.
        if (b.scalar<std::uint64_t>(1, 0) > 1)
            fail("a buffer lies outside the FlatBuffer");
    }

    ModelFile file;
    const std::vector<Table> tensors = graph.tables(0, maximumTensors);
    file.tensors.reserve(tensors.size());
    for (const Table &t : tensors) {
        ModelTensor tensor;
        tensor.shape = t.ints(0, maximumRank);
        tensor.type = t.scalar<std::int8_t>(1, 0);
        tensor.name = t.string(3);
        // An absent index reads as 0; with no buffers at all no index is checked and every tensor
        // keeps empty data.
        const std::uint32_t index = t.scalar<std::uint32_t>(2, 0);
        if (index >= buffers.size() && !buffers.empty())
            fail("a tensor names a buffer that does not exist");
        if (!buffers.empty())
            tensor.data = buffers[index].bytes(0);
        file.tensors.push_back(std::move(tensor));
    }
    // Operator inputs may be -1 for an optional operand, which allowMissing admits; graph inputs
    // and outputs and every operator output must name an existing tensor.
    const auto checkIndices = [&](const std::vector<int> &indices, bool allowMissing) {
        for (int i : indices) {
            if (allowMissing && i == -1)
                continue;
            if (i < 0 || std::size_t(i) >= file.tensors.size())
                fail("an operand names a tensor that does not exist");
        }
    };
    file.inputs = graph.ints(1, maximumOperands);
    file.outputs = graph.ints(2, maximumOperands);
    checkIndices(file.inputs, false);
    checkIndices(file.outputs, false);

    for (const Table &o : graph.tables(3, maximumOperators)) {
        ModelOperator op;
        const std::uint32_t codeIndex = o.scalar<std::uint32_t>(0, 0);
        if (codeIndex >= codes.size())
            fail("an operator names a code that does not exist");
        op.builtinCode = codes[codeIndex].builtin;
        op.customCode = codes[codeIndex].custom;
        op.inputs = o.ints(1, maximumOperands);
        op.outputs = o.ints(2, maximumOperands);
        checkIndices(op.inputs, true);
        checkIndices(op.outputs, false);
        op.optionsType = o.scalar<std::uint8_t>(3, 0);
        // Options are read only when the code has a known layout and the operator carries an
        // options table, whose union type must then match. Each field present is widened to int64
        // by its size, so an 8-bit -1 stays -1.
        if (const OptionsLayout *layout = optionsLayout(op.builtinCode); layout && o.has(4)) {
            if (op.optionsType != layout->type)
                fail("an operator's options are of the wrong kind");
            const Table options = o.table(4);
            for (const auto &[id, size] : layout->fields) {
                if (!options.has(id))
                    continue;
                op.options[id] = size == 1 ? std::int64_t(options.scalar<std::int8_t>(id, 0))
                                           : std::int64_t(options.scalar<std::int32_t>(id, 0));
            }
        }
        // Kept as raw bytes for every operator; empty when absent.
        op.customOptions = o.bytes(5);
        file.operators.push_back(std::move(op));
    }
    return file;
}

} // namespace veltrim::segmentation

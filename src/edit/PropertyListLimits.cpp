#include "edit/PropertyListLimits.h"

#include <QRegularExpression>
#include <QStringDecoder>
#include <QXmlStreamReader>

#include <algorithm>
#include <cstdint>
#include <cctype>
#include <cstring>
#include <optional>
#include <string_view>
#include <vector>

namespace veltrim::PropertyListLimits {

namespace {

std::uint64_t readBigEndian(const unsigned char *p, unsigned bytes)
{
    std::uint64_t value = 0;
    for (unsigned i = 0; i < bytes; ++i)
        value = (value << 8) | p[i];
    return value;
}

struct Layout {
    const unsigned char *data;
    std::size_t tableOffset; // objects lie in [8, tableOffset)
    unsigned refSize;
    std::vector<std::uint64_t> offsets;
};

// The count of the object at `at`: the low half of its marker, or when
// that is 0xF, the integer object (0x1n, 2^n bytes) after it. Moves `at`
// past both; nothing when they do not fit in the object area.
std::optional<std::uint64_t> count(const Layout &layout, std::size_t &at)
{
    const unsigned char marker = layout.data[at++];
    if ((marker & 0x0F) != 0x0F)
        return marker & 0x0F;
    if (at >= layout.tableOffset)
        return std::nullopt;
    const unsigned char intMarker = layout.data[at++];
    if ((intMarker >> 4) != 0x1 || (intMarker & 0x0F) > 3)
        return std::nullopt;
    const unsigned bytes = 1u << (intMarker & 0x0F);
    if (layout.tableOffset - at < bytes)
        return std::nullopt;
    const std::uint64_t value = readBigEndian(layout.data + at, bytes);
    at += bytes;
    return value;
}

// The references held by object `index` (none for scalars). False when the
// object's header or reference list does not fit in the object area.
bool children(const Layout &layout, std::uint64_t index, std::vector<std::uint64_t> &out)
{
    out.clear();
    std::size_t at = layout.offsets[index];
    const unsigned type = layout.data[at] >> 4;
    if (type != 0xA && type != 0xC && type != 0xD)
        return true;
    const std::optional<std::uint64_t> items = count(layout, at);
    if (!items || (type == 0xD && *items > (UINT64_MAX / 2)))
        return false;
    const std::uint64_t refs = type == 0xD ? *items * 2 : *items;
    if (refs > (layout.tableOffset - at) / layout.refSize)
        return false;
    out.reserve(refs);
    for (std::uint64_t i = 0; i < refs; ++i) {
        out.push_back(readBigEndian(layout.data + at, layout.refSize));
        at += layout.refSize;
    }
    return true;
}

// What a string object holds that libplist would not hand on as written.
struct StringFacts {
    bool decodable = true; // ASCII bytes below 128, UTF-16 surrogates paired
    bool holdsNul = false;
};

// The facts of object `index` (nothing to note for objects that are not
// strings: 0x5 ASCII, 0x6 UTF-16 big endian). Nothing when the string does
// not fit in the object area.
std::optional<StringFacts> stringFacts(const Layout &layout, std::uint64_t index)
{
    std::size_t at = layout.offsets[index];
    const unsigned type = layout.data[at] >> 4;
    if (type != 0x5 && type != 0x6)
        return StringFacts{};
    const std::optional<std::uint64_t> length = count(layout, at);
    const std::size_t unit = type == 0x5 ? 1 : 2;
    if (!length || *length > (layout.tableOffset - at) / unit)
        return std::nullopt;
    const unsigned char *p = layout.data + at;
    StringFacts facts;
    if (type == 0x5) {
        facts.decodable = std::all_of(p, p + *length, [](unsigned char byte) { return byte < 0x80; });
        facts.holdsNul = std::find(p, p + *length, 0) != p + *length;
        return facts;
    }
    bool highBefore = false; // the unit before was a high surrogate
    for (std::uint64_t i = 0; i < *length; ++i) {
        const unsigned value = unsigned(p[2 * i]) << 8 | p[2 * i + 1];
        const bool high = value >= 0xD800 && value < 0xDC00;
        const bool low = value >= 0xDC00 && value < 0xE000;
        if (highBefore != low)
            facts.decodable = false;
        highBefore = high;
        if (value == 0)
            facts.holdsNul = true;
    }
    if (highBefore)
        facts.decodable = false;
    return facts;
}

// The bytes of string or data held by object `index` itself (0x4 data, 0x5
// ASCII, 0x6 UTF-16); its header has been checked by stringFacts().
std::uint64_t ownBytes(const Layout &layout, std::uint64_t index)
{
    std::size_t at = layout.offsets[index];
    const unsigned type = layout.data[at] >> 4;
    if (type != 0x4 && type != 0x5 && type != 0x6)
        return 0;
    const std::optional<std::uint64_t> length = count(layout, at);
    return length ? *length * (type == 0x6 ? 2 : 1) : 0;
}

// Whether object `index` is a string (ASCII or UTF-16) equal to `ascii`.
bool stringEquals(const Layout &layout, std::uint64_t index, std::string_view ascii)
{
    std::size_t at = layout.offsets[index];
    const unsigned type = layout.data[at] >> 4;
    if (type != 0x5 && type != 0x6)
        return false;
    const std::optional<std::uint64_t> length = count(layout, at);
    const std::size_t unit = type == 0x5 ? 1 : 2;
    if (!length || *length != ascii.size() || layout.tableOffset - at < ascii.size() * unit)
        return false;
    for (std::size_t i = 0; i < ascii.size(); ++i) {
        const unsigned char *p = layout.data + at + i * unit;
        const unsigned value = unit == 1 ? p[0] : unsigned(p[0]) << 8 | p[1];
        if (value != static_cast<unsigned char>(ascii[i]))
            return false;
    }
    return true;
}

} // namespace

bool binaryIsTame(const unsigned char *data, std::size_t size, BinaryStrings *strings, std::size_t maxNodes,
                  int maxDepth, std::size_t maxBytes)
{
    constexpr std::size_t header = 8;
    constexpr std::size_t trailerSize = 32;
    if (size < header + trailerSize + 1 || std::memcmp(data, "bplist00", header) != 0)
        return false;
    const unsigned char *trailer = data + size - trailerSize;
    const unsigned offsetSize = trailer[6];
    const unsigned refSize = trailer[7];
    const std::uint64_t objectCount = readBigEndian(trailer + 8, 8);
    const std::uint64_t top = readBigEndian(trailer + 16, 8);
    const std::uint64_t tableOffset = readBigEndian(trailer + 24, 8);
    if (offsetSize < 1 || offsetSize > 8 || refSize < 1 || refSize > 8)
        return false;
    if (objectCount == 0 || objectCount > maxNodes || top >= objectCount)
        return false;
    const std::size_t tableEnd = size - trailerSize;
    if (tableOffset <= header || tableOffset > tableEnd || objectCount > (tableEnd - tableOffset) / offsetSize)
        return false;

    Layout layout{data, std::size_t(tableOffset), refSize, {}};
    layout.offsets.resize(objectCount);
    for (std::uint64_t i = 0; i < objectCount; ++i) {
        const std::uint64_t offset = readBigEndian(data + tableOffset + i * offsetSize, offsetSize);
        if (offset < header || offset >= tableOffset)
            return false;
        layout.offsets[i] = offset;
    }

    // Depth-first walk from the top object without recursion, computing for
    // every object how many values and how many bytes of strings and data it
    // expands to (the reader copies an object for every reference to it) and
    // how deep it nests, looking at every string once and at every reference
    // to one.
    enum : unsigned char { Unseen, Open, Done };
    std::vector<unsigned char> state(objectCount, Unseen);
    std::vector<std::uint64_t> expanded(objectCount, 0);
    std::vector<std::uint64_t> expandedBytes(objectCount, 0);
    std::vector<int> depth(objectCount, 0);
    std::vector<bool> holdsNul(objectCount, false);
    struct Frame {
        std::uint64_t index;
        std::vector<std::uint64_t> refs;
        std::size_t next = 0;
        bool dictionary = false; // keys first, then their values
    };
    // Whether the reference at `position` of `frame` is the top dictionary's
    // value for the caller's key.
    const auto topValue = [&](const Frame &frame, std::size_t position) {
        if (!strings || strings->topKey.empty() || frame.index != top || !frame.dictionary)
            return false;
        const std::size_t keys = frame.refs.size() / 2;
        return position >= keys && stringEquals(layout, frame.refs[position - keys], strings->topKey);
    };
    std::vector<Frame> stack;
    std::vector<std::uint64_t> refs;
    auto enter = [&](std::uint64_t index) {
        if (!children(layout, index, refs))
            return false;
        for (std::uint64_t r : refs) {
            if (r >= objectCount)
                return false;
        }
        const std::optional<StringFacts> facts = stringFacts(layout, index);
        if (!facts)
            return false;
        if (strings && !facts->decodable)
            strings->decodable = false;
        holdsNul[index] = facts->holdsNul;
        state[index] = Open;
        stack.push_back({index, refs, 0, (data[layout.offsets[index]] >> 4) == 0xD});
        return stack.size() <= std::size_t(maxDepth);
    };
    if (!enter(top))
        return false;
    if (strings && holdsNul[top])
        strings->nulElsewhere = true;
    while (!stack.empty()) {
        Frame &frame = stack.back();
        if (frame.next < frame.refs.size()) {
            const std::size_t position = frame.next++;
            const std::uint64_t child = frame.refs[position];
            if (state[child] == Open)
                return false; // a cycle
            const bool isTopValue = topValue(frame, position);
            // `frame` is not to be used once enter() has grown the stack.
            if (state[child] == Unseen && !enter(child))
                return false;
            if (strings && holdsNul[child])
                (isTopValue ? strings->nulInTopValue : strings->nulElsewhere) = true;
            continue;
        }
        std::uint64_t total = 1;
        std::uint64_t bytes = ownBytes(layout, frame.index);
        int deepest = 0;
        for (std::uint64_t r : frame.refs) {
            total += expanded[r];
            bytes += expandedBytes[r];
            if (total > maxNodes || bytes > maxBytes)
                return false;
            deepest = std::max(deepest, depth[r]);
        }
        if (bytes > maxBytes)
            return false;
        expanded[frame.index] = total;
        expandedBytes[frame.index] = bytes;
        depth[frame.index] = deepest + 1;
        if (depth[frame.index] > maxDepth)
            return false;
        state[frame.index] = Done;
        stack.pop_back();
    }
    return expanded[top] <= maxNodes;
}

bool xmlIsTame(const char *data, std::size_t size, std::size_t maxNodes, int maxDepth)
{
    // Every value needs at least one tag; count them with room for closing
    // tags and dictionary keys. Arrays and dictionaries that are not empty
    // elements ("<array/>") open a level. Markup inside comments counts too,
    // which can only refuse an odd file, never let a deep one through.
    std::size_t tags = 0;
    const std::size_t limit = maxNodes * 4;
    int depth = 0;
    const char *end = data + size;
    const auto startsWith = [end](const char *p, const char *word) {
        const std::size_t length = std::strlen(word);
        return std::size_t(end - p) >= length && std::memcmp(p, word, length) == 0;
    };
    for (const char *p = data; p < end;) {
        const void *next = std::memchr(p, '<', std::size_t(end - p));
        if (!next)
            break;
        if (++tags > limit)
            return false;
        p = static_cast<const char *>(next) + 1;
        const bool closing = p < end && *p == '/';
        const char *name = closing ? p + 1 : p;
        const bool container =
            (startsWith(name, "array") && !(name + 5 < end && std::isalnum((unsigned char)name[5]))) ||
            (startsWith(name, "dict") && !(name + 4 < end && std::isalnum((unsigned char)name[4])));
        if (!container)
            continue;
        if (closing) {
            --depth;
            continue;
        }
        const void *close = std::memchr(name, '>', std::size_t(end - name));
        const char *gt = close ? static_cast<const char *>(close) : end;
        if (gt > name && gt[-1] == '/')
            continue; // an empty element
        if (++depth > maxDepth)
            return false;
    }
    return true;
}

std::optional<QByteArray> xmlAsUtf8(const QByteArray &xml)
{
    if (xml.startsWith("\xEF\xBB\xBF"))
        return xml.sliced(3);
    const bool littleEndian = xml.startsWith("\xFF\xFE");
    if (!littleEndian && !xml.startsWith("\xFE\xFF"))
        return xml;
    if (xml.size() % 2 != 0)
        return std::nullopt;
    // The decoder drops the byte-order mark but lets unpaired surrogates
    // through.
    QStringDecoder decoder(littleEndian ? QStringConverter::Utf16LE : QStringConverter::Utf16BE);
    QString text = decoder.decode(xml);
    if (decoder.hasError() || !text.isValidUtf16())
        return std::nullopt;
    static const QRegularExpression declared(QStringLiteral(R"(^(<\?xml\s[^>]*?\bencoding\s*=\s*)(["'])[^"']*\2)"));
    return text.replace(declared, QStringLiteral("\\1\\2UTF-8\\2")).toUtf8();
}

bool xmlIsWellFormedUtf8(const QByteArray &xml)
{
    QStringDecoder decoder(QStringConverter::Utf8, QStringConverter::Flag::Stateless);
    const QString text = decoder.decode(xml);
    if (decoder.hasError())
        return false;
    // Reading the decoded text, the XML reader still checks that every
    // character, character references included, is one XML allows.
    QXmlStreamReader reader(text);
    while (!reader.atEnd()) {
        if (reader.readNext() != QXmlStreamReader::StartDocument)
            continue;
        const QStringView encoding = reader.documentEncoding();
        if (!encoding.isEmpty() && encoding.compare(u"UTF-8", Qt::CaseInsensitive) != 0)
            return false;
    }
    return !reader.hasError();
}

} // namespace veltrim::PropertyListLimits

#pragma once

// Checks made on a property list's bytes before libplist parses them.
//
// Limits keep a hostile list from exhausting memory or stack: the binary
// reader copies an object for every reference to it (so a few hundred bytes
// can expand exponentially) and recurses once per level of nesting; the XML
// reader makes one node per tag and deep enough nesting exhausts the stack
// there too.
//
// Text checks keep libplist 2.2 from changing strings without a word: it
// copies a binary ASCII string as a C string (so U+0000 ends it and the rest
// is dropped) and keeps its bytes above 127 as they are, drops unpaired
// UTF-16 surrogates, and takes XML text bytes as UTF-8 whether they are or
// not. It reads XML only in UTF-8 without a byte-order mark.
//
//   PropertyListLimits::BinaryStrings strings{"sourcePath"};
//   if (!binaryIsTame(data, size, &strings) || !strings.decodable || strings.nulElsewhere)
//       refuse();
//   // strings.nulInTopValue: the path holds U+0000, so names no file.

#include <QByteArray>

#include <cstddef>
#include <optional>
#include <string_view>

namespace veltrim::PropertyListLimits {

// Largest number of values a property list may expand to when parsed.
inline constexpr std::size_t maximumNodes = 2'000'000;
// Deepest nesting of arrays and dictionaries.
inline constexpr int maximumDepth = 32;
// Most bytes of strings and data a property list may expand to when parsed.
inline constexpr std::size_t maximumBytes = 256 * 1024 * 1024;

// What the strings of a binary property list hold, as found by binaryIsTame.
struct BinaryStrings {
    // Set by the caller: the key of the top dictionary whose string value is
    // reported on its own.
    std::string_view topKey;
    // Every ASCII string holds bytes below 128 only and every UTF-16 string
    // pairs its surrogates.
    bool decodable = true;
    // The top dictionary's value for topKey is a string holding U+0000.
    bool nulInTopValue = false;
    // Any other string, a dictionary key included, holds U+0000.
    bool nulElsewhere = false;
};

// True when `data` is a binary property list whose offset table is sound,
// which holds no reference cycle, nests no deeper than `maxDepth` and expands
// to at most `maxNodes` values holding at most `maxBytes` bytes of strings
// and data. When `strings` is given, it is filled in for every string reached
// from the top object.
bool binaryIsTame(const unsigned char *data, std::size_t size, BinaryStrings *strings = nullptr,
                  std::size_t maxNodes = maximumNodes, int maxDepth = maximumDepth,
                  std::size_t maxBytes = maximumBytes);

// True when an XML property list has few enough tags to stay within
// `maxNodes` values and nests arrays and dictionaries no deeper than
// `maxDepth`. Give it the text in UTF-8 (xmlAsUtf8): tags in UTF-16 are not
// recognised.
bool xmlIsTame(const char *data, std::size_t size, std::size_t maxNodes = maximumNodes, int maxDepth = maximumDepth);

// An XML property list in UTF-8 without a byte-order mark, as libplist reads
// it: a UTF-8 byte-order mark is dropped; text in UTF-16 (which XML requires
// to start with a byte-order mark) is transcoded and its declaration made to
// name UTF-8. Nothing when the UTF-16 cannot be decoded (an odd number of
// bytes, an unpaired surrogate). Other bytes come back unchanged.
std::optional<QByteArray> xmlAsUtf8(const QByteArray &xml);

// True when `xml` is well-formed XML in UTF-8 (declared as such or not
// declared): no malformed or overlong sequence, no encoded surrogate, no
// character XML forbids, U+0000 included, whether written as such or as a
// character reference.
bool xmlIsWellFormedUtf8(const QByteArray &xml);

} // namespace veltrim::PropertyListLimits

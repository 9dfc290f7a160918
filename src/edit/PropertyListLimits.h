#pragma once

// Checks that keep a hostile property list from exhausting memory or stack
// while libplist parses it: the binary reader copies an object for every
// reference to it (so a few hundred bytes can expand exponentially) and
// recurses once per level of nesting; the XML reader makes one node per tag
// and deep enough nesting exhausts the stack there too.

#include <cstddef>

namespace veltrim::PropertyListLimits {

// Largest number of values a property list may expand to when parsed.
inline constexpr std::size_t maximumNodes = 2'000'000;
// Deepest nesting of arrays and dictionaries.
inline constexpr int maximumDepth = 32;

// True when `data` is a binary property list whose offset table is sound,
// which holds no reference cycle, nests no deeper than `maxDepth` and expands
// to at most `maxNodes` values.
bool binaryIsTame(const unsigned char *data, std::size_t size, std::size_t maxNodes = maximumNodes,
                  int maxDepth = maximumDepth);

// True when an XML property list has few enough tags to stay within
// `maxNodes` values and nests arrays and dictionaries no deeper than
// `maxDepth`.
bool xmlIsTame(const char *data, std::size_t size, std::size_t maxNodes = maximumNodes, int maxDepth = maximumDepth);

} // namespace veltrim::PropertyListLimits

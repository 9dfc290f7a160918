#pragma once

#include <QString>

#include <optional>

namespace veltrim {

// A release description: `version` is three dot-separated whole numbers,
// `build` a positive whole number (both as text).
struct MacRelease {
    QString version;
    QString build;

    // The running copy, from the build's version and build number; none when
    // either is missing.
    static std::optional<MacRelease> installed();

    bool operator==(const MacRelease &) const = default;
};

} // namespace veltrim

#pragma once

#include <QFuture>

#include <functional>
#include <optional>

namespace veltrim {

// The recording editor window. At most one is open; the application delegate
// keeps it until its `closed` callback runs.
class RecordingEditor
{
public:
    virtual ~RecordingEditor() = default;

    // Present exactly while an export runs; quitting is refused meanwhile.
    std::optional<QFuture<void>> exportTask;
    std::function<void()> closed;
};

} // namespace veltrim

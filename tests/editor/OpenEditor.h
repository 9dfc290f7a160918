#pragma once

// Opening an editor in a test: RecordingEditor::open reads the file on a
// thread of its own and answers later on the main thread; this runs the
// event loop until the answer is there.

#include "WaitFor.h"

#include "editor/RecordingEditor.h"

#include <gtest/gtest.h>

#include <optional>

namespace veltrim::test {

inline Result<std::unique_ptr<RecordingEditor>>
openEditor(const QString &path, std::function<RecordingEditor::Services()> services = &RecordingEditor::defaultServices,
           RecordingEditor::Loader loader = &RecordingEditor::load)
{
    std::optional<Result<std::unique_ptr<RecordingEditor>>> answer;
    // An answer after a time-out goes nowhere: it goes with `context`.
    QObject context;
    RecordingEditor::open(
        path, {}, &context, [&answer](Result<std::unique_ptr<RecordingEditor>> opened) { answer = std::move(opened); },
        std::move(services), std::move(loader));
    if (!waitFor([&answer] { return answer.has_value(); }, 120000)) {
        ADD_FAILURE() << "the opening of " << path.toStdString() << " never answered";
        return Error{QStringLiteral("Test"), 0, QStringLiteral("no answer")};
    }
    return std::move(*answer);
}

} // namespace veltrim::test

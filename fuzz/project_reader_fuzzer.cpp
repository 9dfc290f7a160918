// Feeds arbitrary bytes to the project-file reader, then rebuilds and
// validates the edit list and writes the project again, as opening and
// saving in the editor would.
#include "edit/PropertyListLimits.h"
#include "edit/RecordingEditProject.h"

#include <QByteArray>
#include <QGuiApplication>

#include <cstddef>
#include <cstdint>
#include <cstdlib>

namespace {
int argumentCount = 1;
char programName[] = "project_reader_fuzzer";
char *arguments[] = {programName, nullptr};

void quiet(QtMsgType, const QMessageLogContext &, const QString &)
{
    // Decoders complain about every broken picture; the fuzzer's own output
    // is what matters.
}
} // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***)
{
    setenv("QT_QPA_PLATFORM", "offscreen", 1);
    qInstallMessageHandler(quiet);
    static QGuiApplication app(argumentCount, arguments);
    return 0;
}

// A binary list may expand to two million values and 256 MiB of strings and
// data in the program: a few such inputs took seconds each, and the fuzzer
// hardly ran. One the reader would take that expands beyond these smaller
// limits is left out, by the same rule; inputs the reader refuses all reach
// it, so its refusal is still reached.
constexpr std::size_t fuzzNodes = 20'000;
constexpr std::size_t fuzzBytes = 1024 * 1024;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    namespace limits = veltrim::PropertyListLimits;
    if (!limits::binaryIsTame(data, size, nullptr, fuzzNodes, limits::maximumDepth, fuzzBytes) &&
        limits::binaryIsTame(data, size))
        return -1; // not added to the corpus
    const QByteArray bytes(reinterpret_cast<const char *>(data), qsizetype(size));
    try {
        const veltrim::RecordingEditProject project = veltrim::RecordingEditProject::decode(bytes);
        (void)project.encoded();
        // A smaller pixel budget than the program's keeps every input quick
        // and the process small; the rule that enforces it is the same. It
        // still pays for the largest text badge (1.1 by 4 thousand pixels).
        const QList<veltrim::RecordingEdit> edits = project.restoreEdits(60, 24LL * 1024 * 1024);
        (void)veltrim::RecordingEditProject(project.sourcePath(), edits).encoded();
    } catch (const veltrim::EditError &) {
    }
    return 0;
}

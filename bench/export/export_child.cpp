// One export of the benchmark's work by the program's own export, in a
// process that links only the edit model, so that its peak memory is the
// export's (bench_export starts it and measures it).
//
//   bench_export_child SOURCE OUTPUT full|cuts PRESET[:LOOKAHEAD]
//   bench_export_child --idle     (starts and ends: the process's own size)
#include "ExportWork.h"

#include "edit/RecordingEditExportSession.h"

#include <QCoreApplication>

#include <cstdio>

using namespace veltrim;

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    if (argc == 2 && QByteArray(argv[1]) == "--idle")
        return 0;
    if (argc != 5)
        return 2;
    const QString source = QString::fromLocal8Bit(argv[1]);
    const QString output = QString::fromLocal8Bit(argv[2]);
    const bool drawings = QByteArray(argv[3]) == "full";
    const QByteArray preset = argv[4];
    try {
        const auto session = RecordingEditExporter::makeSession(source, bench::sourceSeconds, bench::edits(drawings));
        RecordingEditRenderControl control;
        RecordingEditEncoding encoding;
        encoding.preset = preset.split(':').first();
        if (preset.contains(':'))
            encoding.lookahead = preset.split(':').last().toInt();
        session->exportTo(output, control, encoding);
        return 0;
    } catch (const EditError &error) {
        std::fprintf(stderr, "export failed: %s\n", qPrintable(error.localizedDescription()));
        return 1;
    }
}

/*
 * Decides, without any window, whether a start may go on, what a start that cannot begin shows,
 * and the first file path it records into. startGate looks only at what is busy or open,
 * startRefusal at what the start needs, and recordingDestination builds a path from a local time.
 */
#include "recording/RecordingStartRules.h"

#include "common/AppLanguage.h"

#include <QDir>
#include <QFile>
#include <QLocale>

#include <cerrno>
#include <sys/stat.h>
#include <unistd.h>

namespace veltrim {

StartGateDecision startGate(const StartGate &gate)
{
    // Busy or open states refuse before the sheet is looked at, so a saved-result sheet is never
    // ended for a start that is then refused.
    if (!gate.recorderIdle || gate.regionPickerOpen || gate.editorOpen || gate.editorLoading)
        return StartGateDecision::refuse;
    switch (gate.sheet) {
    case AttachedSheet::none:
        return StartGateDecision::proceed;
    case AttachedSheet::savedResult:
        return StartGateDecision::endSavedSheetAndProceed;
    case AttachedSheet::other:
        break;
    }
    return StartGateDecision::refuse;
}

std::optional<QString> startRefusal(const StartTargets &targets)
{
    // A folder the program cannot write into is as good as none: finding out
    // after the recording would lose it.
    if (!targets.saveFolder || !targets.saveFolderWritable || !targets.displaySelected)
        return AppLanguage::text("Choose a save folder and capture display.");
    // Checked after folder and display, so that message wins when both are missing.
    if (targets.mode == RecordingCaptureMode::region && !targets.hasRegion)
        return AppLanguage::text("Select a capture region.");
    return std::nullopt;
}

QString recordingTimestamp(const QDateTime &localTime)
{
    // The C locale keeps ASCII digits whatever the user's locale; zzz writes milliseconds as three
    // digits, so 42 ms reads 042.
    return QLocale::c().toString(localTime, QStringLiteral("yyyyMMdd-HHmmss-zzz"));
}

QString recordingFileName(const QString &stamp, int counter)
{
    // Counters of 1 and below give the plain name; 2 gives "…-2.mp4".
    if (counter <= 1)
        return QStringLiteral("Veltrim-Demo-%1.mp4").arg(stamp);
    return QStringLiteral("Veltrim-Demo-%1-%2.mp4").arg(stamp).arg(counter);
}

bool folderWritable(const QString &folder)
{
    // Search permission is needed as well: without it no file inside can be created even with
    // write permission.
    return ::access(QFile::encodeName(folder).constData(), W_OK | X_OK) == 0;
}

QString recordingDestination(const QString &folder, const QDateTime &localTime)
{
    // Always counter 1; stepping past taken names is left to freeDestination().
    return QDir(folder).filePath(recordingFileName(recordingTimestamp(localTime)));
}

} // namespace veltrim

#pragma once

// The decisions of the start action that need no window: whether a start
// may go on at all, which message a start that cannot begin shows, and the
// name of the file it records into.
//
//   switch (startGate({recorderIdle, regionPickerOpen, editorOpen, editorLoading, sheet})) {
//   case StartGateDecision::refuse: return;
//   case StartGateDecision::endSavedSheetAndProceed: savedSheet->endWithResponse(-1001); break;
//   case StartGateDecision::proceed: break;
//   }
//   if (std::optional<QString> message = startRefusal({...})) { showRecordPage(*message); return; }
//   std::optional<QString> file = freeDestination(recordingDestination(folder, QDateTime::currentDateTime()));
//
// The file name is "Veltrim-Demo-" + the start's local time as
// "yyyyMMdd-HHmmss-SSS" + ".mp4"; while that name is taken, "-2", "-3", …
// stand before ".mp4". Anything at a name takes it (a file, a folder, a
// symbolic link, also one that points nowhere), since the saved recording
// must never replace or follow anything already there.

#include "recording/RecordingPreferences.h"
#include "recording/RecordingRules.h"

#include <QDateTime>
#include <QString>

#include <functional>
#include <optional>

namespace veltrim {

// A sheet on the settings window when a start comes.
enum class AttachedSheet { none, savedResult, other };

struct StartGate {
    bool recorderIdle = true;
    bool regionPickerOpen = false;
    bool editorOpen = false;
    bool editorLoading = false;
    AttachedSheet sheet = AttachedSheet::none;
};

enum class StartGateDecision { refuse, proceed, endSavedSheetAndProceed };

// Refused while the recorder is busy, the region picker is open, an editor
// is open or opening, or a sheet other than the saved-result sheet is
// attached; a saved-result sheet is ended (its answer ignored) and the start
// goes on.
StartGateDecision startGate(const StartGate &gate);

// What the start found after refreshing the devices.
struct StartTargets {
    std::optional<QString> saveFolder;
    bool saveFolderWritable = true;
    bool displaySelected = false; // a display that is there now
    RecordingCaptureMode mode = RecordingCaptureMode::fullScreen;
    bool hasRegion = false;
};

// The message of a start that cannot begin (looked up), or none: no usable
// save folder or no display, "Choose a save folder and capture display.";
// region mode without a region, "Select a capture region.".
std::optional<QString> startRefusal(const StartTargets &targets);

// "yyyyMMdd-HHmmss-SSS" in the POSIX locale and the Gregorian calendar.
QString recordingTimestamp(const QDateTime &localTime);
// "Veltrim-Demo-<stamp>.mp4", or with "-<counter>" for counters from 2.
QString recordingFileName(const QString &stamp, int counter = 1);

// True when the program may create files in the folder.
bool folderWritable(const QString &folder);

// The first name tried in `folder` for a start at `localTime`; while it is
// taken, freeDestination() (the same rule the recorder applies again when it
// saves) puts "-2", "-3", … before ".mp4".
QString recordingDestination(const QString &folder, const QDateTime &localTime);

} // namespace veltrim

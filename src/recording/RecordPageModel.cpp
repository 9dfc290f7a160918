/*
 * Derives the Record page's button states, the camera sheet's target size and the start plan from
 * a RecordPageModel's plain values. planRecordingStart asks startRefusal about what startTargets
 * reports, then looks for a free file name, and only after both succeed fills in the recorder
 * request. A plan that carries a refusal therefore carries a request left at its defaults.
 */
#include "recording/RecordPageModel.h"

#include "recording/RecordingStartRules.h"

namespace veltrim {

RecordPageButtons RecordPageModel::buttons() const
{
    // The button rules see only whether a save folder is set, not whether it can be written;
    // writability enters only through startTargets.
    return recordPageButtons(recorderIdle, editing, saveFolder.has_value(), choices.captureMode, region().has_value());
}

std::optional<QSizeF> RecordPageModel::cameraTargetSize() const
{
    if (choices.captureMode == RecordingCaptureMode::singleWindow)
        return std::nullopt;
    // Without a selected display there is no size in display or region mode.
    const std::optional<RecordingDisplay> display = targets.selectedDisplay();
    if (!display)
        return std::nullopt;
    const QSizeF size(display->size);
    if (choices.captureMode == RecordingCaptureMode::region) {
        // In region mode, a region that does not count for the selected display, or whose source
        // rectangle cannot be had at this size, falls back to the whole display's size.
        if (const std::optional<RecordingRegion> r = region()) {
            if (const std::optional<QRectF> rect = r->sourceRect(size))
                return rect->size();
        }
    }
    return size;
}

StartTargets RecordPageModel::startTargets(bool saveFolderWritable) const
{
    StartTargets found;
    found.saveFolder = saveFolder;
    found.saveFolderWritable = saveFolderWritable;
    found.displaySelected = targets.selectedDisplay().has_value();
    found.mode = choices.captureMode;
    found.hasRegion = region().has_value();
    return found;
}

RecordingStartPlan planRecordingStart(const RecordPageModel &model, const StartContext &context)
{
    RecordingStartPlan plan;
    const std::optional<RecordingDisplay> display = model.targets.selectedDisplay();
    const std::optional<RecordingRegion> region = model.region();
    // A refusal returns here with the request untouched; past this point the code reads the save
    // folder and the selected display directly.
    if ((plan.refusal = startRefusal(model.startTargets(context.saveFolderWritable))))
        return plan;

    const std::optional<QString> destination =
        freeDestination(recordingDestination(*model.saveFolder, context.now), context.taken);
    if (!destination) {
        // Every name of this moment is taken: as good as a folder that
        // cannot take the recording.
        plan.refusal = startRefusal({.saveFolder = std::nullopt});
        return plan;
    }

    const RecordingPreferences &choices = model.choices;
    RecordingRequest &request = plan.request;
    request.displayID = display->displayID;
    // The region is copied only in region mode, so a stored region never narrows a display-mode or
    // window-mode capture.
    if (choices.captureMode == RecordingCaptureMode::region)
        request.region = region;
    request.windowOnly = choices.captureMode == RecordingCaptureMode::singleWindow;
    request.overlayWindowIDs = context.overlayWindowIDs;
    request.microphoneID = model.targets.selectedMicrophoneID();
    request.resolution = choices.resolution();
    request.framesPerSecond = choices.framesPerSecond();
    request.systemAudio = choices.systemAudio;
    request.seconds = choices.countdownSeconds();
    request.autoStopAfter = choices.autoStopLimit();
    request.stopKey = choices.stopKey();
    request.destination = QUrl::fromLocalFile(*destination);
    if (choices.cameraEnabled)
        request.cameraSettings = context.cameraSettings;
    return plan;
}

} // namespace veltrim

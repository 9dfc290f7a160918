#pragma once

// The Record page as plain values: the recording choices, the displays and
// microphones with the user's selection, the stored region, the save folder
// and the program's state, and everything the page shows from them. The page
// copies it into its controls; the start action turns it into a recorder
// request. No widget is involved, so both test without a window.
//
//   RecordPageModel model;
//   model.choices = RecordingPreferences::load(defaults);
//   model.storedRegion = RecordingRegions::load(defaults);
//   model.targets.refreshDisplays(currentDisplays(), model.choices.storedDisplayID);
//   model.saveFolder = access.directory();
//   page->show(model);
//
//   RecordingStartPlan plan = planRecordingStart(model, {.now = QDateTime::currentDateTime(), …});
//   if (plan.refusal) { showRecordPage(*plan.refusal); return; }
//   recorder.start(plan.request);

#include "camera/RecordingCameraSettings.h"
#include "recording/DemoRecorder.h"
#include "recording/RecordingPreferences.h"
#include "recording/RecordingRules.h"
#include "recording/RecordingStartRules.h"
#include "recording/RecordingTargets.h"

#include <QDateTime>
#include <QSet>
#include <QString>

#include <functional>
#include <optional>

namespace veltrim {

struct RecordPageModel {
    RecordingPreferences choices;
    RecordingTargets targets;
    std::optional<RecordingRegion> storedRegion;
    std::optional<QString> saveFolder;
    bool recorderIdle = true;
    // An editor is open or being opened.
    bool editing = false;

    CaptureModeView modeView() const { return captureModeView(choices.captureMode); }
    // The stored region when it counts for the selected display.
    std::optional<RecordingRegion> region() const { return targets.currentRegion(storedRegion); }
    QString regionLabel() const { return targets.regionLabel(storedRegion); }
    RecordPageButtons buttons() const;
    // What a start would find now, for the start's refusal rule.
    StartTargets startTargets(bool saveFolderWritable) const;
    // "Adjust Camera…" while the camera switch is on and the recorder idle.
    bool cameraSettingsEnabled() const { return choices.cameraEnabled && recorderIdle; }
    // The capture target's size in points for the camera sheet: none in
    // single-window mode; the region's rectangle on its display when there
    // is one in region mode; else the selected display's size.
    std::optional<QSizeF> cameraTargetSize() const;
};

// What a start needs beyond the page.
struct StartContext {
    QDateTime now;
    bool saveFolderWritable = true;
    QSet<quint32> overlayWindowIDs;
    // The stored camera settings, used only when the camera switch is on.
    std::optional<RecordingCameraSettings> cameraSettings;
    std::function<bool(const QString &)> taken = pathTaken;
};

// Either why the start cannot begin (looked up) or the recorder's request
// (without the settings window and the microphone's release, which the
// caller adds).
struct RecordingStartPlan {
    std::optional<QString> refusal;
    RecordingRequest request;
};
RecordingStartPlan planRecordingStart(const RecordPageModel &model, const StartContext &context);

} // namespace veltrim

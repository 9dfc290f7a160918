#pragma once

// What a recording can capture and hear now, as the Record page lists it:
// the displays and microphones with the user's selection carried across
// refreshes, what each capture mode shows, the region line, the save-folder
// line and when the start and edit buttons are enabled. Plain values; the
// page copies them into its pop-ups and labels.
//
//   RecordingTargets targets;
//   targets.refreshDisplays(currentDisplays(), choices.storedDisplayID);
//   targets.refreshMicrophones(microphones.microphones());
//   screenPicker->addItems(targets.displayEntries());
//   screenPicker->setCurrentIndex(targets.displayIndex().value_or(-1));
//   ...
//   targets.selectDisplay(screenPicker->currentIndex());   // the user's choice
//   recorder.start({.displayID = targets.selectedDisplay()->displayID,
//                   .microphoneID = targets.selectedMicrophoneID(), …});
//
// Displays are told apart by their display number, microphones by their
// PulseAudio source name, never by position or title: two microphones of
// one name stay two choices. A chosen display that goes away gives way to
// the first display still there, a chosen microphone to the default
// microphone; a device plugged back in is not chosen again by itself.

#include "recording/RecordingPreferences.h"
#include "recording/RecordingTypes.h"

#include <QList>
#include <QSize>
#include <QString>
#include <QStringList>

#include <optional>

namespace veltrim {

struct RecordingDisplay {
    quint32 displayID = 0;
    QString name; // the monitor's name as the user knows it
    QSize size;   // points (logical pixels)
    bool operator==(const RecordingDisplay &) const = default;
};

struct MicrophoneDevice {
    QString id;   // the PulseAudio source name, the recorder's microphone id
    QString name; // its description
    bool operator==(const MicrophoneDevice &) const = default;
};

class RecordingTargets
{
public:
    // The screens now. The wanted display is the one selected before, else
    // (nothing selected yet) the stored one; when it is not there the first
    // display is selected.
    void refreshDisplays(const QList<RecordingDisplay> &current, std::optional<quint32> storedDisplayID);
    const QList<RecordingDisplay> &displays() const { return m_displays; }
    // "1: Name (1920×1080)", ….
    QStringList displayEntries() const;
    std::optional<int> displayIndex() const;
    // The user's choice in the display pop-up.
    void selectDisplay(int index);
    // Selects the display with this number when it is listed (a region was
    // drawn on it); true when it was.
    bool selectDisplayID(quint32 displayID);
    // The selected display; none only while no display is listed.
    std::optional<RecordingDisplay> selectedDisplay() const;
    std::optional<quint32> selectedDisplayID() const;

    // The microphones now (PulseAudio sources, monitors of outputs left
    // out), keeping the selected one by its id.
    void refreshMicrophones(const QList<MicrophoneDevice> &current);
    const QList<MicrophoneDevice> &microphones() const { return m_microphones; }
    // "Default microphone", then the names.
    QStringList microphoneEntries() const;
    int microphoneIndex() const;
    void selectMicrophone(int index);
    // The chosen microphone's id; none for the default microphone.
    std::optional<QString> selectedMicrophoneID() const;

    // The stored region when it belongs to the selected display and gives a
    // rectangle on it; none otherwise.
    std::optional<RecordingRegion> currentRegion(const std::optional<RecordingRegion> &stored) const;
    // "Region: 800×600 pt · Studio", or "Select a capture region.".
    QString regionLabel(const std::optional<RecordingRegion> &stored) const;

private:
    QList<RecordingDisplay> m_displays;
    std::optional<int> m_displayIndex;
    QList<MicrophoneDevice> m_microphones;
    int m_microphoneIndex = 0;
};

// "2: Studio (2560×1440)" for the display at `position` (from 0).
QString displayEntryText(int position, const RecordingDisplay &display);

// What the page shows for a capture mode.
struct CaptureModeView {
    int chosenTile = 0;
    bool showsDisplayRow = true;
    bool showsRegionControls = false;
    QString note; // looked up
};
CaptureModeView captureModeView(RecordingCaptureMode mode);

// The start and edit buttons.
struct RecordPageButtons {
    bool record = false;
    bool edit = false;
};
RecordPageButtons recordPageButtons(bool recorderIdle, bool editing, bool hasSaveFolder, RecordingCaptureMode mode,
                                    bool hasRegion);

// The save-folder line: the path with the home folder as "~" and the full
// path as tool tip, or "Choose a save folder.".
struct SaveFolderLine {
    QString text;
    QString toolTip;
};
SaveFolderLine saveFolderLine(const std::optional<QString> &folder, const QString &home);

// The displays of the X screen now (its RandR monitors as Qt lists them),
// numbered by the platform layer's display numbers.
QList<RecordingDisplay> currentDisplays();

} // namespace veltrim

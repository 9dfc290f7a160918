/*
 * Keeps the Record page's display and microphone lists with the entry selected in each, and
 * derives the page's labels and button states. A refresh replaces a list but keeps the selection
 * by device id, falling back to the first display or the default microphone. The display index
 * points into m_displays; the microphone index counts the default entry as 0, so list position i
 * is entry i+1. The free functions hold no state; currentDisplays reads Qt's screens.
 */
#include "recording/RecordingTargets.h"

#include "common/AppLanguage.h"
#include "platform/x11/Screens.h"
#include "recording/RecordingDirectoryAccess.h"

#include <QScreen>

namespace veltrim {

void RecordingTargets::refreshDisplays(const QList<RecordingDisplay> &current, std::optional<quint32> storedDisplayID)
{
    // The display chosen in this run, if any; only before any choice does
    // the stored one count.
    std::optional<quint32> wanted = selectedDisplayID();
    if (!wanted)
        wanted = storedDisplayID;
    m_displays = current;
    // Reset so that an empty list leaves nothing selected.
    m_displayIndex.reset();
    for (int i = 0; wanted && i < m_displays.size(); ++i) {
        if (m_displays[i].displayID == *wanted) {
            m_displayIndex = i;
            return;
        }
    }
    // Gone (or never there): the first display stands in, and stays chosen
    // when the wanted one comes back.
    if (!m_displays.isEmpty())
        m_displayIndex = 0;
}

QStringList RecordingTargets::displayEntries() const
{
    QStringList entries;
    for (int i = 0; i < m_displays.size(); ++i)
        entries << displayEntryText(i, m_displays[i]);
    return entries;
}

std::optional<int> RecordingTargets::displayIndex() const
{
    return m_displayIndex;
}

void RecordingTargets::selectDisplay(int index)
{
    // Out-of-range values, such as -1 from an empty pop-up, keep the current selection.
    if (index >= 0 && index < m_displays.size())
        m_displayIndex = index;
}

bool RecordingTargets::selectDisplayID(quint32 displayID)
{
    for (int i = 0; i < m_displays.size(); ++i) {
        if (m_displays[i].displayID == displayID) {
            selectDisplay(i);
            return true;
        }
    }
    return false;
}

std::optional<RecordingDisplay> RecordingTargets::selectedDisplay() const
{
    if (!m_displayIndex || *m_displayIndex < 0 || *m_displayIndex >= m_displays.size())
        return std::nullopt;
    return m_displays[*m_displayIndex];
}

std::optional<quint32> RecordingTargets::selectedDisplayID() const
{
    if (const std::optional<RecordingDisplay> display = selectedDisplay())
        return display->displayID;
    return std::nullopt;
}

void RecordingTargets::refreshMicrophones(const QList<MicrophoneDevice> &current)
{
    const std::optional<QString> wanted = selectedMicrophoneID();
    m_microphones = current;
    // Gone: the default microphone stands in.
    m_microphoneIndex = 0;
    if (!wanted)
        return;
    for (int i = 0; i < m_microphones.size(); ++i) {
        if (m_microphones[i].id == *wanted) {
            // Plus one for the default entry: list position 2 is pop-up entry 3.
            m_microphoneIndex = i + 1;
            return;
        }
    }
}

QStringList RecordingTargets::microphoneEntries() const
{
    QStringList entries{AppLanguage::text("Default microphone")};
    for (const MicrophoneDevice &microphone : m_microphones)
        entries << microphone.name;
    return entries;
}

int RecordingTargets::microphoneIndex() const
{
    return m_microphoneIndex;
}

void RecordingTargets::selectMicrophone(int index)
{
    // Up to size inclusive, since the pop-up has one entry more than the list.
    if (index >= 0 && index <= m_microphones.size())
        m_microphoneIndex = index;
}

std::optional<QString> RecordingTargets::selectedMicrophoneID() const
{
    if (m_microphoneIndex >= 1 && m_microphoneIndex <= m_microphones.size())
        return m_microphones[m_microphoneIndex - 1].id;
    return std::nullopt;
}

std::optional<RecordingRegion> RecordingTargets::currentRegion(const std::optional<RecordingRegion> &stored) const
{
    const std::optional<RecordingDisplay> display = selectedDisplay();
    // A region drawn on display 5 while display 3 is selected gives none.
    if (!stored || !display || display->displayID != stored->displayID)
        return std::nullopt;
    if (!stored->sourceRect(QSizeF(display->size)))
        return std::nullopt;
    return stored;
}

QString RecordingTargets::regionLabel(const std::optional<RecordingRegion> &stored) const
{
    const std::optional<RecordingRegion> region = currentRegion(stored);
    if (region) {
        // currentRegion already matched the selected display, so this finds that same display; the
        // sides are truncated to whole points.
        for (const RecordingDisplay &display : m_displays) {
            if (display.displayID != region->displayID)
                continue;
            if (const std::optional<QRectF> rect = region->sourceRect(QSizeF(display.size)))
                return AppLanguage::text("Region") +
                       QStringLiteral(": %1×%2 pt · ").arg(int(rect->width())).arg(int(rect->height())) + display.name;
            break;
        }
    }
    return AppLanguage::text("Select a capture region.");
}

QString displayEntryText(int position, const RecordingDisplay &display)
{
    // Numbered from 1 for the user, e.g. position 1 gives "2: …".
    return QStringLiteral("%1: %2 (%3×%4)")
        .arg(position + 1)
        .arg(display.name)
        .arg(display.size.width())
        .arg(display.size.height());
}

CaptureModeView captureModeView(RecordingCaptureMode mode)
{
    CaptureModeView view;
    // The tile is the mode's enum value taken directly.
    view.chosenTile = int(mode);
    // In single-window mode the window is picked at start, so no display row is shown.
    view.showsDisplayRow = mode != RecordingCaptureMode::singleWindow;
    view.showsRegionControls = mode == RecordingCaptureMode::region;
    // clang-format off
    switch (mode) {
    case RecordingCaptureMode::singleWindow:
        view.note = AppLanguage::text("Choose one window in the window picker when you start recording.");
        break;
    case RecordingCaptureMode::region:
        view.note = AppLanguage::text("Records the selected region and pointer effects. System audio includes playback from the entire computer.");
        break;
    case RecordingCaptureMode::fullScreen:
        view.note = AppLanguage::text("Records the selected display and pointer effects. System audio also includes other apps on the computer.");
        break;
    }
    // clang-format on
    return view;
}

RecordPageButtons recordPageButtons(bool recorderIdle, bool editing, bool hasSaveFolder, RecordingCaptureMode mode,
                                    bool hasRegion)
{
    RecordPageButtons buttons;
    buttons.edit = recorderIdle && !editing;
    // Record needs everything edit needs; in region mode without a region, edit stays on and
    // record goes off.
    buttons.record = buttons.edit && hasSaveFolder && (mode != RecordingCaptureMode::region || hasRegion);
    return buttons;
}

SaveFolderLine saveFolderLine(const std::optional<QString> &folder, const QString &home)
{
    // The tool tip stays empty when there is no folder.
    if (!folder)
        return {AppLanguage::text("Choose a save folder."), QString()};
    return {abbreviatedPath(*folder, home), *folder};
}

QList<RecordingDisplay> currentDisplays()
{
    QList<RecordingDisplay> displays;
    for (QScreen *screen : ScreenList::instance().screens()) {
        RecordingDisplay display;
        display.displayID = displayNumber(screen);
        // The monitor's model when it reports one (its EDID), else the
        // output's name ("DP-1").
        const QString model = (screen->manufacturer() + u' ' + screen->model()).trimmed();
        // With neither manufacturer nor model, the trimmed text is empty and the output name is
        // used.
        display.name = model.isEmpty() ? screen->name() : model;
        // geometry() is in logical pixels, the points RecordingDisplay::size holds.
        display.size = screen->geometry().size();
        displays << display;
    }
    return displays;
}

} // namespace veltrim

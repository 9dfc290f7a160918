// Displays and microphones as the Record page lists them: the selection
// carried across refreshes by number and id, a gone device replaced by the
// first display or the default microphone, and what each capture mode
// shows.
#include "common/AppLanguage.h"
#include "recording/RecordingStartRules.h"
#include "recording/RecordingTargets.h"

#include <gtest/gtest.h>

using namespace veltrim;

namespace {

// Display numbers 11, 22 and 33 differ from list positions, so tests can tell selection by number
// from selection by index.
const RecordingDisplay builtIn{11, QStringLiteral("Built-in"), QSize(1440, 900)};
const RecordingDisplay studio{22, QStringLiteral("Studio"), QSize(2560, 1440)};
const RecordingDisplay projector{33, QStringLiteral("Projector"), QSize(1920, 1080)};

// usbA and usbB share a display name and differ only in id, which is how the selection must tell
// them apart.
const MicrophoneDevice usbA{QStringLiteral("alsa_input.usb-A"), QStringLiteral("USB Microphone")};
const MicrophoneDevice usbB{QStringLiteral("alsa_input.usb-B"), QStringLiteral("USB Microphone")};
const MicrophoneDevice webcam{QStringLiteral("alsa_input.webcam"), QStringLiteral("Webcam")};

} // namespace

TEST(RecordingTargets, FirstRefreshSelectsTheStoredDisplayOrTheFirst)
{
    struct Case {
        std::optional<quint32> stored;
        QList<RecordingDisplay> displays;
        std::optional<int> selected;
    };
    // Stored 22 matches Studio at index 1, and an unknown 99 falls back to the first display. A
    // display numbered 0 is found by a stored 0, so zero counts as a real number rather than
    // "none". An empty list selects nothing.
    const std::vector<Case> cases{
        {22, {builtIn, studio}, 1},
        {99, {builtIn, studio}, 0},
        {std::nullopt, {builtIn, studio}, 0},
        {0, {builtIn, {0, QStringLiteral("No number"), QSize(800, 600)}}, 1},
        {22, {}, std::nullopt},
    };
    for (const Case &c : cases) {
        RecordingTargets targets;
        targets.refreshDisplays(c.displays, c.stored);
        EXPECT_EQ(targets.displayIndex(), c.selected) << "stored " << c.stored.value_or(0);
    }
    RecordingTargets targets;
    targets.refreshDisplays({builtIn, studio}, std::nullopt);
    // Entries are numbered from 1 in list order as "number: name (width×height)", using the
    // multiplication sign.
    EXPECT_EQ(targets.displayEntries(),
              QStringList({QStringLiteral("1: Built-in (1440×900)"), QStringLiteral("2: Studio (2560×1440)")}));
}

TEST(RecordingTargets, ChosenDisplayFollowsItsNumberAndGivesWayWhenUnplugged)
{
    RecordingTargets targets;
    // The stored number 11 only decides the first selection; selectDisplay then overrides it.
    targets.refreshDisplays({builtIn, studio, projector}, 11);
    targets.selectDisplay(1); // Studio
    // Reordered screens: still Studio.
    targets.refreshDisplays({projector, studio, builtIn}, 11);
    ASSERT_EQ(targets.displayIndex(), std::optional<int>(1));
    EXPECT_EQ(targets.selectedDisplayID(), std::optional<quint32>(22));

    // Unplugged: the first display that is left is chosen, and a start
    // records it.
    targets.refreshDisplays({projector, builtIn}, 22);
    // Studio (22) is gone and is also the stored number, so the first display left, Projector (33)
    // at index 0, is chosen.
    EXPECT_EQ(targets.displayIndex(), std::optional<int>(0));
    EXPECT_EQ(targets.selectedDisplayID(), std::optional<quint32>(33));
    EXPECT_EQ(targets.displayEntries(),
              QStringList({QStringLiteral("1: Projector (1920×1080)"), QStringLiteral("2: Built-in (1440×900)")}));
    // Only the presence of a selected display feeds the display flag; the folder and its
    // writability are given directly.
    const StartTargets start{QStringLiteral("/tmp"), true, targets.selectedDisplay().has_value(),
                             RecordingCaptureMode::fullScreen, false};
    EXPECT_EQ(startRefusal(start), std::nullopt);

    // Plugged back in: not chosen again by itself, even when it was the
    // stored one.
    targets.refreshDisplays({projector, builtIn, studio}, 22);
    // Once a display is chosen, the stored number no longer applies, so the return of 22 does not
    // replace 33.
    EXPECT_EQ(targets.selectedDisplayID(), std::optional<quint32>(33));

    // Every display gone: none chosen; the next one to come is.
    targets.refreshDisplays({}, 22);
    EXPECT_FALSE(targets.selectedDisplay());
    // The empty refresh cleared the selection, so this refresh falls back to the stored number and
    // picks Studio.
    targets.refreshDisplays({builtIn, studio}, 22);
    EXPECT_EQ(targets.selectedDisplayID(), std::optional<quint32>(22)) << "nothing chosen: the stored one counts";
}

TEST(RecordingTargets, MicrophonesAreToldApartByIdNotByName)
{
    RecordingTargets targets;
    targets.refreshMicrophones({usbA, usbB});
    // Entry 0 is always the default microphone, and devices follow in list order with names shown
    // as they are, duplicates included.
    EXPECT_EQ(targets.microphoneEntries(),
              QStringList({AppLanguage::text("Default microphone"), QStringLiteral("USB Microphone"),
                           QStringLiteral("USB Microphone")}));
    EXPECT_EQ(targets.selectedMicrophoneID(), std::nullopt) << "the default microphone first";

    // The second of two microphones with one name stays the second, also
    // when the list comes back in another order.
    targets.selectMicrophone(2);
    // Index 2 on {usbA, usbB} is usbB. After the reorder, usbB sits second in the list and so
    // keeps entry index 2.
    targets.refreshMicrophones({webcam, usbB, usbA});
    EXPECT_EQ(targets.selectedMicrophoneID(), std::optional<QString>(usbB.id));
    EXPECT_EQ(targets.microphoneIndex(), 2);

    // Unplugged: the default microphone is chosen and recorded.
    targets.refreshMicrophones({webcam, usbA});
    // With usbB gone the selection drops to entry 0, whose id is nullopt, the default.
    EXPECT_EQ(targets.microphoneIndex(), 0);
    EXPECT_EQ(targets.selectedMicrophoneID(), std::nullopt);
    EXPECT_EQ(targets.microphoneEntries(), QStringList({AppLanguage::text("Default microphone"),
                                                        QStringLiteral("Webcam"), QStringLiteral("USB Microphone")}));

    // Plugged back in: the default microphone stays chosen.
    targets.refreshMicrophones({webcam, usbA, usbB});
    // A returning device is not chosen again; the fallback to the default stands.
    EXPECT_EQ(targets.selectedMicrophoneID(), std::nullopt);
}

TEST(RecordingTargets, RegionCountsOnlyOnItsOwnDisplayAndWhenItFits)
{
    RecordingTargets targets;
    targets.refreshDisplays({builtIn, studio}, 22);
    // A region is a display number and four fractions of that display. On Studio's 2560×1440,
    // widths of 800/2560 and 600/1440 give the 800×600 shown in the label.
    const RecordingRegion onStudio{22, 0.25, 0.25, 800.0 / 2560, 600.0 / 1440};
    EXPECT_EQ(targets.currentRegion(onStudio), std::optional<RecordingRegion>(onStudio));
    EXPECT_EQ(targets.regionLabel(onStudio), AppLanguage::text("Region") + QStringLiteral(": 800×600 pt · Studio"));

    // x 0.9 plus width 0.5 reaches 1.4, past the display's right edge, so the region does not
    // count.
    const RecordingRegion outside{22, 0.9, 0.1, 0.5, 0.5};
    EXPECT_FALSE(targets.currentRegion(outside));
    EXPECT_FALSE(targets.currentRegion(std::nullopt));

    targets.selectDisplay(0); // the region stays stored but does not count here
    EXPECT_FALSE(targets.currentRegion(onStudio));
    // When the region does not count, the label falls back to the same text as the region refusal
    // message.
    EXPECT_EQ(targets.regionLabel(onStudio), AppLanguage::text("Select a capture region."));
}

TEST(RecordingTargets, EachCaptureModeShowsItsRowsAndNote)
{
    struct Case {
        RecordingCaptureMode mode;
        bool displayRow;
        bool regionControls;
        const char *note;
    };
    const std::vector<Case> cases{
        {RecordingCaptureMode::fullScreen, true, false,
         "Records the selected display and pointer effects. System audio also includes other apps on the computer."},
        {RecordingCaptureMode::singleWindow, false, false,
         "Choose one window in the window picker when you start recording."},
        {RecordingCaptureMode::region, true, true,
         "Records the selected region and pointer effects. System audio includes playback from the entire computer."},
    };
    for (const Case &c : cases) {
        const CaptureModeView view = captureModeView(c.mode);
        // The chosen tile equals the mode's integer value, so the tiles follow the enum's order.
        EXPECT_EQ(view.chosenTile, int(c.mode));
        EXPECT_EQ(view.showsDisplayRow, c.displayRow) << int(c.mode);
        EXPECT_EQ(view.showsRegionControls, c.regionControls) << int(c.mode);
        EXPECT_EQ(view.note, AppLanguage::text(c.note));
    }
}

// Record needs idle, no editor, a folder and, in region mode, a region. Edit needs only idle and
// no editor; the folder, mode and region never change it in these rows.
TEST(RecordingTargets, StartAndEditButtons)
{
    struct Case {
        bool idle, editing, folder;
        RecordingCaptureMode mode;
        bool region;
        bool record, edit;
    };
    using M = RecordingCaptureMode;
    const std::vector<Case> cases{
        {true, false, true, M::fullScreen, false, true, true},
        {true, false, false, M::fullScreen, false, false, true}, // no save folder: edit still works
        {true, false, true, M::region, false, false, true},      // region mode without a region
        {true, false, true, M::region, true, true, true},
        {true, false, true, M::singleWindow, false, true, true},
        {false, false, true, M::fullScreen, false, false, false}, // recording
        {true, true, true, M::fullScreen, false, false, false},   // an editor is open or opening
    };
    for (const Case &c : cases) {
        const RecordPageButtons buttons = recordPageButtons(c.idle, c.editing, c.folder, c.mode, c.region);
        EXPECT_EQ(buttons.record, c.record) << c.idle << c.editing << c.folder << int(c.mode) << c.region;
        EXPECT_EQ(buttons.edit, c.edit) << c.idle << c.editing << c.folder << int(c.mode) << c.region;
    }
}

TEST(RecordingTargets, SaveFolderLineWritesTheHomeFolderAsTilde)
{
    // The home prefix becomes a tilde only on a whole path component: /home/anna is not inside
    // /home/ann and stays as it is. The tooltip always keeps the full path, and a missing folder
    // shows a prompt instead.
    const SaveFolderLine line = saveFolderLine(QStringLiteral("/home/ann/Videos"), QStringLiteral("/home/ann"));
    EXPECT_EQ(line.text, QStringLiteral("~/Videos"));
    EXPECT_EQ(line.toolTip, QStringLiteral("/home/ann/Videos"));
    EXPECT_EQ(saveFolderLine(QStringLiteral("/home/anna/Videos"), QStringLiteral("/home/ann")).text,
              QStringLiteral("/home/anna/Videos"));
    EXPECT_EQ(saveFolderLine(std::nullopt, QStringLiteral("/home/ann")).text,
              AppLanguage::text("Choose a save folder."));
}

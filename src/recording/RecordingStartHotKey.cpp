/*
 * Maps the start-shortcut choice to an X key combination and keeps at most one grab of it alive,
 * so a recording can be started while another program has the focus. RecordingStartHotKey owns a
 * HotKeyGrabber and the handle of its current grab; replacing or resetting that handle is what
 * lets a combination go. set() grabs before it swaps handles, so a refused grab leaves the old one
 * in place. applyRecordingStartShortcut builds on set(): it turns a pop-up index into a choice
 * and, on success, updates the caller's active choice and the stored setting, returning the note
 * the page shows.
 */
#include "recording/RecordingStartHotKey.h"

#include "common/SettingsKeys.h"
#include "common/AppLanguage.h"
#include "platform/core/UserDefaults.h"
#include "platform/x11/X11.h"
#include "recording/RecordingLog.h"

#include <X11/keysym.h>

namespace veltrim {

namespace {

// Adapts GlobalHotKey to HotKeyGrabber and holds no state of its own; each grab() returns an
// independent handle.
class X11HotKeyGrabber : public HotKeyGrabber
{
public:
    class X11Grab : public Grab
    {
    public:
        explicit X11Grab(std::unique_ptr<GlobalHotKey> key)
            : m_key(std::move(key))
        {}
        // The grab lives exactly as long as this handle owns the key.
        std::unique_ptr<GlobalHotKey> m_key;
    };

    Result<std::unique_ptr<Grab>> grab(const HotKeyCombination &combination, std::function<void()> pressed) override
    {
        Result<std::unique_ptr<GlobalHotKey>> key = GlobalHotKey::grab(combination);
        if (!key)
            return key.error();
        (*key)->pressed = std::move(pressed);
        return std::unique_ptr<Grab>(std::make_unique<X11Grab>(std::move(*key)));
    }
};

} // namespace

std::optional<HotKeyCombination> recordingStartCombination(RecordingStartShortcut shortcut)
{
    using M = HotKeyCombination;
    switch (shortcut) {
    case RecordingStartShortcut::commandShiftR:
        return HotKeyCombination{XK_r, M::super | M::shift};
    case RecordingStartShortcut::controlOptionR:
        return HotKeyCombination{XK_r, M::control | M::alt};
    case RecordingStartShortcut::commandShift9:
        return HotKeyCombination{XK_9, M::super | M::shift};
    case RecordingStartShortcut::none:
        break;
    }
    return std::nullopt;
}

QStringList recordingStartShortcutEntries()
{
    // The order must match the enum values 0 to 3, since a pop-up index is turned back into a
    // choice by recordingStartShortcutFromIndex.
    return {AppLanguage::text("Super+Shift+R"), AppLanguage::text("Ctrl+Alt+R"), AppLanguage::text("Super+Shift+9"),
            AppLanguage::text("None")};
}

std::unique_ptr<HotKeyGrabber> makeX11HotKeyGrabber()
{
    // Off X11 the hot key gets a null grabber, and every set() then fails with noHandler.
    if (!x11::available())
        return nullptr;
    return std::make_unique<X11HotKeyGrabber>();
}

RecordingStartHotKey::RecordingStartHotKey()
    : RecordingStartHotKey(makeX11HotKeyGrabber())
{}

RecordingStartHotKey::RecordingStartHotKey(std::unique_ptr<HotKeyGrabber> grabber)
    : m_grabber(std::move(grabber))
{}

RecordingStartHotKey::~RecordingStartHotKey() = default;

Result<void> RecordingStartHotKey::set(RecordingStartShortcut shortcut)
{
    // Checked first, so even None fails here and m_registered stays as it was.
    if (!m_grabber)
        return Error{QStringLiteral("VeltrimRecording"), noHandler,
                     QStringLiteral("Global hot keys are not available on this display.")};
    const std::optional<HotKeyCombination> combination = recordingStartCombination(shortcut);
    if (!combination) {
        m_hotKey.reset();
        // Records `none`, which registered() reports as a value, unlike the empty optional after
        // unregister().
        m_registered = shortcut;
        return {};
    }
    // The new combination first: when it is refused, the old one stays.
    Result<std::unique_ptr<HotKeyGrabber::Grab>> grabbed = m_grabber->grab(*combination, [this] {
        if (std::function<void()> callback = pressed)
            callback();
    });
    if (!grabbed) {
        qCDebug(lcRecording) << "start hot key" << int(shortcut) << "refused:" << grabbed.error().message;
        return grabbed.error();
    }
    // The old handle is destroyed only now, after the new grab succeeded, and with it the old
    // combination is released.
    m_hotKey = std::move(*grabbed);
    m_registered = shortcut;
    return {};
}

void RecordingStartHotKey::unregister()
{
    m_hotKey.reset();
    m_registered.reset();
}

StartShortcutOutcome applyRecordingStartShortcut(RecordingStartHotKey &hotKey, std::optional<int> pickerIndex,
                                                 bool initial, RecordingStartShortcut &active, UserDefaults &defaults)
{
    // A missing or out-of-range index, such as 7, becomes Super+Shift+R.
    const RecordingStartShortcut choice = recordingStartShortcutFromIndex(pickerIndex.value_or(0));
    // Choosing the registered shortcut again changes nothing, except "None"
    // after a shortcut that could not be had: nothing is registered then,
    // but the choice is still to be stored and its note to be shown.
    if (!initial && choice == active && choice != RecordingStartShortcut::none)
        return {};
    StartShortcutOutcome outcome;
    // From here the outcome counts as changed even when registration fails, because the note must
    // be shown.
    outcome.changed = true;
    // clang-format off
    if (Result<void> result = hotKey.set(choice); !result) {
        outcome.note = AppLanguage::text("This shortcut could not be registered. Choose another shortcut or start from the tray menu.");
        if (!initial)
            outcome.reselectIndex = int(active);
        return outcome;
    }
    active = choice;
    // Stored only after a successful set(), so a refused shortcut is never saved.
    defaults.set(SettingsKeys::recordingStartShortcut.key(), int(choice));
    outcome.note = choice == RecordingStartShortcut::none
                       ? AppLanguage::text("Start recording from the tray menu.")
                       : AppLanguage::text("Start recording even when Settings is closed. This shortcut is not passed to other apps.");
    // clang-format on
    return outcome;
}

} // namespace veltrim

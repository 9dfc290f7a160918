// The start hot key with a fake grabber: a refused combination keeps the
// previous one working, and the Record page's shortcut choice follows.
#include "common/AppLanguage.h"
#include "platform/core/UserDefaults.h"
#include "recording/RecordingStartHotKey.h"

#include "TestSupport.h"

#include <QDir>
#include <QUuid>
#include <gtest/gtest.h>

#include <X11/keysym.h>

#include <map>

using namespace veltrim;

namespace {

// Grabs combinations unless another program holds them; a press of a
// grabbed combination calls its callback, as the X server would.
class FakeGrabber : public HotKeyGrabber
{
public:
    // Shared by the grabber, every grab it hands out and the test: combinations to refuse, live
    // grabs by id with their callbacks, and the last id handed out.
    struct State {
        QList<HotKeyCombination> heldElsewhere;
        std::map<int, std::pair<HotKeyCombination, std::function<void()>>> grabs;
        int next = 0;
    };
    // Destroying a grab erases its entry, so a combination stops answering presses as soon as its
    // owner lets go of the grab.
    class FakeGrab : public Grab
    {
    public:
        FakeGrab(std::shared_ptr<State> state, int id)
            : m_state(std::move(state))
            , m_id(id)
        {}
        ~FakeGrab() override { m_state->grabs.erase(m_id); }

    private:
        // Shared ownership keeps the state valid for a grab that outlives its grabber.
        std::shared_ptr<State> m_state;
        int m_id;
    };

    explicit FakeGrabber(std::shared_ptr<State> state)
        : m_state(std::move(state))
    {}

    // A combination listed as held elsewhere is refused with that error code. Any other
    // combination gets the next id, starting from 1, and its callback is stored for press() to
    // call.
    Result<std::unique_ptr<Grab>> grab(const HotKeyCombination &combination, std::function<void()> pressed) override
    {
        if (m_state->heldElsewhere.contains(combination))
            return Error{QStringLiteral("X11"), GlobalHotKey::heldElsewhere, QStringLiteral("held")};
        const int id = ++m_state->next;
        m_state->grabs[id] = {combination, std::move(pressed)};
        // Converts to the base-class pointer that the Result holds.
        return std::unique_ptr<Grab>(std::make_unique<FakeGrab>(m_state, id));
    }

private:
    std::shared_ptr<State> m_state;
};

// Presses a combination: true when a grab took it.
bool press(FakeGrabber::State &state, RecordingStartShortcut shortcut)
{
    // The none choice has no combination, so it never matches a grab.
    const auto combination = recordingStartCombination(shortcut);
    // Only the first matching grab is called, and a press counts only while some grab for it is
    // live.
    for (auto &[id, grab] : state.grabs)
        if (combination && grab.first == *combination) {
            grab.second();
            return true;
        }
    return false;
}

// Each call gets its own file under the scratch folder, named by a new UUID, so no test sees
// choices that another stored.
std::unique_ptr<UserDefaults> freshStore()
{
    return std::make_unique<UserDefaults>(
        QDir(test::scratchDir())
            .filePath(QStringLiteral("hotkey-%1").arg(QUuid::createUuid().toString(QUuid::WithoutBraces))));
}

} // namespace

// The entries list the choices in the order that the indices used below follow: 0 Super+Shift+R, 1
// Ctrl+Alt+R, 3 None.
TEST(RecordingStartHotKey, CombinationsOfTheChoices)
{
    using M = HotKeyCombination;
    EXPECT_EQ(recordingStartCombination(RecordingStartShortcut::commandShiftR),
              std::optional<HotKeyCombination>({XK_r, M::super | M::shift}));
    EXPECT_EQ(recordingStartCombination(RecordingStartShortcut::controlOptionR),
              std::optional<HotKeyCombination>({XK_r, M::control | M::alt}));
    EXPECT_EQ(recordingStartCombination(RecordingStartShortcut::commandShift9),
              std::optional<HotKeyCombination>({XK_9, M::super | M::shift}));
    EXPECT_FALSE(recordingStartCombination(RecordingStartShortcut::none));
    EXPECT_EQ(recordingStartShortcutEntries(),
              QStringList({AppLanguage::text("Super+Shift+R"), AppLanguage::text("Ctrl+Alt+R"),
                           AppLanguage::text("Super+Shift+9"), AppLanguage::text("None")}));
}

// Ctrl+Alt+R is held by another program, so switching to it must fail while Super+Shift+R stays
// grabbed and still reaches the callback.
TEST(RecordingStartHotKey, RefusedCombinationKeepsThePreviousOne)
{
    auto state = std::make_shared<FakeGrabber::State>();
    state->heldElsewhere << *recordingStartCombination(RecordingStartShortcut::controlOptionR);
    RecordingStartHotKey hotKey(std::make_unique<FakeGrabber>(state));
    int presses = 0;
    hotKey.pressed = [&] { ++presses; };

    ASSERT_TRUE(hotKey.set(RecordingStartShortcut::commandShiftR));
    const Result<void> refused = hotKey.set(RecordingStartShortcut::controlOptionR);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().code, GlobalHotKey::heldElsewhere);
    EXPECT_EQ(hotKey.registered(), std::optional(RecordingStartShortcut::commandShiftR));
    EXPECT_EQ(state->grabs.size(), 1u);
    EXPECT_TRUE(press(*state, RecordingStartShortcut::commandShiftR));
    EXPECT_EQ(presses, 1);

    // A change that works lets the old combination go.
    ASSERT_TRUE(hotKey.set(RecordingStartShortcut::commandShift9));
    EXPECT_FALSE(press(*state, RecordingStartShortcut::commandShiftR));
    EXPECT_TRUE(press(*state, RecordingStartShortcut::commandShift9));
    EXPECT_EQ(presses, 2);

    // Choosing none releases the grab, and asking for none again still succeeds.
    ASSERT_TRUE(hotKey.set(RecordingStartShortcut::none));
    EXPECT_TRUE(state->grabs.empty());
    EXPECT_TRUE(hotKey.set(RecordingStartShortcut::none)) << "none when nothing is registered";
    // unregister leaves no registered choice.
    hotKey.unregister();
    EXPECT_FALSE(hotKey.registered());
}

// Without a grabber every choice fails with noHandler, none included.
TEST(RecordingStartHotKey, WithoutAGrabberNothingCanBeRegistered)
{
    RecordingStartHotKey hotKey(nullptr);
    for (RecordingStartShortcut s : {RecordingStartShortcut::commandShiftR, RecordingStartShortcut::none}) {
        const Result<void> result = hotKey.set(s);
        ASSERT_FALSE(result);
        EXPECT_EQ(result.error().code, RecordingStartHotKey::noHandler);
    }
}

// applyRecordingStartShortcut takes the pop-up index and whether this is launch. It updates the
// active choice and the store only when the hot key accepts the choice, and it returns whether
// anything changed, the note to show and any index to select again.
TEST(RecordingStartHotKey, ApplyingTheChoiceSetsTheNoteAndStoresOnlyWhatWorked)
{
    const QString working =
        AppLanguage::text("Start recording even when Settings is closed. This shortcut is not passed to other apps.");
    const QString fromMenu = AppLanguage::text("Start recording from the tray menu.");
    const QString failed = AppLanguage::text(
        "This shortcut could not be registered. Choose another shortcut or start from the tray menu.");

    auto state = std::make_shared<FakeGrabber::State>();
    state->heldElsewhere << *recordingStartCombination(RecordingStartShortcut::controlOptionR);
    RecordingStartHotKey hotKey(std::make_unique<FakeGrabber>(state));
    // A fresh store starts without the key, so the contains check below shows that the launch call
    // wrote the value.
    auto store = freshStore();
    RecordingStartShortcut active = RecordingStartShortcut::none;

    // At launch: the stored choice (an index out of range counts as 0).
    StartShortcutOutcome outcome = applyRecordingStartShortcut(hotKey, 7, true, active, *store);
    EXPECT_TRUE(outcome.changed);
    EXPECT_EQ(outcome.note, working);
    EXPECT_EQ(active, RecordingStartShortcut::commandShiftR);
    EXPECT_EQ(store->integer(QStringLiteral("recordingStartShortcut")), 0);
    EXPECT_TRUE(store->contains(QStringLiteral("recordingStartShortcut")));

    // The same choice again: nothing happens.
    outcome = applyRecordingStartShortcut(hotKey, 0, false, active, *store);
    EXPECT_FALSE(outcome.changed);
    EXPECT_TRUE(outcome.note.isEmpty());

    // Held elsewhere: the pop-up goes back to the active one, nothing stored.
    outcome = applyRecordingStartShortcut(hotKey, 1, false, active, *store);
    EXPECT_EQ(outcome.note, failed);
    EXPECT_EQ(outcome.reselectIndex, std::optional<int>(0));
    EXPECT_EQ(active, RecordingStartShortcut::commandShiftR);
    EXPECT_EQ(store->integer(QStringLiteral("recordingStartShortcut")), 0);
    EXPECT_TRUE(press(*state, RecordingStartShortcut::commandShiftR));

    // None works and says how to start instead.
    outcome = applyRecordingStartShortcut(hotKey, 3, false, active, *store);
    EXPECT_EQ(outcome.note, fromMenu);
    EXPECT_EQ(active, RecordingStartShortcut::none);
    EXPECT_EQ(store->integer(QStringLiteral("recordingStartShortcut")), 3);

    // A failure at launch leaves the active choice and selects nothing.
    RecordingStartShortcut launchActive = RecordingStartShortcut::none;
    // A second hot key over the same state; the first one holds nothing now, since it switched to
    // none.
    RecordingStartHotKey other(std::make_unique<FakeGrabber>(state));
    outcome = applyRecordingStartShortcut(other, 1, true, launchActive, *store);
    EXPECT_EQ(outcome.note, failed);
    EXPECT_FALSE(outcome.reselectIndex);
    EXPECT_EQ(launchActive, RecordingStartShortcut::none);
}

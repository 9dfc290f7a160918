#pragma once

// Every key of the settings store that the program reads or writes, with its
// type, its default and the range its values are kept in. The defaults
// registered at launch, the effect values and the zoom's stored state are all
// built from this table, so a key's name is spelled here and nowhere else.
//
//   UserDefaults &defaults = UserDefaults::standard();
//   defaults.registerDefaults(registeredDefaults());        // at launch
//   const double size = defaults.real(SettingsKeys::diameter.key());
//   const double shown = SettingsKeys::diameter.range->clamp(size);
//
// Why one table: a default or a range written in two places drifts apart
// (the store, the slider and the preview each had their own copy), and a
// misspelt key reads its fallback without any warning.

#include <QString>
#include <QVariant>
#include <QVariantMap>

#include <algorithm>
#include <optional>
#include <span>

namespace veltrim {

// A closed range of numbers.
struct ValueRange {
    double minimum;
    double maximum;
    constexpr double clamp(double value) const { return std::clamp(value, minimum, maximum); }
};

struct SettingKey {
    enum class Type { boolean, integer, real, text, data, list };
    // When the store gets the key's default: at launch (with the other
    // registered defaults), when the usage reporter is made, or never (a
    // missing key then reads the store's own fallback: false, 0 or none).
    enum class Default { atLaunch, byUsageReporter, none };

    constexpr SettingKey(const char *name, Type type, Default registration = Default::none, double defaultNumber = 0,
                         std::optional<ValueRange> range = std::nullopt)
        : name(name)
        , type(type)
        , registration(registration)
        , defaultNumber(defaultNumber)
        , range(range)
    {}

    const char *name;
    Type type;
    Default registration;
    // The registered default as a number (truth values 0 or 1); unused for
    // keys without one.
    double defaultNumber;
    // Where stored values are kept when they are read; none: any value.
    std::optional<ValueRange> range;

    // The name as the store's key.
    QString key() const { return QString::fromLatin1(name); }
    // The registered default with its type (bool, int or double); invalid
    // for keys without one.
    QVariant defaultValue() const;
};

namespace SettingsKeys {

using Type = SettingKey::Type;
using Default = SettingKey::Default;

// Pointer and click effects.
inline constexpr SettingKey diameter{"diameter", Type::real, Default::atLaunch, 110.0, ValueRange{50, 220}};
inline constexpr SettingKey duration{"duration", Type::real, Default::atLaunch, 0.9, ValueRange{0.3, 4}};
// Index into the four effect colours.
inline constexpr SettingKey color{"color", Type::integer, Default::atLaunch, 0, ValueRange{0, 3}};
// Raw values of ClickEffect.
inline constexpr SettingKey leftClickEffect{"leftClickEffect", Type::integer, Default::atLaunch, 0, ValueRange{0, 3}};
inline constexpr SettingKey rightClickEffect{"rightClickEffect", Type::integer, Default::atLaunch, 0, ValueRange{0, 3}};
inline constexpr SettingKey showDragTrail{"showDragTrail", Type::boolean, Default::atLaunch, 1};
inline constexpr SettingKey trailWidth{"trailWidth", Type::real, Default::atLaunch, 4.0, ValueRange{1, 20}};
inline constexpr SettingKey retainTrail{"retainTrail", Type::boolean, Default::atLaunch, 0};
inline constexpr SettingKey showPointerHighlight{"showPointerHighlight", Type::boolean, Default::atLaunch, 0};
inline constexpr SettingKey pointerDiameter{"pointerDiameter", Type::real, Default::atLaunch, 64.0,
                                            ValueRange{24, 160}};
inline constexpr SettingKey pointerOpacity{"pointerOpacity", Type::real, Default::atLaunch, 0.22,
                                           ValueRange{0.08, 0.6}};
// The display language's code; missing: follow the system.
inline constexpr SettingKey appLanguage{"appLanguage", Type::text};

// Screen zoom. Only a level the zoom offers is taken from the store.
inline constexpr SettingKey screenZoomEnabled{"screenZoomEnabled", Type::boolean};
inline constexpr SettingKey screenZoomMagnification{"screenZoomMagnification", Type::real};

// Recording choices.
inline constexpr SettingKey recordingStopKey{"recordingStopKey", Type::integer, Default::atLaunch, 0, ValueRange{0, 2}};
// The countdown in seconds: 3, 5 or 10.
inline constexpr SettingKey recordingCountdown{"recordingCountdown", Type::integer, Default::atLaunch, 3};
// The automatic stop in seconds; 0: none.
inline constexpr SettingKey recordingAutoStop{"recordingAutoStop", Type::integer, Default::atLaunch, 0,
                                              ValueRange{0, 3599}};
inline constexpr SettingKey recordingApplicationMode{"recordingApplicationMode", Type::boolean, Default::atLaunch, 0};
// "Full HD", "4K", "Original resolution" as 0, 1, 2.
inline constexpr SettingKey recordingResolution{"recordingResolution", Type::integer, Default::atLaunch, 2};
// The rate itself, 30 or 60.
inline constexpr SettingKey recordingFrameRate{"recordingFrameRate", Type::integer, Default::atLaunch, 30};
inline constexpr SettingKey recordingSystemAudio{"recordingSystemAudio", Type::boolean, Default::atLaunch, 1};
// The start hot key's choice, 0 to 3 (anything else reads as 0, none).
inline constexpr SettingKey recordingStartShortcut{"recordingStartShortcut", Type::integer, Default::atLaunch, 0};
// The save folder's path; missing: none chosen (there is no default).
inline constexpr SettingKey recordingDirectory{"recordingDirectory", Type::text};
// The save folder as the folder codec's reference (a path in this build);
// it wins over recordingDirectory when present.
inline constexpr SettingKey recordingDirectoryBookmark{"recordingDirectoryBookmark", Type::data};
// "Full screen", "Single window", "Region"; missing: taken from
// recordingApplicationMode.
inline constexpr SettingKey recordingCaptureMode{"recordingCaptureMode", Type::integer, Default::none, 0,
                                                 ValueRange{0, 2}};
// The display number (32-bit unsigned) of the chosen display; a value that
// is not one names no display.
inline constexpr SettingKey recordingDisplayID{"recordingDisplayID", Type::integer};
inline constexpr SettingKey recordingCameraEnabled{"recordingCameraEnabled", Type::boolean};
// The camera inset as JSON: camera, place, size, blur and shape.
inline constexpr SettingKey recordingCameraSettings{"recordingCameraSettings", Type::data};
// The chosen region as JSON: display number and rectangle.
inline constexpr SettingKey recordingRegion{"recordingRegion", Type::data};
// A prefix: the full key adds the display number in decimal
// ("recordingIndicatorOrigin.1"). The value is the indicator bar's place, a
// list of two numbers.
inline constexpr SettingKey recordingIndicatorOrigin{"recordingIndicatorOrigin.", Type::list};

// Release notices: the tag of the release last shown in the update alert,
// and of the one last delivered as a desktop notification.
inline constexpr SettingKey lastNotifiedMacRelease{"lastNotifiedMacRelease", Type::text};
inline constexpr SettingKey lastDeliveredMacRelease{"lastDeliveredMacRelease", Type::text};

// Usage reports: the installation's identifier, the UTC day ("yyyy-MM-dd")
// of the last accepted report, and two keys set outside the program: no
// reports from this machine, and a file to write reports to instead of
// sending them.
inline constexpr SettingKey usageInstallID{"usageInstallID", Type::text};
inline constexpr SettingKey usageLastSentDay{"usageLastSentDay", Type::text};
inline constexpr SettingKey usageExcludeThisMac{"usageExcludeThisMac", Type::boolean};
inline constexpr SettingKey usageDryRunFile{"usageDryRunFile", Type::text};

// Crash reports (the usage reporter registers the default, on).
inline constexpr SettingKey sendCrashReports{"sendCrashReports", Type::boolean, Default::byUsageReporter, 1};

// Every key above, in this order.
std::span<const SettingKey *const> all();

} // namespace SettingsKeys

// The nineteen defaults registered at launch (in memory, never stored).
QVariantMap registeredDefaults();

} // namespace veltrim

/*
 * Turns each key's stored number into a typed default and gathers every key into one table, which
 * registeredDefaults() walks to build the map handed to the store at launch.
 */
#include "common/SettingsKeys.h"

#include <array>

namespace veltrim {

QVariant SettingKey::defaultValue() const
{
    // Keys registered by the usage reporter still get a value here (sendCrashReports gives true);
    // only Default::none yields an invalid variant.
    if (registration == Default::none)
        return {};
    switch (type) {
    case Type::boolean:
        // Any nonzero number reads as true, so 1 and 0.5 both give true.
        return defaultNumber != 0;
    case Type::integer:
        // The conversion truncates toward zero: 30.0 gives 30.
        return int(defaultNumber);
    case Type::real:
        return defaultNumber;
    case Type::text:
    case Type::data:
    case Type::list:
        break;
    }
    return {};
}

namespace SettingsKeys {

namespace {

// registeredDefaults() dereferences each entry, so every slot must hold a key.
constexpr std::array<const SettingKey *, 37> every{
    &diameter,
    &duration,
    &color,
    &leftClickEffect,
    &rightClickEffect,
    &showDragTrail,
    &trailWidth,
    &retainTrail,
    &showPointerHighlight,
    &pointerDiameter,
    &pointerOpacity,
    &appLanguage,
    &screenZoomEnabled,
    &screenZoomMagnification,
    &recordingStopKey,
    &recordingCountdown,
    &recordingAutoStop,
    &recordingApplicationMode,
    &recordingResolution,
    &recordingFrameRate,
    &recordingSystemAudio,
    &recordingStartShortcut,
    &recordingDirectory,
    &recordingDirectoryBookmark,
    &recordingCaptureMode,
    &recordingDisplayID,
    &recordingCameraEnabled,
    &recordingCameraSettings,
    &recordingRegion,
    &recordingIndicatorOrigin,
    &lastNotifiedMacRelease,
    &lastDeliveredMacRelease,
    &usageInstallID,
    &usageLastSentDay,
    &usageExcludeThisMac,
    &usageDryRunFile,
    &sendCrashReports,
};

} // namespace

std::span<const SettingKey *const> all()
{
    return every;
}

} // namespace SettingsKeys

QVariantMap registeredDefaults()
{
    QVariantMap defaults;
    for (const SettingKey *key : SettingsKeys::all()) {
        // Keys whose default the usage reporter registers are left out here.
        if (key->registration == SettingKey::Default::atLaunch)
            defaults.insert(key->key(), key->defaultValue());
    }
    return defaults;
}

} // namespace veltrim

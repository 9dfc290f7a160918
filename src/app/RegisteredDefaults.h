#pragma once

#include <QVariantMap>

namespace veltrim {

// The nineteen defaults the program registers at launch (in memory, never
// stored). Header-only so that tests of the settings window can register the
// same values without the application library.
inline QVariantMap launchDefaults()
{
    return {
        {QStringLiteral("diameter"), 110.0},
        {QStringLiteral("duration"), 0.9},
        {QStringLiteral("color"), 0},
        {QStringLiteral("recordingStopKey"), 0},
        {QStringLiteral("recordingCountdown"), 3},
        {QStringLiteral("recordingAutoStop"), 0},
        {QStringLiteral("leftClickEffect"), 0},
        {QStringLiteral("rightClickEffect"), 0},
        {QStringLiteral("showDragTrail"), true},
        {QStringLiteral("trailWidth"), 4.0},
        {QStringLiteral("retainTrail"), false},
        {QStringLiteral("showPointerHighlight"), false},
        {QStringLiteral("pointerDiameter"), 64.0},
        {QStringLiteral("pointerOpacity"), 0.22},
        {QStringLiteral("recordingApplicationMode"), false},
        {QStringLiteral("recordingResolution"), 2},
        {QStringLiteral("recordingFrameRate"), 30},
        {QStringLiteral("recordingSystemAudio"), true},
        {QStringLiteral("recordingStartShortcut"), 0},
    };
}

} // namespace veltrim

#pragma once

// What a recording captures: the displays the capture layer offers, the
// window the picker returns, and the configuration of one capture stream.

#include "recording/RecordingTypes.h"

#include <QList>
#include <QRect>
#include <QSet>
#include <QSizeF>
#include <QString>

#include <optional>

namespace veltrim {

// One display the screen can be captured from: a RandR monitor with the
// platform layer's stable display number. `size` is in points (logical
// pixels), `scale` the pixels per point.
struct CaptureDisplay {
    quint32 displayID = 0;
    QSizeF size;
    double scale = 1.0;
};

// What can be captured now: the displays, and the program's own top-level
// windows (by window number), in stacking order, mapped or not: a panel that
// shows only from time to time (the zoom's) is kept all the same.
struct ShareableContent {
    QList<CaptureDisplay> displays;
    QList<quint32> ownWindowIDs;
};

// The window chosen in the window picker. `windowID` 0 means the picker
// answered with something that is not one window.
struct CaptureWindow {
    quint32 windowID = 0;
    QSizeF size; // points
    double scale = 1.0;
};

// What one capture stream records. In display mode the whole display
// (`displayID`), in region mode the part `sourceRect` of it, in window mode
// the window `windowID` alone. In display and region mode every window of the
// program is left out of the picture except `keptWindowIDs` (the effect and
// zoom panels), each whenever it is mapped; the indicator and the countdown
// panel are never kept.
struct CaptureConfiguration {
    std::optional<quint32> windowID;
    quint32 displayID = 0;
    QList<quint32> keptWindowIDs;
    // Region mode: the captured part of the display in its pixels (top-left
    // origin). An odd-sized part is scaled into the even output size, never
    // cropped.
    std::optional<QRect> sourceRect;
    // Output size in pixels, even, at least 2; every frame has this size.
    int width = 2;
    int height = 2;
    // At most this many frames a second (30 or 60).
    int framesPerSecond = 30;
    int queueDepth = 5;
    bool showsCursor = true;
    // Sound: the microphone (always), and the system sound when chosen, both
    // at 48 kHz stereo; the program's own sounds are never recorded.
    bool capturesMicrophone = true;
    std::optional<QString> microphoneID; // none: the default source
    bool capturesSystemAudio = false;
    bool excludesOwnAudio = true;
    int sampleRate = 48000;
    int channelCount = 2;

    bool operator==(const CaptureConfiguration &) const = default;
};

} // namespace veltrim

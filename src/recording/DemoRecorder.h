#pragma once

#include <QFuture>
#include <QSet>
#include <QString>
#include <QUrl>

#include <functional>
#include <optional>

class QWidget;

namespace veltrim {

struct RecordingRegion;
struct RecordingCameraSettings;
enum class RecordingResolution : int;
enum class RecordingStopKey : int;

// The controller of a screen recording. The application delegate makes one
// and keeps it for the whole run.
class DemoRecorder
{
public:
    // Numbered 0 to 9 in this order.
    enum class Phase { idle, preparing, countdown, starting, recording, pausing, paused, resuming, stopping, saving };

    DemoRecorder();
    ~DemoRecorder();

    Phase phase() const { return m_phase; }

    // Whether this build can capture the screen at all. The capture pipeline
    // is not in this build yet, so the start actions stay unavailable rather
    // than doing nothing when chosen.
    static constexpr bool canRecord() { return false; }
    // Puts the recorder into a phase without running it (tests of callers).
    void setPhaseForTesting(Phase phase) { m_phase = phase; }

    // A status text (English) after each step.
    std::function<void(const QString &)> changed;
    // The result: (none, none) cancelled, (file, none) saved, (none, text) failed.
    std::function<void(const std::optional<QUrl> &, const std::optional<QString> &)> completed;

    // Starts a recording of a display (or a region of it, or one window) into
    // `destination`, keeping exactly the given windows of the program in the
    // picture. Comes with the recorder itself.
    void start(quint32 displayID, const std::optional<RecordingRegion> &region, bool windowOnly,
               const QSet<quint32> &overlayWindowIDs, const std::optional<QString> &microphoneID,
               RecordingResolution resolution, int framesPerSecond, bool systemAudio, int seconds, int autoStopAfter,
               RecordingStopKey stopKey, const QUrl &destination, QWidget *settingsWindow,
               const std::optional<RecordingCameraSettings> &cameraSettings,
               const std::optional<QFuture<void>> &microphoneCleanup);

    // Ends a pending start, a countdown or a recording at the given
    // system-uptime time.
    void stop(double at);

protected:
    Phase m_phase = Phase::idle;
};

} // namespace veltrim

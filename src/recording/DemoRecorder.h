#pragma once

#include <QString>
#include <QUrl>

#include <functional>
#include <optional>

namespace veltrim {

// The controller of a screen recording. The application delegate makes one
// and keeps it for the whole run.
class DemoRecorder {
public:
    // Numbered 0 to 9 in this order.
    enum class Phase { idle, preparing, countdown, starting, recording, pausing, paused, resuming, stopping, saving };

    DemoRecorder();
    ~DemoRecorder();

    Phase phase() const { return m_phase; }
    // Puts the recorder into a phase without running it (tests of callers).
    void setPhaseForTesting(Phase phase) { m_phase = phase; }

    // A status text (English) after each step.
    std::function<void(const QString &)> changed;
    // The result: (none, none) cancelled, (file, none) saved, (none, text) failed.
    std::function<void(const std::optional<QUrl> &, const std::optional<QString> &)> completed;

    // Ends a pending start, a countdown or a recording at the given
    // system-uptime time.
    void stop(double at);

protected:
    Phase m_phase = Phase::idle;
};

} // namespace veltrim

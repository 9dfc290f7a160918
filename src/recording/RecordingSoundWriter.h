#pragma once

// Writes the sound of one recording segment, the segment's raw file
// "Veltrim-<UUID>.mp4" in the private segment folder: the microphone, mixed
// with the system sound when that is asked for, as ONE AAC track, 48 kHz
// stereo, in a fragmented MP4.
//
//   RecordingSoundWriter::Settings settings;
//   settings.sound.microphone = chosenSourceName; // none: the default source
//   settings.sound.systemSound = true;           // the default sink's monitor too
//   auto made = RecordingSoundWriter::create(settings);   // main thread; makes the file
//   if (!made) return made.error();
//   auto sound = std::move(*made);
//   sound->started = [](double at) { ... the file's time 0 is `at` (uptime) ... };
//   sound->finished = [] { ... the file is complete ... };
//   sound->failed = [](const Error &e) { ... the file holds what came before ... };
//   sound->prepared = [] { ... every stream records; nothing is written ... };
//   sound->prepare(recordingSound);              // the recording's RecordingSoundSource,
//                                                // or none: one of its own, from `settings`
//   sound->start(tickTime);                      // the file's time 0 stands for tickTime
//   ...
//   sound->stop();                               // finished or failed follows
//
// The file begins at the moment start() is given, or, without one, one AAC
// frame (21 ms) before start() is called, and then, when the source is
// younger than the sound it has yet to deliver, once the source holds every
// stream's sound (RecordingSoundSource). `started` tells that moment.
// The encoder's priming is left out of the file, so a segment joined after
// another plays on without a silent gap; the file's first frame, decoded
// with nothing before it, fades in. The file ends at the moment of stop(),
// once the sound of that moment has arrived.
//
// Why one track: players on Linux play only a file's first audio track, so a
// second track would silently lose the system sound for most users.
// Why by the clock: sound is placed at the moment it was captured, however
// late it arrives, and sound that never arrives is silence of its length
// (RecordingSoundMixer), so the file always lasts as long as the capture
// and stays in step with the picture.
// Why fragmented: what is on disk plays after a crash or a kill, up to a
// fraction of a second before it.
//
// The callbacks run on the main thread (the thread that made the writer),
// `prepared` at most once, `started` at most once, then exactly one of
// `finished` and `failed`. A failure while recording (the sound server goes
// away, the device is removed, the disk is full) first completes the file
// with what was recorded, so it plays, then reports; a write that failed
// leaves no part of a fragment behind (RecordingSegmentFiles::WholeFragments).

#include "platform/core/Result.h"
#include "recording/RecordingSoundSource.h"

#include <QObject>
#include <QString>

#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>

namespace veltrim {

class RecordingSoundWriter
{
public:
    struct Settings {
        // What a source of the writer's own records (start() without one).
        RecordingSoundSource::Settings sound;
        // The file, made here exclusively; empty: a new
        // "Veltrim-<UUID>.mp4" in `folder`.
        QString path;
        // The folder of the file; empty: RecordingSegmentFiles::folder().
        QString folder;
    };

    // Makes the file and the encoder; fails with the system's or FFmpeg's
    // error. Nothing is recorded before start().
    static Result<std::unique_ptr<RecordingSoundWriter>> create(Settings settings);
    // Stops recording; a file that was not finished keeps what it holds.
    ~RecordingSoundWriter();

    const QString &url() const { return m_url; }

    std::function<void()> prepared;
    std::function<void(double startedAt)> started;
    std::function<void()> finished;
    std::function<void(const Error &)> failed;

    // Takes the sound from `source` (none: a source of the writer's own,
    // opened now from the settings) without recording it yet. `prepared`
    // follows once every stream of the source has delivered. A second call
    // does nothing.
    void prepare(std::shared_ptr<RecordingSoundSource> source = {});
    // Records (prepared first when it was not). With `at` (system uptime),
    // the file's time 0 stands for `at`: sound captured before it is left
    // out, and a stream that has not delivered there yet is silence until
    // it does. Without it, the file begins one AAC frame before this call,
    // or once every stream has delivered.
    void start(std::optional<double> at = std::nullopt);
    // Ends the file at this moment.
    void stop();

private:
    struct Encoder;
    RecordingSoundWriter(Settings settings, QString url);
    void run();
    void post(std::function<void()> call);

    Settings m_settings;
    QString m_url;
    std::unique_ptr<QObject> m_mainThread;
    std::unique_ptr<Encoder> m_encoder;

    // Shared between the writer's thread and the caller, under m_mutex.
    std::shared_ptr<RecordingSoundSource> m_source;
    std::shared_ptr<RecordingSoundSource::Reader> m_reader; // from start()
    std::mutex m_mutex;
    std::condition_variable m_wake;
    std::optional<double> m_stopAt;
    bool m_quit = false;
    bool m_started = false; // the thread runs (prepared, or stopped before)

    std::thread m_thread;
};

} // namespace veltrim

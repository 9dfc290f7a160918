#pragma once

// Writes the sound of one recording segment, the segment's raw file
// "Veltrim-<UUID>.mp4" in the private segment folder: the microphone, mixed
// with the system sound when that is asked for, as ONE AAC track, 48 kHz
// stereo, in a fragmented MP4.
//
//   RecordingSoundWriter::Settings settings;
//   settings.microphone = chosenSourceName;      // none: the default source
//   settings.systemSound = true;                 // the default sink's monitor too
//   auto made = RecordingSoundWriter::create(settings);   // main thread; makes the file
//   if (!made) return made.error();
//   auto sound = std::move(*made);
//   sound->started = [](double at) { ... the file's time 0 is `at` (uptime) ... };
//   sound->finished = [] { ... the file is complete ... };
//   sound->failed = [](const Error &e) { ... the file holds what came before ... };
//   sound->start();                              // records once every stream does
//   ...
// or, with streams that run before the file begins:
//   sound->prepared = [] { ... every stream records; nothing is written ... };
//   sound->prepare();
//   sound->start(tickTime);                      // the file's time 0 stands for tickTime
//   ...
//   sound->stop();                               // finished or failed follows
//
// Why one track: players on Linux play only a file's first audio track, so a
// second track would silently lose the system sound for most users.
// Why by the clock: gaps in what the sound server delivers are filled with
// silence (RecordingSoundMixer), so the file always lasts as long as the
// capture and stays in step with the picture.
// Why fragmented: what is on disk plays after a crash or a kill, up to a
// fraction of a second before it.
//
// The callbacks run on the main thread (the thread that made the writer),
// `prepared` at most once, `started` at most once, then exactly one of
// `finished` and `failed`. A
// failure while recording (the sound server goes away, the device is
// removed, the disk is full) first completes the file with what was
// recorded, so it plays, then reports.

#include "platform/core/Result.h"

#include <QObject>
#include <QString>

#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>

namespace veltrim {

class PulseSoundCapture;
class RecordingSoundMixer;

class RecordingSoundWriter
{
public:
    struct Settings {
        // A PulseAudio source name; none: the default source.
        std::optional<QString> microphone;
        bool systemSound = false;
        // The file, made here exclusively; empty: a new
        // "Veltrim-<UUID>.mp4" in `folder`.
        QString path;
        // The folder of the file; empty: RecordingSegmentFiles::folder().
        QString folder;
        // A PulseAudio server address; empty: the user's own server.
        QString server;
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

    // Starts the sound server's streams without recording: their sound is
    // dropped until start(). `prepared` follows once every stream records.
    void prepare();
    // Records. With `at` (system uptime), the file's time 0 stands for
    // `at`: sound captured before it is dropped, and a stream that has not
    // delivered there yet is silence. Without it, the file begins once
    // every stream records.
    void start(std::optional<double> at = std::nullopt);
    // Ends the file at this moment.
    void stop();

private:
    struct Encoder;
    RecordingSoundWriter(Settings settings, QString url);
    void run();
    void post(std::function<void()> call);
    void capture();
    void makeMixer();
    void writeMixed(const std::vector<float> &samples);

    Settings m_settings;
    QString m_url;
    std::unique_ptr<QObject> m_mainThread;
    std::unique_ptr<Encoder> m_encoder;
    std::unique_ptr<PulseSoundCapture> m_capture;

    // Shared between the sound server's thread, the writer's thread and the
    // caller, under m_mutex.
    std::mutex m_mutex;
    std::condition_variable m_wake;
    std::unique_ptr<RecordingSoundMixer> m_mixer;
    std::optional<double> m_readyAt;
    int m_streams = 1;
    std::optional<double> m_stopAt;
    bool m_recording = false;            // start() was called
    std::optional<double> m_mixerOrigin; // from start(at): where mixed sample 0 lies
    std::optional<std::pair<double, Error>> m_captureFailure;
    bool m_quit = false;
    bool m_started = false; // the streams (or a stop before them) began

    std::thread m_thread;
};

} // namespace veltrim

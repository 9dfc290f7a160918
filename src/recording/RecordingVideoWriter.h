#pragma once

// Writes the picture of one recording segment into a video-only MP4 file
// "Veltrim-Video-<UUID>.mp4" in the private segment folder.
//
//   RecordingVideoWriter::Settings settings{1920, 1080, 30};
//   settings.camera = inset;                          // optional camera inset
//   settings.cameraImage = [camera] { return camera->latestImage(); };
//   auto made = RecordingVideoWriter::create(settings);   // main thread
//   if (!made) return made.error();
//   auto writer = std::move(*made);
//   writer->failed = [](const Error &e) { ... end the recording now ... };
//   capture.setSink([w = writer.get()](ScreenFrame f) { w->appendScreenFrame(std::move(f)); });
//   ...
//   writer->stopCameraFrames();                       // the segment's sound file ended
//   writer->finish(durationTicks, [](Result<RecordingVideoWriter::Finished> file) { ... });   // or discard()
//
// Encoding never happens on the capture path: appendScreenFrame() only puts
// the frame into a small bounded queue that the writer's own thread empties;
// when the queue is full the frame is dropped and counted, so a slow encoder
// costs frames, never the capture's pace. The thread converts each picture
// to BT.709 Y'CbCr with libswscale (colour tags written), encodes it with
// libx264 (the same settings for every segment, so segments can be joined
// by copying packets: global header, key frame at least every fps frames, no
// B-frames) and writes a fragmented MP4 in quarter-second fragments, so a
// crash or a kill leaves a playable file that lacks only what the encoder
// still held (its threads and look-ahead are kept to about 0.4 s of frames)
// and the last fragment.
//
// Timing: the file's time 0 is the first frame; its system-uptime time is
// stored in the file (RecordingSegmentFiles::originTag). Without a camera
// inset every frame keeps its own time; with one, a timer on the writer's
// thread composes a frame from the latest screen picture and the camera's
// picture every 1/fps s, timed on the grid of CameraFrameGrid from the first
// frame's time. finish()
// takes the segment's trimmed length (1/60000 s from the first frame) and
// makes the file exactly that long, repeating the last screen frame when the
// last one came earlier (not with a camera inset, whose grid runs on).
//
// The first failure while writing (disk full, encoder error) is final: no
// further frame is taken, the file is cut back to its last whole fragment
// (a disk that ran full in the middle of one leaves part of it behind,
// which players refuse), `failed` reports it at once on the main thread,
// and finish() fails with it.

#include "platform/core/Result.h"
#include "recording/CameraComposition.h"
#include "recording/ScreenFrame.h"

#include <QObject>
#include <QString>

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>

namespace veltrim {

class RecordingVideoWriter
{
public:
    enum class Codec { h264, hevc };

    struct Settings {
        int width = 0;
        int height = 0;
        int fps = 30;
        Codec codec = Codec::h264;
        std::optional<CameraInsetGeometry> camera;
        CameraImageSource cameraImage;
        // The folder of the file; empty: RecordingSegmentFiles::folder().
        QString folder;
        // For tests: no timer; every appendCameraFrame() is one tick.
        bool manualCameraTicks = false;
    };

    // Media times given to the writer count in this unit (1/60000 s).
    static constexpr int64_t ticksPerSecond = 60000;

    // A complete file and the system-uptime time of its first frame (its
    // time 0), which lays the picture beside the sound when joining.
    struct Finished {
        QString path;
        double firstFrameTime = 0;
    };

    // Average bit rate in bits per second: 8,000,000 below 24,000,000 pixels
    // a second, otherwise width × height × fps / 3.
    static int64_t averageBitRate(int width, int height, int fps);

    // Whether HEVC keeps real time on this machine above 1920 pixels. It
    // does not (libx265 makes about 12 of 30 frames a second at 3840×2160 on
    // the machines we measured), so every size is H.264.
    static constexpr bool offersHevc() { return false; }

    // Made on the main thread (callbacks come back to the thread that makes
    // the writer). Fails with the system's error when the file cannot be
    // made, "VeltrimVideo" code 1 when the encoder refuses the size or rate,
    // code 5 when the camera mask cannot be drawn.
    static Result<std::unique_ptr<RecordingVideoWriter>> create(Settings settings);
    // Stops the thread; a file that was neither finished nor discarded stays
    // as it is (playable up to its last fragment).
    ~RecordingVideoWriter();

    // The output file.
    const QString &url() const { return m_url; }

    // The first writing failure, once, on the main thread.
    std::function<void(const Error &)> failed;

    // Any thread; returns at once. Frames after stopCameraFrames() in camera
    // mode, after finish() or discard(), or after a failure are ignored.
    void appendScreenFrame(ScreenFrame frame);
    // For tests with manualCameraTicks: one timer tick, in queue order.
    void appendCameraFrame();
    // Returns at once; no composed frame is made afterwards.
    void stopCameraFrames();

    // Finishes the file: `duration` is the segment's length from the first
    // frame in 1/60000 s (none: the file ends after its last frame). `done`
    // runs on the main thread with the file, or with "VeltrimVideo" code 2
    // (no frame ever, or the kept failure), code 4 (the last frame could not
    // be repeated) or code 3 with FFmpeg's description.
    void finish(std::optional<int64_t> duration, std::function<void(Result<Finished>)> done);
    // Stops writing and removes the file (a failed removal is ignored);
    // `done` runs on the main thread.
    void discard(std::function<void()> done = {});

    // Frames refused because the encoder fell behind.
    int64_t droppedFrames() const { return m_dropped.load(); }
    // Frames encoded (screen, composed and padding frames).
    int64_t writtenFrames() const { return m_written.load(); }
    // How many frames may wait for the encoder: a quarter of a second's
    // worth, at least 3, at most 256 MB of pictures.
    int queueCapacity() const { return m_queueCapacity; }
    static int queueCapacityFor(int width, int height, int fps);

private:
    struct Encoder;
    struct Item {
        enum Kind { frame, tick, stopCamera, finish, discard } kind;
        ScreenFrame screen;
        std::optional<int64_t> duration;
        std::function<void(Result<Finished>)> finished;
        std::function<void()> discarded;
    };

    RecordingVideoWriter(Settings settings, QString url);
    void run();
    void handle(Item &item);
    void takeScreen(const ScreenFrame &frame);
    void tick();
    void composeAt(int64_t index);
    void encodeAt(const QImage &image, int64_t pts);
    void fail(const QString &text);
    Result<Finished> finishFile(std::optional<int64_t> duration);
    void closeFile();
    void post(std::function<void()> call);

    Settings m_settings;
    QString m_url;
    std::unique_ptr<QObject> m_mainThread;
    std::unique_ptr<Encoder> m_encoder;
    std::optional<CameraComposition> m_camera;
    CameraFrameGrid m_grid;

    // Shared with the producers, under m_mutex.
    std::mutex m_mutex;
    std::condition_variable m_wake;
    std::deque<Item> m_items;
    int m_queuedFrames = 0;
    int m_queueCapacity = 3;
    bool m_closed = false; // finish or discard asked: take nothing more
    bool m_failedFlag = false;
    bool m_quit = false;

    std::atomic<int64_t> m_dropped{0};
    std::atomic<int64_t> m_written{0};

    // The writer thread's own state.
    bool m_cameraStopped = false;
    bool m_finishing = false;
    std::optional<double> m_firstTime;
    std::optional<QString> m_failure;
    std::shared_ptr<const QImage> m_lastImage; // camera-less: the last frame written
    std::shared_ptr<const QImage> m_screen;    // camera: the latest screen picture
    int64_t m_lastPts = -1;
    int64_t m_nextTickNumber = 1;
    std::thread m_thread;
};

} // namespace veltrim

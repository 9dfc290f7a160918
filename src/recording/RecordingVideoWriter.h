#pragma once

// Writes the picture of one recording segment into a video-only MP4 file
// "Veltrim-Video-<UUID>.mp4" in the private segment folder, at a constant
// frame rate.
//
//   RecordingVideoWriter::Settings settings{1920, 1080, 30};
//   settings.camera = inset;                          // optional camera inset
//   settings.cameraImage = [camera] { return camera->latestImage(); };
//   auto made = RecordingVideoWriter::create(settings);   // main thread
//   if (!made) return made.error();
//   auto writer = std::move(*made);
//   writer->failed = [](const Error &e) { ... end the recording now ... };
//   capture.setSink([w = writer.get()](ScreenFrame f) { w->warmUp(std::move(f)); });   // before the file
//   writer->startAt(firstTick);                       // the file's time 0, a tick of the capture
//   capture.setSink([w = writer.get()](ScreenFrame f) { w->appendScreenFrame(std::move(f)); });
//   ...
//   writer->stopCameraFrames();                       // the segment's sound file ended
//   writer->finish(durationTicks, [](Result<RecordingVideoWriter::Finished> file) { ... });   // or discard()
//
// Encoding never happens on the capture path: appendScreenFrame() only puts
// the frame into a small bounded queue that the writer's own thread empties;
// when the queue is full a frame is dropped and counted, so a slow encoder
// costs frames, never the capture's pace. The frame dropped is a waiting
// warm-up frame if there is one, else the one whose loss leaves the shortest
// stretch without a new picture: an encoder stalled for a while (a busy
// machine) costs the file pictures spread over the stall, not every picture
// after the queue filled, which would stand the picture still for the rest
// of the stall. The thread converts each picture
// to BT.709 Y'CbCr (colour tags written), encodes it with libx264 (the same
// settings for every segment, so segments can be joined by copying packets:
// global header, a key frame at least every fps frames of the file, no
// B-frames, one reference frame) and writes a fragmented MP4 in quarter-
// second fragments, so a crash or a kill leaves a playable file that lacks
// only the frames not yet written out and the last fragment: what the
// encoder still holds (its threads and look-ahead are kept to about 0.4 s of
// frames) with the frames behind it, and the newest quarter second (frames
// wait that long so that finish() can still end the file before them).
//
// A screen that stops changing: frames are written in order, so the ticks
// after the last picture given to the encoder wait behind what it holds,
// and nothing more comes to push that out. So once the encoder has held a
// frame for a second (fps ticks, at least twice its own delay) and the
// picture has not changed for a third of a second, it is drained: it gets
// the end of its stream, every frame it held is written, and with it every
// tick queued behind them; from then on such ticks are written as they
// come. Before
// that, the picture is encoded once as a key frame if the last key frame
// shows another picture, so that key frames falling due while nothing
// changes can still be repeats of it. The next new picture goes to a fresh
// encoder of the same settings, opened at the drain while the writer has
// nothing else to do (a few tens of milliseconds): its first frame is an IDR
// picture, and its stream goes on in the file (H264Repeats numbers its
// pictures on, and gives it another idr_pic_id where it directly follows
// another IDR picture with the same one) only when its parameter sets are
// the ones in the file's header; otherwise the encoder stays and every
// tick that does not change is encoded from then on (logged at debug
// level). Typing and a moving picture do not drain it (the picture changes
// more often); a screen that changes now and then (a blinking cursor, a
// clock) drains it about once a second.
//
// Timing: frame n of the file stands for the capture tick at time 0 + n/fps
// (a frame's time is its tick's), the file's time 0 being startAt()'s tick or
// else the first frame's. The file has a frame for every tick: a tick
// without a frame (the capture missed it, or the queue was full) and a tick
// whose picture is the one before (the same image: nothing on screen
// changed) repeat the picture before. A repeat costs no conversion and no
// encoding: it is a frame whose every block is skipped (H264Repeats), a few
// bytes; where a key frame is due while nothing changes, the picture is
// encoded once as a key frame, and that key frame is repeated as written.
// With a camera inset, each tick's screen picture is composed with the
// camera's latest picture when the frame arrives (not when its turn comes:
// the camera may have moved on, or stopped, by then), so picture, camera
// and sound stay on the same clock.
// finish() takes the segment's trimmed length (1/60000 s from time 0) and
// ends the file exactly there, with a frame for every tick before it.
//
// Warming up: frames given to warmUp() before the file begins are converted
// and encoded (at most a second of them) and thrown away, so that the
// encoder's threads, buffers and look-ahead are in their stride when the
// file's first frame comes; that frame is a key frame.
//
// The first failure while writing (disk full, encoder error) is final: no
// further frame is taken, the file is cut back to its last whole fragment
// (a disk that ran full in the middle of one leaves part of it behind,
// which players refuse), `failed` reports it at once on the main thread,
// and finish() fails with it.

#include "platform/core/Result.h"
#include "recording/CameraComposition.h"
#include "recording/H264Repeats.h"
#include "recording/ScreenFrame.h"

#include <QObject>
#include <QString>

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <limits>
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
        // For measurements: how a tick whose picture did not change is
        // written.
        enum class Unchanged {
            repeated, // a repeat (see above)
            encoded,  // the picture encoded again
            dropped,  // nothing: the picture before lasts longer (a file of varying rate)
        } unchanged = Unchanged::repeated;
        // For measurements: false keeps the encoder while nothing changes,
        // as the writer did before, which holds back the still stretch.
        bool drainWhenStill = true;
    };

    // Media times given to the writer count in this unit (1/60000 s).
    static constexpr int64_t ticksPerSecond = 60000;

    // A complete file and the system-uptime time of its time 0 (its first
    // frame's tick), which lays the picture beside the sound when joining.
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

    // Any thread; returns at once. A frame of the file, timed by its tick.
    // Frames before time 0, after stopCameraFrames() in camera mode, after
    // finish() or discard(), or after a failure are ignored.
    void appendScreenFrame(ScreenFrame frame);
    // Any thread; returns at once. A frame before the file begins: it only
    // warms the encoder.
    void warmUp(ScreenFrame frame);
    // Any thread, before the first appendScreenFrame(): the file's time 0
    // (system-uptime seconds, a tick of the capture).
    void startAt(double origin);
    // Returns at once; no composed frame is made afterwards.
    void stopCameraFrames();

    // Finishes the file: `duration` is the segment's length from time 0 in
    // 1/60000 s (none: the file ends after its last frame). `done`
    // runs on the main thread with the file, or with "VeltrimVideo" code 2
    // (no frame ever, or the kept failure), code 4 (the last frame could not
    // be repeated) or code 3 with FFmpeg's description.
    void finish(std::optional<int64_t> duration, std::function<void(Result<Finished>)> done);
    // Stops writing and removes the file (a failed removal is ignored);
    // `done` runs on the main thread.
    void discard(std::function<void()> done = {});

    // Frames refused because the encoder fell behind.
    int64_t droppedFrames() const { return m_dropped.load(); }
    // Frames of the file taken so far: encoded pictures and repeats.
    int64_t writtenFrames() const { return m_written.load(); }
    // Of those, repeats of a picture that did not change, and repeats for
    // ticks that came without a frame.
    int64_t unchangedFrames() const { return m_unchanged.load(); }
    int64_t missedFrames() const { return m_missed.load(); }
    // Pictures converted and encoded (warming up included), and of those
    // the ones that only warmed the encoder up.
    int64_t encodedFrames() const { return m_encoded.load(); }
    int64_t warmUpFrames() const { return m_warmUps.load(); }
    // Times the encoder was drained on a screen that stopped changing and
    // opened anew.
    int64_t encoderRestarts() const { return m_restarts.load(); }
    // How many frames may wait for the encoder: a quarter of a second's
    // worth, at least 3, at most 256 MB of pictures.
    int queueCapacity() const { return m_queueCapacity; }
    static int queueCapacityFor(int width, int height, int fps);

private:
    struct Encoder;
    struct Item {
        enum Kind { frame, warmUp, startAt, stopCamera, finish, discard } kind;
        ScreenFrame screen;
        std::optional<int64_t> duration;
        std::function<void(Result<Finished>)> finished;
        std::function<void()> discarded;
        // The camera's picture when the frame arrived, for its inset.
        std::optional<QImage> camera;
    };
    // One frame of the file on its way out, in file order: an encoded
    // picture (its packet comes from the encoder, in order), a repeat of the
    // picture before, or the last key frame written again.
    struct Slot {
        enum Kind { encoded, repeat, repeatKey } kind;
        int64_t index;
    };

    RecordingVideoWriter(Settings settings, QString url);
    void push(Item item, bool counted);
    // With the queue full, drops a waiting frame to make room for
    // `incoming` (see above); false when `incoming` is the one to drop.
    // Under m_mutex.
    bool dropWaitingFrameFor(const Item &incoming);
    void run();
    void handle(Item &item);
    void takeFrame(const ScreenFrame &frame, const std::optional<QImage> &camera);
    void warm(const ScreenFrame &frame, const std::optional<QImage> &camera);
    std::optional<QImage> cameraPicture() const;
    bool startFile();
    void fillTo(int64_t index, bool missed);
    void repeatAt(int64_t index, bool beforeDrain = false);
    void encodeAt(const QImage &image, int64_t index);
    void sendFrame(int64_t index, bool key, bool samePicture);
    bool encoderHeldTooLong(int64_t index) const;
    void drainEncoder();
    void receivePackets();
    void writeReady(std::optional<int64_t> endIndex = std::nullopt);
    void writePacket(const QByteArray &data, int64_t index, bool key);
    void fail(const QString &text);
    Result<Finished> finishFile(std::optional<int64_t> duration);
    void closeFile();
    void post(std::function<void()> call);

    Settings m_settings;
    QString m_url;
    std::unique_ptr<QObject> m_mainThread;
    std::unique_ptr<Encoder> m_encoder;
    std::optional<CameraComposition> m_camera;
    std::optional<H264Repeats> m_repeats;

    // Shared with the producers, under m_mutex.
    std::mutex m_mutex;
    std::condition_variable m_wake;
    std::deque<Item> m_items;
    int m_queuedFrames = 0;
    int m_queueCapacity = 3;
    int m_warmUpsTaken = 0;
    bool m_closed = false; // finish or discard asked: take nothing more
    bool m_failedFlag = false;
    bool m_quit = false;

    std::atomic<int64_t> m_dropped{0};
    std::atomic<int64_t> m_written{0};
    std::atomic<int64_t> m_unchanged{0};
    std::atomic<int64_t> m_missed{0};
    std::atomic<int64_t> m_encoded{0};
    std::atomic<int64_t> m_warmUps{0};
    std::atomic<int64_t> m_restarts{0};

    // The writer thread's own state.
    bool m_cameraStopped = false;
    bool m_finishing = false;
    std::optional<double> m_origin; // the file's time 0
    bool m_headerWritten = false;
    int64_t m_next = 0;                                          // the next index of the file to fill
    int64_t m_newest = 0;                                        // the index of the newest tick taken
    std::shared_ptr<const QImage> m_lastImage;                   // the screen picture of the last frame
    int64_t m_lastKey = std::numeric_limits<int64_t>::min() / 2; // index of the last key frame
    bool m_keyShowsLast = false;                                 // that key frame shows the picture of the last frame
    // Frames wait until they are this many ticks older than the newest.
    int m_holdBack = 1;
    // The encoder is drained once it has held a frame m_drainAfter ticks
    // and the picture has not changed for m_stillTicks.
    int m_drainAfter = 30;
    int m_stillTicks = 10;
    int64_t m_lastChange = 0;     // the index of the last new picture
    bool m_freshEncoder = false;  // the encoder has taken no frame yet since it was opened anew
    bool m_encodeRepeats = false; // no fresh encoder can go on in this file: unchanged ticks are encoded
    std::deque<Slot> m_slots;
    struct Packet {
        int64_t pts;
        bool key;
        QByteArray data;
    };
    std::deque<Packet> m_packets; // encoded, waiting for their slot
    QByteArray m_keyPacket;       // the last key frame as written
    std::optional<QString> m_failure;
    std::thread m_thread;
};

} // namespace veltrim

#pragma once

// Reading recorded files and joining them: the probe of a file's tracks and
// length, and the join that copies planned pieces of the segment files into
// the one MP4 the user gets, without encoding anything again.
//
//   RecordingMediaInfo info = probeRecordingMedia(rawPath);   // throws RecordingMediaError
//   RecordingJoinPlan plan;                                    // where each piece goes
//   plan.video = {{writerFile, 0, 0, 600000, 0}, ...};
//   plan.audio = {{{rawFile, 0, 0, 600000, 0}, ...}};
//   plan.duration = 600000;
//   joinRecordingMedia(plan, hiddenOutputPath);               // throws RecordingMediaError
//
//   RecordingMediaJobs jobs;                                   // the same off the main thread
//   jobs.probe(rawPath, [](Result<RecordingMediaInfo> info) { ... });
//   jobs.join(plan, hiddenOutputPath, [](Result<void> done) { ... });
//
// Times are ticks of 1/60000 s. A piece's packets keep their exact times:
// a packet at source time s lands at `at` + (s − `sourceStart`), rounded to
// the output track's own unit only at the very end. Pieces are copied whole
// packets at a time: a video piece starts at a key frame (packets before the
// first key frame in it are left out, leaving the track's previous picture
// there), a sound packet is kept when at least half of it lies in its piece,
// and sound packets less than half a packet from the end of the sound before
// them follow it directly, so that the samples a player plays never drift
// more than half a packet (about 11 ms) from the timeline.
//
// Why the settings check: segments are joined by copying their packets, so
// every piece of one track must come from an encoder with the very same
// settings (codec, size, rate, parameter sets); a difference would make the
// joined file undecodable from that point, so it fails clearly instead.
//
// Files are opened as plain local files with the MP4 demuxer only, so a
// file handed over for recovery can never pull in other files or addresses.
// The joined file is made at `output`, or written into the new, empty file
// the caller made there (RecordingSegmentFiles::createJoined, which marks
// it); a file that holds anything is never touched. Its index is at the
// front ("faststart"), and it is removed again when the join fails or is
// cancelled.

#include "platform/core/Result.h"

#include <QString>

#include <atomic>
#include <cstdint>
#include <functional>
#include <list>
#include <memory>
#include <optional>
#include <thread>
#include <vector>

class QObject;

namespace veltrim {

// One track of a file, by its stream index in that file; `start` and
// `duration` give its time range on the file's timeline.
struct RecordingMediaTrack {
    enum class Kind { video, audio, other };
    Kind kind = Kind::other;
    int index = 0;
    int64_t start = 0;
    int64_t duration = 0;
};

// A file's length (the end of its longest track), its tracks in file order,
// and the system-uptime seconds its time 0 stands for when the file records
// them (RecordingSegmentFiles::originTag: the segment files do), so that
// picture and sound of a segment can be laid side by side.
struct RecordingMediaInfo {
    int64_t duration = 0;
    std::vector<RecordingMediaTrack> tracks;
    std::optional<double> origin;
};

// One stretch of a source track placed on an output track: the packets of
// track `trackIndex` of `file` from `sourceStart` for `duration`, landing at
// `at` on the output's timeline.
struct RecordingJoinPiece {
    QString file;
    int trackIndex = 0;
    int64_t sourceStart = 0;
    int64_t duration = 0;
    int64_t at = 0;
};

// The joined file: one video track and any number of sound tracks, each a
// list of pieces in time order; `duration` is the joined file's length.
struct RecordingJoinPlan {
    std::vector<RecordingJoinPiece> video;
    std::vector<std::vector<RecordingJoinPiece>> audio;
    int64_t duration = 0;
};

// Throws RecordingMediaError: the system's error when the file cannot be
// read, FFmpeg's when it is no MP4, "Could not read the length of the
// recorded file." when its length is unknown (also a file without any
// picture or sound track). With `whole`, the file is read to its end and
// each track's range is what its packets hold, whatever its index claims:
// a finished file whose data did not all reach the disk tells so.
RecordingMediaInfo probeRecordingMedia(const QString &path, bool whole = false);

// Throws RecordingMediaError: "The recorded pieces have different settings
// and cannot be joined." when the pieces of a track differ, the system's or
// FFmpeg's error otherwise (EEXIST when something other than an empty file
// is at `output`). `cancelled`, when given, is checked as the join goes.
void joinRecordingMedia(const RecordingJoinPlan &plan, const QString &output,
                        const std::atomic<bool> *cancelled = nullptr);

// Runs probes, joins and syncs on threads of their own, each answering on
// the main thread (the thread that made the jobs object). Destroying it
// cancels the joins still running, waits for every job to end and calls no
// `done`.
class RecordingMediaJobs
{
public:
    RecordingMediaJobs();
    ~RecordingMediaJobs();

    void probe(const QString &path, std::function<void(Result<RecordingMediaInfo>)> done);
    // probeRecordingMedia() with `whole`.
    void probeWhole(const QString &path, std::function<void(Result<RecordingMediaInfo>)> done);
    void join(const RecordingJoinPlan &plan, const QString &output, std::function<void(Result<void>)> done);
    // The file and its folder's entry for it reach the disk (FileMoves::syncToDisk).
    void sync(const QString &path, std::function<void(Result<void>)> done);

private:
    struct Job {
        std::thread thread;
        std::atomic<bool> finished{false};
    };
    void run(std::function<std::function<void()>()> work);
    void probe(const QString &path, bool whole, std::function<void(Result<RecordingMediaInfo>)> done);
    void reap();

    std::unique_ptr<QObject> m_mainThread;
    std::atomic<bool> m_cancelled{false};
    std::list<std::unique_ptr<Job>> m_jobs;
};

} // namespace veltrim

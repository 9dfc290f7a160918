#pragma once

// Gives back, at the next start, recordings the program could not finish
// because it crashed, was killed or lost its display while recording or
// saving.
//
//   RecordingRecovery recovery(*recorder.platform());
//   recovery.run(saveFolder, [](const RecordingRecovery::Outcome &outcome) {
//       if (!outcome.empty())
//           tellTheUser(outcome.recovered, outcome.movedAsTheyAre);
//   });
//
// What it takes: every recording folder in the segment folder that no
// running copy of the program marks (RecordingSegmentFiles, InUse), segment
// files lying loose there (left by an older version), and hidden join files
// ".Veltrim-<UUID>.mp4" beside the save folder's recordings that no running
// recording names.
//
// What it does with a recording folder, by what its record says:
// - the joined file was already published: the leftovers go, nothing is
//   told (the recording is where the user expects it);
// - the joined file is complete: it is published as recovered;
// - otherwise the segments are joined as the recorder joins them at a stop
//   (planJoin): a finished segment for its kept length, the segment being
//   recorded for what plays of its picture and sound together
//   (playableLength). A half-written hidden join file is removed first.
// The recovered file goes to the save folder (else the folder the recording
// was to be saved in) as "<the recording's name>-Recovered.mp4", or the next
// free name; the segment files are removed only once it is there. Files that
// cannot be joined are moved into the same folder as they are; files that
// hold no media at all are removed. Loose files, and files a record does not
// name (its last write failed on a full disk), are paired by the uptimes
// their picture and sound began at. A hidden join file without a record is
// published as recovered when it plays, else removed.
//
// Without a save folder or a folder to fall back on, a recording stays as
// it is for a later start. Everything runs on the main thread through the
// recorder's platform (probe, join, moves within a folder); moves into
// another file system run on a pool thread. Destroying the object stops what
// is pending and reports nothing.

#include "platform/core/Result.h"
#include "recording/RecordingPlatform.h"

#include <QList>
#include <QObject>
#include <QString>
#include <QStringList>

#include <deque>
#include <functional>
#include <memory>
#include <optional>

namespace veltrim {

// The word recovered recordings carry in their names.
inline QString recoveredSuffix()
{
    return QStringLiteral("-Recovered");
}

// "<folder>/<stem>-Recovered.mp4".
QString recoveredDestination(const QString &folder, const QString &stem);

// The name stem of recovered files without a record: "Veltrim-Demo-" and
// the local time stamp of the start action's pattern ("yyyyMMdd-HHmmss-SSS").
QString recoveredStem(const QDateTime &when);

// One raw file and one video file that belong together.
struct OriginPair {
    QString raw;   // may be empty: a picture without its sound
    QString video; // may be empty: sound without its picture
};
// Pairs files by the uptimes their time zero stands for: each picture with
// the unpaired sound whose origin lies nearest (within `within` seconds);
// pairs in the order of their origins, files without an origin alone.
QList<OriginPair> pairByOrigin(const QList<std::pair<QString, std::optional<double>>> &raws,
                               const QList<std::pair<QString, std::optional<double>>> &videos, double within = 10);

class RecordingRecovery
{
public:
    struct Outcome {
        QStringList recovered;      // joined files now in the save folder
        QStringList movedAsTheyAre; // files that could not be joined, moved there
        bool empty() const { return recovered.isEmpty() && movedAsTheyAre.isEmpty(); }
    };

    explicit RecordingRecovery(RecordingPlatform &platform);
    ~RecordingRecovery();
    RecordingRecovery(const RecordingRecovery &) = delete;
    RecordingRecovery &operator=(const RecordingRecovery &) = delete;

    // Recovers what there is into `saveFolder` (none: each recording's own
    // folder when it still exists); `done` once, on the main thread, never
    // from inside run().
    void run(const std::optional<QString> &saveFolder, std::function<void(const Outcome &)> done);
    bool running() const { return m_running; }

private:
    struct Job;
    struct Probed;

    void next();
    void finish();
    void collectLoose(const QString &segmentFolder);
    void startJob(std::shared_ptr<Job> job);
    void probeFiles(const std::shared_ptr<Job> &job, qsizetype index);
    void planJob(const std::shared_ptr<Job> &job);
    void publishJoined(const std::shared_ptr<Job> &job, const QString &joined);
    void moveAsTheyAre(const std::shared_ptr<Job> &job);
    void endJob(const std::shared_ptr<Job> &job);
    void recoverHidden(const QString &hidden);
    QStringList joinedFilesInUse() const;
    std::optional<QString> targetFolder(const QString &recordedDestination) const;

    // Calls `f` on the main thread later, unless this object is gone.
    template <typename F>
    auto later(F f);

    RecordingPlatform &m_platform;
    std::shared_ptr<int> m_life = std::make_shared<int>(0);
    std::unique_ptr<QObject> m_mainThread;
    std::optional<QString> m_saveFolder;
    QString m_segmentFolder;
    std::deque<std::function<void()>> m_steps;
    std::function<void(const Outcome &)> m_done;
    Outcome m_outcome;
    bool m_running = false;
};

} // namespace veltrim

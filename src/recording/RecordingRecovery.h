#pragma once

// Gives back, at the next start, recordings the program could not finish
// because it crashed, was killed or lost its display while recording or
// saving, and recordings whose saving failed (a full disk, a folder gone),
// whose files it kept.
//
//   RecordingRecovery recovery(*recorder.platform());
//   recovery.run(saveFolder, [](const RecordingRecovery::Outcome &outcome) {
//       if (!outcome.empty())
//           tellTheUser(outcome);
//   });
//
// What it takes: every recording folder in the segment folder that no
// running copy of the program marks (RecordingSegmentFiles, InUse), segment
// files lying loose there (left by an older version), and hidden join files
// ".Veltrim-<UUID>.mp4" beside the save folder's recordings that no running
// copy marks.
//
// What it does with a recording folder, by what its record says:
// - the joined file was already published: the leftovers go, nothing is
//   told (the recording is where the user expects it);
// - the joined file is complete: it is checked to hold what a join of the
//   segments would (read to its end), and published as recovered; one that
//   does not is made again;
// - otherwise the segments are joined as the recorder joins them at a stop
//   (planJoin): a finished segment for its kept length, the segment being
//   recorded for what plays of its picture, with the sound its file holds
//   (playableLength). A half-written hidden join file is removed first.
// The recovered file goes to the folder the recording was to be saved in
// when it still exists, else to the save folder, as "<the recording's
// name>-Recovered.mp4" or the next free name; the segment files are removed
// only once it is on disk there. A recording's picture and sound stay
// together: when there is no room to join them, nothing is moved and the
// recording waits for a later start; a segment whose sound is there but
// cannot be read is not joined without it. Files that cannot be joined are
// moved into the same folder as they are, all of one recording or none,
// with the mode of a recording; files that hold no media at all are
// removed. Loose files, and files a record does not name (its last write
// failed on a full disk), are paired by the uptimes their picture and sound
// began at, and only where that pairing is beyond doubt. A hidden join file
// without a record is published as recovered when it plays, else removed.
//
// Without a save folder or a folder to fall back on, a recording stays as
// it is for a later start. Everything runs on the main thread through the
// recorder's platform (probe, join, moves within a folder, syncs); moves
// into another file system run on a pool thread. Destroying the object stops
// what is pending and reports nothing.

#include "platform/core/InUse.h"
#include "platform/core/Result.h"
#include "recording/RecordingPlatform.h"

#include <QDateTime>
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
// A segment file as pairing sees it: the uptime its time zero stands for
// (none when it cannot be read), and when it was made.
struct PairingClue {
    QString path;
    std::optional<double> origin;
    QDateTime made;
};
struct Pairing {
    QList<OriginPair> pairs;
    QStringList uncertain; // could belong with more than one other
};
// Pairs pictures and sounds that began within `within` seconds of each
// other and were made within `madeWithin` seconds of each other, where that
// is beyond doubt: a picture and a sound that could each go with no other
// file. Files that could go with several are uncertain; files with nothing
// near them stand alone. Pairs in the order of their origins, files
// without an origin alone and last.
Pairing pairByOrigin(const QList<PairingClue> &raws, const QList<PairingClue> &videos, double within = 10,
                     double madeWithin = 60);

class RecordingRecovery
{
public:
    struct Outcome {
        QStringList recovered;         // joined files of recordings the program left unsaved
        QStringList savedAfterFailure; // joined files of recordings whose saving had failed
        QStringList movedAsTheyAre;    // files that could not be joined, moved there
        QStringList waitingForSpace;   // for each recording that waits: the folder without room for it
        bool empty() const
        {
            return recovered.isEmpty() && savedAfterFailure.isEmpty() && movedAsTheyAre.isEmpty() &&
                   waitingForSpace.isEmpty();
        }
    };

    explicit RecordingRecovery(RecordingPlatform &platform);
    ~RecordingRecovery();
    RecordingRecovery(const RecordingRecovery &) = delete;
    RecordingRecovery &operator=(const RecordingRecovery &) = delete;

    // Recovers what there is into each recording's own folder when it still
    // exists, else into `saveFolder`; `done` once, on the main thread,
    // never from inside run().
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
    void checkJoined(const std::shared_ptr<Job> &job, const JoinPlan &plan, const QStringList &joinable);
    void joinAnew(const std::shared_ptr<Job> &job, const JoinPlan &plan, const QStringList &joinable);
    void publishJoined(const std::shared_ptr<Job> &job, const QString &joined, InUse::Mark mark);
    void moveAsTheyAre(const std::shared_ptr<Job> &job);
    void waitForSpace(const std::shared_ptr<Job> &job);
    void endJob(const std::shared_ptr<Job> &job);
    void recoverHidden(const QString &hidden);
    QStringList joinedFilesInUse() const;
    std::optional<QString> targetFolder(const QString &recordedDestination) const;
    QString foundElsewhere(const QString &name, const QString &target) const;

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

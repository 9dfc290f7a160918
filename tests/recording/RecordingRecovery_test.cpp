// Recordings an earlier run could not finish, given back at start: what is
// joined, what is moved as it is, what is left alone, what goes; on the
// fake machine, with the files on a real file system.
#include "FakeRecordingPlatform.h"
#include "TestSupport.h"
#include "WaitFor.h"

#include "common/AppLanguage.h"
#include "platform/core/InUse.h"
#include "recording/RecordingRecovery.h"
#include "recording/RecordingRules.h"
#include "recording/RecordingSegmentFiles.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QUuid>
#include <gtest/gtest.h>

#include <sys/stat.h>

using namespace veltrim;
using namespace veltrim::test;
using Record = RecordingSegmentFiles::Record;

namespace {

QString uuid()
{
    return QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper();
}

MediaFileInfo sound(double origin, double seconds)
{
    return {mediaTicks(seconds), {MediaTrack{MediaTrack::Kind::audio, 0, 0, mediaTicks(seconds)}}, origin};
}

MediaFileInfo picture(double origin, double seconds)
{
    return {mediaTicks(seconds), {MediaTrack{MediaTrack::Kind::video, 0, 0, mediaTicks(seconds)}}, origin};
}

// One segment as a run leaves it: its two files and what a probe finds.
struct Left {
    Result<MediaFileInfo> raw;
    Result<MediaFileInfo> video;
    std::optional<MediaTicks> duration; // finished segments only
};

// The record of a recording folder as a run wrote it last.
void rewrite(const QString &folder, const Record &record)
{
    touch(QDir(folder).filePath(RecordingSegmentFiles::recordName()), record.toJson());
}

// The recovery on the fake machine.
struct RecoveryRig {
    std::unique_ptr<FakeRecordingPlatform> fake = std::make_unique<FakeRecordingPlatform>();
    std::unique_ptr<RecordingRecovery> recovery = std::make_unique<RecordingRecovery>(*fake);

    // A recording folder as a run leaves it when it ends without finishing:
    // made and marked as the recorder makes it, then its mark let go.
    QString leave(const QList<Left> &segments, const QString &destination, bool withRecord = true)
    {
        auto made = RecordingSegmentFiles::RecordingFolder::make(fake->folder, destination);
        EXPECT_TRUE(made);
        if (!made)
            return {};
        RecordingSegmentFiles::RecordingFolder &folder = **made;
        for (const Left &left : segments) {
            const QString id = uuid();
            const QString raw = QStringLiteral("Veltrim-") + id + QStringLiteral(".mp4");
            const QString video = QStringLiteral("Veltrim-Video-") + id + QStringLiteral(".mp4");
            // Made as the writers make them (mode 0600).
            for (const QString &name : {raw, video}) {
                EXPECT_TRUE(RecordingSegmentFiles::createAt(folder.filePath(name)));
                touch(folder.filePath(name), name == raw ? "sound" : "picture");
            }
            fake->probes.insert_or_assign(folder.filePath(raw), left.raw);
            fake->probes.insert_or_assign(folder.filePath(video), left.video);
            folder.record.segments.append({raw, video, left.duration});
        }
        folder.save();
        if (!withRecord)
            QFile::remove(folder.filePath(RecordingSegmentFiles::recordName()));
        return folder.path();
    }
    QString destination(const QString &name = QStringLiteral("Veltrim-Demo-20260101-120000-000.mp4")) const
    {
        return QDir(fake->saveFolder).filePath(name);
    }

    RecordingRecovery::Outcome run(std::optional<QString> saveFolder)
    {
        std::optional<RecordingRecovery::Outcome> outcome;
        recovery->run(saveFolder, [&](const RecordingRecovery::Outcome &o) { outcome = o; });
        EXPECT_FALSE(outcome) << "never from inside run()";
        const bool ended = waitFor(
            [&] {
                fake->runAll();
                return outcome.has_value();
            },
            20000);
        EXPECT_TRUE(ended) << fake->pendingNames().join(u' ').toStdString();
        return outcome.value_or(RecordingRecovery::Outcome{});
    }
    RecordingRecovery::Outcome run() { return run(fake->saveFolder); }

    QStringList saved() const { return fake->filesIn(fake->saveFolder); }
};

} // namespace

TEST(RecordingRecovery, WhatPlaysOfAnUnfinishedSegment)
{
    struct Case {
        const char *name;
        MediaFileInfo raw;
        MediaFileInfo video;
        double seconds;
    };
    const std::vector<Case> cases{
        {"the picture ends first", sound(100, 5), picture(100.5, 3), 3.5},
        // The picture recorded after the last sound on disk is kept.
        {"the sound ends first", sound(100, 2), picture(100.5, 3), 3.5},
        {"no sound could be read", MediaFileInfo{}, picture(100.5, 3), 3},
        {"no picture", sound(100, 5), MediaFileInfo{}, 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(playableLength(c.raw, c.video), mediaTicks(c.seconds));
    }
}

// A picture and a sound are paired only when neither could go with another
// file: never one recording's picture with another's sound.
TEST(RecordingRecovery, FilesArePairedOnlyWhereThePairIsBeyondDoubt)
{
    const QDateTime made = QDateTime::fromSecsSinceEpoch(1767268800);
    const auto clue = [&](const char *name, std::optional<double> origin, qint64 madeLater = 0) {
        return PairingClue{QString::fromLatin1(name), origin, made.addSecs(madeLater)};
    };
    struct Case {
        const char *name;
        QList<PairingClue> raws;
        QList<PairingClue> videos;
        QList<std::pair<const char *, const char *>> pairs; // raw, video ("" for none)
        QStringList uncertain;
    };
    const std::vector<Case> cases{
        {"each with the one that began with it",
         {clue("r500", 500.0), clue("r100", 100.0), clue("rX", std::nullopt)},
         {clue("v100", 100.3), clue("v500", 500.1), clue("v900", 900.0)},
         {{"r100", "v100"}, {"r500", "v500"}, {"", "v900"}, {"rX", ""}},
         {}},
        {"two recordings begun together: none paired",
         {clue("rA", 100.0), clue("rB", 100.4)},
         {clue("vA", 100.2), clue("vB", 100.5)},
         {},
         {QStringLiteral("rA"), QStringLiteral("rB"), QStringLiteral("vA"), QStringLiteral("vB")}},
        {"a picture between two sounds",
         {clue("rA", 100.0), clue("rB", 108.0)},
         {clue("v", 104.0)},
         {},
         {QStringLiteral("rA"), QStringLiteral("rB"), QStringLiteral("v")}},
        {"the same uptime after a restart of the machine",
         {clue("r", 100.0)},
         {clue("v", 100.2, 3600)},
         {{"r", ""}, {"", "v"}},
         {}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const Pairing pairing = pairByOrigin(c.raws, c.videos);
        QList<std::pair<QString, QString>> pairs;
        for (const OriginPair &pair : pairing.pairs)
            pairs.append({pair.raw, pair.video});
        QList<std::pair<QString, QString>> expected;
        for (const auto &[raw, video] : c.pairs)
            expected.append({QString::fromLatin1(raw), QString::fromLatin1(video)});
        EXPECT_EQ(pairs, expected);
        EXPECT_EQ(pairing.uncertain, c.uncertain);
    }
}

TEST(RecordingRecovery, RecordsNameOnlyFilesOfTheirOwn)
{
    const QString raw = QStringLiteral("Veltrim-") + uuid() + QStringLiteral(".mp4");
    const QString video = QStringLiteral("Veltrim-Video-") + uuid() + QStringLiteral(".mp4");
    const Record sound{QStringLiteral("/home/ann/Videos/Veltrim-Demo-1.mp4"),
                       {{raw, video, MediaTicks(180000)}, {raw, video, std::nullopt}},
                       QStringLiteral("/home/ann/Videos/.Veltrim-") + uuid() + QStringLiteral(".mp4"),
                       true,
                       QStringLiteral("/home/ann/Videos/Veltrim-Demo-1.mp4")};
    ASSERT_TRUE(Record::fromJson(sound.toJson()));
    EXPECT_EQ(*Record::fromJson(sound.toJson()), sound);

    struct Case {
        const char *name;
        std::function<void(Record &)> spoil;
    };
    const std::vector<Case> cases{
        {"a relative destination", [](Record &r) { r.destination = QStringLiteral("Videos/x.mp4"); }},
        {"a segment outside its folder", [](Record &r) { r.segments[0].raw = QStringLiteral("../../.bashrc"); }},
        {"a picture of another name", [&](Record &r) { r.segments[0].video = raw; }},
        {"a join file in another folder",
         [](Record &r) { r.joined = QStringLiteral("/etc/.Veltrim-") + uuid() + QStringLiteral(".mp4"); }},
        {"a join file of another name",
         [](Record &r) { r.joined = QStringLiteral("/home/ann/Videos/Veltrim-Demo-1.mp4"); }},
        {"a relative published name", [](Record &r) { r.published = QStringLiteral("x.mp4"); }},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        Record spoilt = sound;
        c.spoil(spoilt);
        EXPECT_FALSE(Record::fromJson(spoilt.toJson()));
    }
    EXPECT_FALSE(Record::fromJson("{\"destination\": 3}"));
    EXPECT_FALSE(Record::fromJson("not json"));
}

// A record written on a full disk keeps the one in place, never leaving an
// empty one that names nothing.
TEST(RecordingRecovery, ARecordIsKeptWhenTheDiskIsFull)
{
    QTemporaryDir dir;
    const QString segments = dir.filePath(QStringLiteral("Segments"));
    test::SmallDisk disk(segments);
    if (!disk.mounted())
        GTEST_SKIP() << disk.why();
    auto made = RecordingSegmentFiles::RecordingFolder::make(segments, QStringLiteral("/home/ann/Videos/Demo.mp4"));
    ASSERT_TRUE(made);
    RecordingSegmentFiles::RecordingFolder &folder = **made;
    const QString raw = QStringLiteral("Veltrim-") + uuid() + QStringLiteral(".mp4");
    const QString video = QStringLiteral("Veltrim-Video-") + uuid() + QStringLiteral(".mp4");
    folder.record.segments.append({raw, video, std::nullopt});
    folder.save();
    const Record written = folder.record;
    // The disk full to its last byte.
    QFile filler(QDir(segments).filePath(QStringLiteral("filler")));
    ASSERT_TRUE(filler.open(QIODevice::WriteOnly));
    const QByteArray block(4096, 'x');
    while (filler.write(block) == block.size() && filler.flush()) {
    }
    filler.close();
    folder.record.segments[0].duration = MediaTicks(60000);
    folder.save();
    EXPECT_EQ(RecordingSegmentFiles::readRecord(folder.path()), written);
}

TEST(RecordingRecovery, PublishingMovesOnPastNamesTakenMeanwhile)
{
    QTemporaryDir dir;
    const QString joined = dir.filePath(QStringLiteral(".Veltrim-joined.mp4"));
    touch(joined, "joined");
    const QString wanted = dir.filePath(QStringLiteral("Demo.mp4"));
    // Free when looked at, taken by the time of the move.
    bool first = true;
    const auto move = [&](const QString &from, const QString &to) -> Result<void> {
        if (std::exchange(first, false)) {
            touch(to, "someone else's");
            return Error::system(EEXIST, to);
        }
        return QFile::rename(from, to) ? Result<void>() : Error::system(EIO, to);
    };
    const Result<QString> published = publishWithoutReplacing(joined, wanted, move);
    ASSERT_TRUE(published);
    EXPECT_EQ(*published, dir.filePath(QStringLiteral("Demo-2.mp4")));
    // Any other failure is the answer, and the joined file stays.
    touch(joined, "joined");
    const auto broken = [](const QString &, const QString &to) -> Result<void> { return Error::system(EROFS, to); };
    const Result<QString> refused = publishWithoutReplacing(joined, wanted, broken);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().code, EROFS);
    EXPECT_TRUE(QFileInfo::exists(joined));
}

// Killed while recording its second segment: the finished one for its kept
// length, the other for what plays of it, joined and saved under the
// recording's own name with "-Recovered"; the segment files go only once the
// file is there.
TEST(RecordingRecovery, AnUnfinishedRecordingIsJoinedAsAStopWouldJoinIt)
{
    RecoveryRig rig;
    const QString gone = QDir(rig.fake->saveFolder).filePath(QStringLiteral("moved-away/Veltrim-Demo-7.mp4"));
    const QString folder = rig.leave(
        {{sound(100, 4), picture(100.2, 3.9), mediaTicks(3.5)}, {sound(200, 2.5), picture(200.1, 2.2), std::nullopt}},
        gone);
    touch(rig.destination(QStringLiteral("Veltrim-Demo-7-Recovered.mp4")), "someone's");
    QStringList segmentsAtTheMove, segmentsAtTheSync;
    rig.fake->beforeMove = [&](const QString &) { segmentsAtTheMove = rig.fake->segmentFiles(); };
    rig.fake->onSync = [&](const QString &) { segmentsAtTheSync = rig.fake->segmentFiles(); };

    const RecordingRecovery::Outcome outcome = rig.run();
    const QString recovered = rig.destination(QStringLiteral("Veltrim-Demo-7-Recovered-2.mp4"));
    EXPECT_EQ(outcome.recovered, QStringList{recovered});
    EXPECT_TRUE(outcome.movedAsTheyAre.isEmpty());
    ASSERT_TRUE(rig.fake->joinPlan);
    EXPECT_EQ(rig.fake->joinPlan->duration, mediaTicks(3.5) + mediaTicks(2.3));
    ASSERT_EQ(rig.fake->joinPlan->video.size(), 2);
    EXPECT_EQ(rig.fake->joinPlan->video[1].at, mediaTicks(3.5) + mediaTicks(0.1));
    ASSERT_EQ(rig.fake->joinPlan->audio.size(), 1);
    EXPECT_EQ(segmentsAtTheMove.size(), 4) << "nothing was removed before the file was saved";
    EXPECT_EQ(rig.fake->synced, QStringList{recovered});
    EXPECT_EQ(segmentsAtTheSync.size(), 4) << "nothing was removed before the file was on disk";
    EXPECT_TRUE(QFileInfo::exists(recovered));
    EXPECT_FALSE(QFileInfo::exists(folder));
    EXPECT_TRUE(rig.fake->segmentFiles().isEmpty());
    // Nothing is left to tell at the next start.
    EXPECT_TRUE(rig.run().empty());
}

// How far saving got when the program ended. A join the record says is
// complete is trusted only once it shows, read to its end, that it holds
// the recording (the disk may have lost what had not reached it).
TEST(RecordingRecovery, ASaveCutShortIsFinishedFromWhereItStopped)
{
    const auto joinedFile = [](double pictureEnds, double soundEnds) {
        return MediaFileInfo{mediaTicks(std::max(pictureEnds, soundEnds)),
                             {MediaTrack{MediaTrack::Kind::video, 0, mediaTicks(0.2), mediaTicks(pictureEnds - 0.2)},
                              MediaTrack{MediaTrack::Kind::audio, 1, 0, mediaTicks(soundEnds)}},
                             std::nullopt};
    };
    struct Case {
        const char *name;
        bool joinedComplete;
        std::optional<MediaFileInfo> joinedHolds; // what reading the complete join finds
        bool published;
        bool joinsAgain;
        bool told;
    };
    const std::vector<Case> cases{
        {"killed while joining", false, std::nullopt, false, true, true},
        {"killed before the joined file was moved", true, joinedFile(3.5, 3.5), false, false, true},
        {"the disk lost the end of the joined file", true, joinedFile(1.2, 1.2), false, true, true},
        {"the joined file lacks its sound", true, MediaFileInfo{mediaTicks(3.5), {joinedFile(3.5, 3.5).tracks[0]}},
         false, true, true},
        {"killed after it was saved", true, joinedFile(3.5, 3.5), true, false, false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        RecoveryRig rig;
        const QString folder = rig.leave({{sound(100, 4), picture(100.2, 3.9), mediaTicks(3.5)}}, rig.destination());
        auto record = *RecordingSegmentFiles::readRecord(folder);
        record.joined = joinedTemporaryPath(rig.destination());
        record.joinedComplete = c.joinedComplete;
        touch(record.joined, c.joinedComplete ? "joined before" : "half");
        if (c.joinedHolds)
            rig.fake->probes.insert_or_assign(record.joined, *c.joinedHolds);
        if (c.published) {
            ASSERT_TRUE(QFile::rename(record.joined, rig.destination()));
            record.published = rig.destination();
        }
        rewrite(folder, record);

        const RecordingRecovery::Outcome outcome = rig.run();
        EXPECT_EQ(rig.fake->joinPlan.has_value(), c.joinsAgain);
        EXPECT_EQ(outcome.empty(), !c.told);
        EXPECT_FALSE(QFileInfo::exists(folder));
        EXPECT_FALSE(QFileInfo::exists(record.joined)) << "no hidden join file is left";
        if (c.told) {
            ASSERT_EQ(outcome.recovered.size(), 1);
            QFile saved(outcome.recovered.first());
            ASSERT_TRUE(saved.open(QIODevice::ReadOnly));
            EXPECT_EQ(saved.readAll(), QByteArray(c.joinsAgain ? "joined" : "joined before"))
                << "never a file that does not hold the recording";
        } else {
            EXPECT_EQ(rig.saved(), QStringList{QFileInfo(rig.destination()).fileName()});
        }
    }
}

// A segment without a picture that plays: its files are moved into the save
// folder as they are and named; files without any media go.
TEST(RecordingRecovery, FilesThatCannotBeJoinedAreMovedAsTheyAre)
{
    RecoveryRig rig;
    const Error unreadable{QStringLiteral("FFmpeg"), -1094995529, QStringLiteral("Invalid data found")};
    const Error empty = recordingError(QStringLiteral("Could not read the length of the recorded file."));
    const QString folder = rig.leave({{sound(100, 4), picture(100.2, 3.9), mediaTicks(3.5)},
                                      {sound(200, 3), unreadable, std::nullopt},
                                      {empty, empty, std::nullopt}},
                                     rig.destination());
    const QStringList left = rig.fake->segmentFiles();

    const RecordingRecovery::Outcome outcome = rig.run();
    ASSERT_EQ(outcome.recovered.size(), 1);
    EXPECT_EQ(rig.fake->joinPlan->duration, mediaTicks(3.5)) << "only the segment that plays";
    ASSERT_EQ(outcome.movedAsTheyAre.size(), 2);
    // With the mode of a recording, not the segment files' own 0600.
    const mode_t mask = ::umask(0);
    ::umask(mask);
    for (const QString &moved : outcome.movedAsTheyAre) {
        EXPECT_EQ(QFileInfo(moved).absolutePath(), rig.fake->saveFolder);
        struct stat info {};
        ASSERT_EQ(::stat(QFile::encodeName(moved).constData(), &info), 0) << moved.toStdString();
        EXPECT_EQ(info.st_mode & 0777, 0666 & ~mask) << moved.toStdString();
    }
    EXPECT_EQ(rig.saved().size(), 3);
    EXPECT_FALSE(QFileInfo::exists(folder));
}

// What a running copy of the program uses, and what there is no folder to
// give back into, stays as it is.
TEST(RecordingRecovery, WhatIsInUseOrHasNowhereToGoIsLeftAlone)
{
    RecoveryRig rig;
    const QString used = rig.leave({{sound(100, 4), picture(100.2, 3.9), std::nullopt}}, rig.destination());
    const InUse::Mark running = InUse::Mark::take(used);
    ASSERT_TRUE(running.held());
    // That recording's join file, being written by the copy that records it.
    auto record = *RecordingSegmentFiles::readRecord(used);
    record.joined = joinedTemporaryPath(rig.destination());
    rewrite(used, record);
    touch(record.joined, "being written");
    rig.fake->probes.insert_or_assign(record.joined, Error{QStringLiteral("FFmpeg"), -1, QStringLiteral("no moov")});

    // A join file that another copy writes, which no record here names
    // (that copy's records are on another machine or in another cache).
    const QString elsewhere = joinedTemporaryPath(rig.destination());
    touch(elsewhere, "being written elsewhere");
    rig.fake->probes.insert_or_assign(elsewhere, Error{QStringLiteral("FFmpeg"), -1, QStringLiteral("no moov")});
    std::optional<InUse::Mark> writing = InUse::Mark::take(elsewhere);
    ASSERT_TRUE(writing->held());

    EXPECT_TRUE(rig.run().empty());
    EXPECT_EQ(rig.fake->segmentFiles().size(), 2);
    EXPECT_TRUE(QFileInfo::exists(record.joined));
    EXPECT_TRUE(QFileInfo::exists(elsewhere)) << "its mark decides";
    // Once that copy is gone, it is what a kill left of a join.
    writing.reset();
    EXPECT_TRUE(rig.run().empty());
    EXPECT_FALSE(QFileInfo::exists(elsewhere));

    // No save folder, and the recording's own folder is gone.
    const QString homeless = rig.leave({{sound(300, 4), picture(300.2, 3.9), std::nullopt}},
                                       QDir(rig.fake->saveFolder).filePath(QStringLiteral("gone/Veltrim-Demo-3.mp4")));
    EXPECT_TRUE(rig.run(std::nullopt).empty());
    EXPECT_EQ(rig.fake->segmentFiles().size(), 4);
    EXPECT_TRUE(InUse::Mark::take(homeless).held()) << "left unmarked for a later start";
    EXPECT_FALSE(rig.fake->joinPlan);
}

// Hidden join files no record accounts for: one that plays is the recording,
// one that does not is what a kill left of a join.
TEST(RecordingRecovery, HiddenJoinFilesArePublishedWhenTheyPlayAndRemovedWhenNot)
{
    RecoveryRig rig;
    const QString plays = joinedTemporaryPath(rig.destination());
    const QString half = joinedTemporaryPath(rig.destination());
    touch(plays, "joined");
    touch(half, "half");
    rig.fake->probes.insert_or_assign(plays, picture(0, 12));
    rig.fake->probes.insert_or_assign(half, Error{QStringLiteral("FFmpeg"), -1, QStringLiteral("moov atom not found")});

    const RecordingRecovery::Outcome outcome = rig.run();
    ASSERT_EQ(outcome.recovered.size(), 1);
    EXPECT_TRUE(QFileInfo(outcome.recovered.first()).fileName().startsWith(QStringLiteral("Veltrim-Demo-")));
    EXPECT_TRUE(QFileInfo(outcome.recovered.first()).fileName().endsWith(QStringLiteral("-Recovered.mp4")));
    EXPECT_EQ(rig.saved(), QStringList{QFileInfo(outcome.recovered.first()).fileName()});
}

// Files of an older layout, loose in the segment folder without a record:
// each picture with the sound that began with it, a recording each.
TEST(RecordingRecovery, LooseSegmentFilesAreGivenBackInPairs)
{
    RecoveryRig rig;
    // Two recordings far apart, and two begun together (two copies on two
    // displays), whose sounds cannot be told apart.
    for (const double origin : {100.0, 500.0, 900.0, 900.3}) {
        const QString raw =
            QDir(rig.fake->folder).filePath(QStringLiteral("Veltrim-") + uuid() + QStringLiteral(".mp4"));
        const QString video =
            QDir(rig.fake->folder).filePath(QStringLiteral("Veltrim-Video-") + uuid() + QStringLiteral(".mp4"));
        touch(raw);
        touch(video);
        rig.fake->probes.insert_or_assign(raw, sound(origin, 4));
        rig.fake->probes.insert_or_assign(video, picture(origin + 0.1, 3));
    }
    const RecordingRecovery::Outcome outcome = rig.run();
    EXPECT_EQ(outcome.recovered.size(), 2);
    EXPECT_EQ(outcome.movedAsTheyAre.size(), 4) << "never one recording's picture with another's sound";
    EXPECT_EQ(rig.fake->joinPlan->video.size(), 1);
    EXPECT_EQ(rig.saved().size(), 6);
    EXPECT_TRUE(rig.fake->filesIn(rig.fake->folder).isEmpty());
}

// A recording's picture and sound stay together: with no room to join them
// nothing is moved, and the recording waits, told with the folder that
// needs room, for a later start that has room. A recording whose saving had
// failed is told as such, not as one the program left.
TEST(RecordingRecovery, WithoutRoomToJoinNothingMovesAndTheRecordingWaits)
{
    RecoveryRig rig;
    const QString folder = rig.leave({{sound(100, 4), picture(100.2, 3.9), mediaTicks(3.5)}}, rig.destination());
    touch(QDir(folder).filePath(RecordingSegmentFiles::failedName()), QByteArray());
    const QStringList left = rig.fake->segmentFiles();
    rig.fake->stepFailures.insert(QStringLiteral("join"), Error::system(ENOSPC, rig.fake->saveFolder));

    const RecordingRecovery::Outcome full = rig.run();
    EXPECT_EQ(full.waitingForSpace, QStringList{rig.fake->saveFolder});
    EXPECT_TRUE(full.recovered.isEmpty() && full.savedAfterFailure.isEmpty() && full.movedAsTheyAre.isEmpty());
    EXPECT_EQ(rig.fake->segmentFiles(), left);
    EXPECT_TRUE(rig.saved().isEmpty()) << rig.saved().join(u' ').toStdString();
    EXPECT_TRUE(InUse::Mark::take(folder).held()) << "left unmarked for a later start";

    rig.fake->stepFailures.clear();
    const RecordingRecovery::Outcome room = rig.run();
    const QString recovered = rig.destination(QStringLiteral("Veltrim-Demo-20260101-120000-000-Recovered.mp4"));
    EXPECT_EQ(room.savedAfterFailure, QStringList{recovered});
    EXPECT_TRUE(room.recovered.isEmpty() && room.waitingForSpace.isEmpty() && room.movedAsTheyAre.isEmpty());
    ASSERT_TRUE(rig.fake->joinPlan);
    EXPECT_EQ(rig.fake->joinPlan->audio.size(), 1);
    EXPECT_TRUE(rig.fake->segmentFiles().isEmpty());
}

// Files that cannot be joined move into a save folder on another disk all
// together or not at all: a full disk never takes a recording's sound
// without its picture.
TEST(RecordingRecovery, FilesMovedAsTheyAreGoTogetherOrNotAtAll)
{
    RecoveryRig rig;
    test::SmallDisk disk(rig.fake->saveFolder);
    if (!disk.mounted())
        GTEST_SKIP() << disk.why();
    const Error unreadable{QStringLiteral("FFmpeg"), -1094995529, QStringLiteral("Invalid data found")};
    const QString folder = rig.leave({{sound(100, 4), unreadable, std::nullopt}}, rig.destination());
    // A small sound, and a picture larger than the disk.
    for (const QString &file : rig.fake->segmentFiles()) {
        const bool picture = QFileInfo(file).fileName().startsWith(RecordingSegmentFiles::videoPrefix());
        touch(QDir(rig.fake->folder).filePath(file), QByteArray(picture ? 512 * 1024 : 4096, 'x'));
    }
    const QStringList left = rig.fake->segmentFiles();

    const RecordingRecovery::Outcome full = rig.run();
    EXPECT_EQ(full.waitingForSpace, QStringList{rig.fake->saveFolder});
    EXPECT_TRUE(full.movedAsTheyAre.isEmpty());
    EXPECT_EQ(rig.fake->segmentFiles(), left) << "the sound went without its picture";
    EXPECT_TRUE(rig.saved().isEmpty()) << rig.saved().join(u' ').toStdString();
}

// Sound that exists is never left out of a recovered recording: a sound file
// that cannot be read keeps its picture from being joined without it, and a
// sound an earlier version moved into the save folder as it was is found
// there and joined (and left there).
TEST(RecordingRecovery, SoundThatExistsIsNeverLeftOut)
{
    RecoveryRig rig;
    const Error unreadable{QStringLiteral("FFmpeg"), -1094995529, QStringLiteral("Invalid data found")};
    const QString unread = rig.leave({{unreadable, picture(100.2, 3.9), mediaTicks(3.5)}},
                                     rig.destination(QStringLiteral("Veltrim-Demo-1.mp4")));
    const QString movedAway = rig.leave({{sound(200, 4), picture(200.2, 3.9), mediaTicks(3.5)}},
                                        rig.destination(QStringLiteral("Veltrim-Demo-2.mp4")));
    const QString sound = QDir(movedAway).filePath(RecordingSegmentFiles::readRecord(movedAway)->segments[0].raw);
    const QString soundElsewhere = QDir(rig.fake->saveFolder).filePath(QFileInfo(sound).fileName());
    ASSERT_TRUE(QFile::rename(sound, soundElsewhere));
    rig.fake->probes.insert_or_assign(soundElsewhere, rig.fake->probes.at(sound));

    const RecordingRecovery::Outcome outcome = rig.run();
    EXPECT_EQ(outcome.recovered, QStringList{rig.destination(QStringLiteral("Veltrim-Demo-2-Recovered.mp4"))});
    ASSERT_TRUE(rig.fake->joinPlan);
    ASSERT_EQ(rig.fake->joinPlan->audio.size(), 1);
    EXPECT_EQ(rig.fake->joinPlan->audio[0][0].file, soundElsewhere);
    EXPECT_TRUE(QFileInfo::exists(soundElsewhere));
    // The recording whose sound cannot be read: both its files, as they are.
    ASSERT_EQ(outcome.movedAsTheyAre.size(), 2);
    QStringList kinds;
    for (const QString &file : outcome.movedAsTheyAre)
        kinds << (QFileInfo(file).fileName().startsWith(RecordingSegmentFiles::videoPrefix()) ? "picture" : "sound");
    kinds.sort();
    EXPECT_EQ(kinds, (QStringList{QStringLiteral("picture"), QStringLiteral("sound")}));
    EXPECT_FALSE(QFileInfo::exists(unread));
    EXPECT_FALSE(QFileInfo::exists(movedAway));
}

// A recovered recording goes to the folder it was meant for while that
// folder exists, else to the save folder.
TEST(RecordingRecovery, ARecordingGoesToTheFolderItWasMeantFor)
{
    RecoveryRig rig;
    QTemporaryDir meant;
    rig.leave({{sound(100, 4), picture(100.2, 3.9), mediaTicks(3.5)}},
              QDir(meant.path()).filePath(QStringLiteral("Veltrim-Demo-1.mp4")));
    const RecordingRecovery::Outcome outcome = rig.run();
    EXPECT_EQ(outcome.recovered,
              QStringList{QDir(meant.path()).filePath(QStringLiteral("Veltrim-Demo-1-Recovered.mp4"))});
    EXPECT_TRUE(rig.saved().isEmpty());
}

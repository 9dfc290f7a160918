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
            touch(folder.filePath(raw), "sound");
            touch(folder.filePath(video), "picture");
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
        {"the sound ends first", sound(100, 2), picture(100.5, 3), 2},
        {"no sound could be read", MediaFileInfo{}, picture(100.5, 3), 3},
        {"no picture", sound(100, 5), MediaFileInfo{}, 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(playableLength(c.raw, c.video), mediaTicks(c.seconds));
    }
}

TEST(RecordingRecovery, LooseFilesPairByTheirOrigins)
{
    using Files = QList<std::pair<QString, std::optional<double>>>;
    const Files raws{{QStringLiteral("r500"), 500.0}, {QStringLiteral("r100"), 100.0}, {QStringLiteral("rX"), {}}};
    const Files videos{
        {QStringLiteral("v100"), 100.3}, {QStringLiteral("v500"), 500.1}, {QStringLiteral("v900"), 900.0}};
    const QList<OriginPair> pairs = pairByOrigin(raws, videos);
    ASSERT_EQ(pairs.size(), 4);
    EXPECT_EQ(pairs[0].raw, QStringLiteral("r100"));
    EXPECT_EQ(pairs[0].video, QStringLiteral("v100"));
    EXPECT_EQ(pairs[1].raw, QStringLiteral("r500"));
    EXPECT_EQ(pairs[1].video, QStringLiteral("v500"));
    EXPECT_EQ(pairs[2].raw, QString()) << "a picture with no sound near it";
    EXPECT_EQ(pairs[2].video, QStringLiteral("v900"));
    EXPECT_EQ(pairs[3].raw, QStringLiteral("rX")) << "no origin: alone, last";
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
    QStringList segmentsAtTheMove;
    rig.fake->beforeMove = [&](const QString &) { segmentsAtTheMove = rig.fake->segmentFiles(); };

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
    EXPECT_TRUE(QFileInfo::exists(recovered));
    EXPECT_FALSE(QFileInfo::exists(folder));
    EXPECT_TRUE(rig.fake->segmentFiles().isEmpty());
    // Nothing is left to tell at the next start.
    EXPECT_TRUE(rig.run().empty());
}

// How far saving got when the program ended.
TEST(RecordingRecovery, ASaveCutShortIsFinishedFromWhereItStopped)
{
    struct Case {
        const char *name;
        bool joined;
        bool joinedComplete;
        bool published;
        bool joinsAgain;
        bool told;
    };
    const std::vector<Case> cases{
        {"killed while joining", true, false, false, true, true},
        {"killed before the joined file was moved", true, true, false, false, true},
        {"killed after it was saved", true, true, true, false, false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        RecoveryRig rig;
        const QString folder = rig.leave({{sound(100, 4), picture(100.2, 3.9), mediaTicks(3.5)}}, rig.destination());
        auto record = *RecordingSegmentFiles::readRecord(folder);
        record.joined = joinedTemporaryPath(rig.destination());
        record.joinedComplete = c.joinedComplete;
        touch(record.joined, c.joinedComplete ? "joined" : "half");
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
            EXPECT_EQ(saved.readAll(), QByteArray("joined")) << "never the half-written file";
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
    for (const QString &moved : outcome.movedAsTheyAre) {
        EXPECT_EQ(QFileInfo(moved).absolutePath(), rig.fake->saveFolder);
        EXPECT_TRUE(QFileInfo::exists(moved));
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

    EXPECT_TRUE(rig.run().empty());
    EXPECT_EQ(rig.fake->segmentFiles().size(), 2);
    EXPECT_TRUE(QFileInfo::exists(record.joined));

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
    for (const double origin : {100.0, 500.0}) {
        const QString id = uuid();
        const QString raw = QDir(rig.fake->folder).filePath(QStringLiteral("Veltrim-") + id + QStringLiteral(".mp4"));
        const QString video =
            QDir(rig.fake->folder).filePath(QStringLiteral("Veltrim-Video-") + uuid() + QStringLiteral(".mp4"));
        touch(raw);
        touch(video);
        rig.fake->probes.insert_or_assign(raw, sound(origin, 4));
        rig.fake->probes.insert_or_assign(video, picture(origin + 0.1, 3));
    }
    const RecordingRecovery::Outcome outcome = rig.run();
    EXPECT_EQ(outcome.recovered.size(), 2);
    EXPECT_TRUE(outcome.movedAsTheyAre.isEmpty());
    EXPECT_EQ(rig.saved().size(), 2);
    EXPECT_TRUE(rig.fake->filesIn(rig.fake->folder).isEmpty());
}

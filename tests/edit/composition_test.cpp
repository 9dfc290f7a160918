/*
 * Checks how RecordingEditMedia::composition lays kept source ranges onto an edited timeline in
 * ticks, one track per media track, without decoding anything. Helpers turn seconds into ticks and
 * build expected segments and track sources, plus a readable dump for failure messages. A table of
 * cases compares each track's segments and the composition's duration, asset and transform. A
 * second test covers how seconds round to ticks and that adjacent kept ranges meet exactly.
 */
#include "EditTestSupport.h"

#include "edit/RecordingEditMedia.h"

#include <optional>

using namespace veltrim;

namespace {

using Segment = RecordingEditComposition::Segment;

qint64 ticks(double seconds)
{
    return recordingMediaTime(seconds);
}

// A stretch from `from` to `to` (edited seconds) playing the source from
// `source`, or an empty one.
Segment piece(double from, double to, std::optional<double> source)
{
    // The target is the stretch in edited ticks; a source of nullopt marks an empty stretch with
    // nothing playing.
    return {RecordingMediaRange::fromTo(ticks(from), ticks(to)),
            source ? std::optional<qint64>(ticks(*source)) : std::nullopt};
}

// A track number with the source range it covers, converted to ticks.
RecordingEditMedia::Source track(int index, double from, double to)
{
    return {index, RecordingMediaRange::fromTo(ticks(from), ticks(to))};
}

std::string describe(const QList<Segment> &segments)
{
    std::string text;
    for (const Segment &s : segments) {
        // Prints each segment as "[start+duration <- source]" in ticks, so a failed comparison
        // shows which piece differs.
        text += "[" + std::to_string(s.target.start) + "+" + std::to_string(s.target.duration) + " <- " +
                (s.source ? std::to_string(*s.source) : std::string("empty")) + "] ";
    }
    return text;
}

} // namespace

// Kept ranges laid on the tracks of media descriptions; nothing is decoded.
TEST(RecordingEditComposition, LaysPiecesGapsAndPadding)
{
    const auto video10 = track(0, 0, 10);
    struct Case {
        const char *name;
        RecordingEditMedia::Source video;
        QList<RecordingEditMedia::Source> audio;
        QList<RecordingEditRange> keep;
        double duration;
        QList<Segment> expectedVideo;
        QList<QList<Segment>> expectedAudio;
    };
    // Example: keeping {2,4} then {6,9} lays 2 s from source 2 at edited 0, then 3 s from source 6
    // at edited 2, for a total of 5 s.
    const Case cases[] = {
        {"empty list: tracks without media", video10, {track(1, 0, 10)}, {}, 0, {}, {{}}},
        {"no audio: the video track alone", video10, {}, {{0, 10}}, 10, {piece(0, 10, 0)}, {}},
        {"audio 0.5 s late: silence before it",
         video10,
         {track(1, 0.5, 10)},
         {{0, 10}},
         10,
         {piece(0, 10, 0)},
         {{piece(0, 0.5, {}), piece(0.5, 10, 0.5)}}},
        {"audio ending at 8 s: silent to the end, no padding",
         video10,
         {track(1, 0, 8)},
         {{0, 10}},
         10,
         {piece(0, 10, 0)},
         {{piece(0, 8, 0)}}},
        {"source second 6 plays at edited second 2",
         video10,
         {track(1, 0, 10)},
         {{2, 4}, {6, 9}},
         5,
         {piece(0, 2, 2), piece(2, 5, 6)},
         {{piece(0, 2, 2), piece(2, 5, 6)}}},
        {"out of order: laid in the given order",
         video10,
         {},
         {{6, 9}, {2, 4}},
         5,
         {piece(0, 3, 6), piece(3, 5, 2)},
         {}},
        {"a range outside a track still advances; an empty stretch before the next piece",
         video10,
         {track(1, 0, 5)},
         {{1, 3}, {6, 8}, {3.5, 4.5}},
         5,
         {piece(0, 2, 1), piece(2, 4, 6), piece(4, 5, 3.5)},
         {{piece(0, 2, 1), piece(2, 4, {}), piece(4, 5, 3.5)}}},
        {"a zero-length range adds nothing", video10, {}, {{1, 1}, {2, 3}}, 1, {piece(0, 1, 2)}, {}},
        {"every track ends early: all padded to the end",
         track(0, 0, 4),
         {track(1, 0, 3)},
         {{0, 6}},
         6,
         {piece(0, 4, 0), piece(4, 6, {})},
         {{piece(0, 3, 0), piece(3, 6, {})}}},
        {"two audio tracks in their order",
         video10,
         {track(2, 0, 10), track(1, 1, 10)},
         {{0.5, 2}},
         1.5,
         {piece(0, 1.5, 0.5)},
         {{piece(0, 1.5, 0.5)}, {piece(0, 0.5, {}), piece(0.5, 1.5, 1)}}},
    };
    for (const Case &c : cases) {
        RecordingEditMedia media;
        media.asset = QStringLiteral("/recordings/demo.mp4");
        media.video = c.video;
        media.audio = c.audio;
        // A quarter-turn transform that is only checked to pass through unchanged.
        media.transform = QTransform(0, 1, -1, 0, 1080, 0);
        const RecordingEditComposition composition = media.composition(c.keep);

        EXPECT_EQ(composition.duration, ticks(c.duration)) << c.name;
        EXPECT_EQ(composition.asset, media.asset) << c.name;
        EXPECT_EQ(composition.transform, media.transform) << c.name;
        // Video sits at index 0 and audio follows in the given order, so audio source a is
        // tracks[a + 1].
        ASSERT_EQ(composition.tracks.size(), 1 + c.audio.size()) << c.name;
        EXPECT_EQ(composition.video().kind, RecordingEditComposition::Track::Kind::Video) << c.name;
        EXPECT_EQ(composition.video().sourceTrack, c.video.track) << c.name;
        EXPECT_EQ(composition.video().segments, c.expectedVideo)
            << c.name << ": " << describe(composition.video().segments);
        // expectedAudio runs parallel to c.audio; when there is no audio the loop never reads it.
        for (int a = 0; a < c.audio.size(); ++a) {
            const RecordingEditComposition::Track &audio = composition.tracks[a + 1];
            EXPECT_EQ(audio.kind, RecordingEditComposition::Track::Kind::Audio) << c.name;
            EXPECT_EQ(audio.sourceTrack, c.audio[a].track) << c.name;
            EXPECT_EQ(audio.segments, c.expectedAudio[a]) << c.name << ": " << describe(audio.segments);
        }
        // No track lasts longer than the composition.
        for (const RecordingEditComposition::Track &t : composition.tracks)
            EXPECT_LE(t.end(), composition.duration) << c.name;
    }
}

TEST(RecordingEditComposition, SecondsConvertToTheNearestTick)
{
    // One third of a second giving 20000 means 60000 ticks per second.
    EXPECT_EQ(recordingMediaTime(1.0 / 3), 20000);
    // The sum lies just above 0.3 but still rounds to 18000.
    EXPECT_EQ(recordingMediaTime(0.1 + 0.2), 18000); // 0.30000000000000004
    // Minus half a tick rounds away from zero, to -1.
    EXPECT_EQ(recordingMediaTime(-0.5 / 60000), -1); // half away from zero
    // NaN becomes 0, and infinity some positive value rather than overflowing to a negative one.
    EXPECT_EQ(recordingMediaTime(qQNaN()), 0);
    EXPECT_GT(recordingMediaTime(qInf()), 0);

    // Kept ranges that meet in seconds meet in ticks: no sliver between them.
    RecordingEditMedia media;
    media.video = track(0, 0, 10);
    // 1/3 s ends at tick 20000, and the second range lasts 2/3 s, or 40000 ticks; the second
    // segment must start at tick 20000, giving a total of 60000.
    const RecordingEditComposition composition = media.composition({{0, 1.0 / 3}, {0.7, 0.7 + 2.0 / 3}});
    ASSERT_EQ(composition.video().segments.size(), 2);
    EXPECT_EQ(composition.video().segments[0].target.end(), composition.video().segments[1].target.start);
    EXPECT_EQ(composition.duration, 60000);
}

// Placing and mixing the sound of the capture streams by the clock.
#include "recording/RecordingSoundMixer.h"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

using namespace veltrim;

namespace {

constexpr int rate = RecordingSoundMixer::rate;
constexpr double origin = 300.0;

// `seconds` of frames of one constant value on both channels.
std::vector<float> constant(double seconds, float value)
{
    return std::vector<float>(size_t(std::llround(seconds * rate)) * 2, value);
}

// Blocks of 50 ms from `from` to `to` seconds after the origin.
void addBlocks(RecordingSoundMixer &mixer, int stream, double from, double to, float value)
{
    const std::vector<float> block = constant(0.05, value);
    for (double end = from + 0.05; end <= to + 1e-9; end += 0.05)
        mixer.add(stream, block.data(), block.size() / 2, origin + end);
}

void add(RecordingSoundMixer &mixer, int stream, const std::vector<float> &frames, double capturedUntil)
{
    mixer.add(stream, frames.data(), frames.size() / 2, capturedUntil);
}

// The value of the left channel at `seconds` after the origin in a run of
// mixed frames that starts at the origin.
float at(const std::vector<float> &mixed, double seconds)
{
    const size_t frame = size_t(std::llround(seconds * rate));
    return frame * 2 < mixed.size() ? mixed[frame * 2] : NAN;
}

} // namespace

TEST(RecordingSoundMixer, HandsOutOnlyWhatEveryStreamDeliveredAndSumsThem)
{
    RecordingSoundMixer mixer(2, origin);
    add(mixer, 0, constant(0.2, 0.25f), origin + 0.2);
    EXPECT_TRUE(mixer.take(origin + 0.21).empty()); // the second stream has not spoken yet
    add(mixer, 1, constant(0.1, 0.5f), origin + 0.1);
    std::vector<float> mixed = mixer.take(origin + 0.21);
    ASSERT_EQ(mixed.size(), size_t(0.1 * rate) * 2);
    EXPECT_FLOAT_EQ(at(mixed, 0.05), 0.75f);
    add(mixer, 1, constant(0.1, 0.5f), origin + 0.2);
    mixed = mixer.take(origin + 0.21);
    EXPECT_EQ(mixed.size(), size_t(0.1 * rate) * 2);
    EXPECT_EQ(mixer.position(), std::llround(0.2 * rate));

    // Loud streams are clipped, not wrapped.
    add(mixer, 0, constant(0.1, 0.8f), origin + 0.3);
    add(mixer, 1, constant(0.1, 0.7f), origin + 0.3);
    mixed = mixer.take(origin + 0.31);
    EXPECT_FLOAT_EQ(mixed.at(10), 1.0f);
}

TEST(RecordingSoundMixer, PlacesBlocksByTheClockWhenTheyStrayAndCountsThemOtherwise)
{
    struct Block {
        double seconds;
        double capturedUntil; // after the origin
    };
    struct Case {
        const char *name;
        std::vector<Block> blocks;
        double end;
        std::vector<std::pair<double, float>> expected; // time after the origin, value
    };
    for (const Case &c : {
             // Blocks arriving 30 ms early or late stay back to back: no
             // gap, no overlap, no click.
             Case{"jitter",
                  {{0.1, 0.1}, {0.1, 0.23}, {0.1, 0.27}, {0.1, 0.4}},
                  0.4,
                  {{0.05, 1.0f}, {0.15, 1.0f}, {0.25, 1.0f}, {0.35, 1.0f}, {0.399, 1.0f}}},
             // A stream that went quiet for a second: silence there, the
             // next block where the clock puts it, and the file as long as
             // the capture.
             Case{"gap",
                  {{0.2, 0.2}, {0.2, 1.4}},
                  1.6,
                  {{0.1, 1.0f}, {0.5, 0.0f}, {1.1, 0.0f}, {1.3, 1.0f}, {1.5, 0.0f}}},
             // A device clock running fast: once it is more than a tenth of
             // a second ahead, its blocks go back to the clock's place.
             Case{"drift", {{0.5, 0.4}, {0.5, 0.75}}, 1.0, {{0.2, 1.0f}, {0.35, 1.0f}, {0.7, 1.0f}, {0.9, 0.0f}}},
             // Sound from before the recording's start is left out.
             Case{"before the origin", {{0.5, 0.2}}, 0.4, {{0.1, 1.0f}, {0.3, 0.0f}}},
         }) {
        SCOPED_TRACE(c.name);
        RecordingSoundMixer mixer(1, origin);
        for (const Block &block : c.blocks)
            add(mixer, 0, constant(block.seconds, 1.0f), origin + block.capturedUntil);
        const std::vector<float> mixed = mixer.takeAll(origin + c.end);
        EXPECT_EQ(mixed.size(), size_t(std::llround(c.end * rate)) * 2);
        for (const auto &[time, value] : c.expected)
            EXPECT_FLOAT_EQ(at(mixed, time), value) << "at " << time << " s";
    }
}

TEST(RecordingSoundMixer, PlacesLateSoundAtItsTimeAndTurnsOnlySoundThatNeverArrivesIntoSilence)
{
    using M = RecordingSoundMixer;
    RecordingSoundMixer mixer(2, origin);
    // Stream 1 delivers two seconds at a time, as some sources do: the mix
    // waits for it rather than dropping its sound as late.
    addBlocks(mixer, 0, 0.0, 1.9, 0.25f);
    EXPECT_TRUE(mixer.take(origin + 1.9).empty());
    EXPECT_FALSE(mixer.caughtUp(origin + 1.0, origin + 1.9));
    add(mixer, 1, constant(2.0, 0.5f), origin + 2.0);
    addBlocks(mixer, 0, 1.9, 2.0, 0.25f);
    std::vector<float> mixed = mixer.take(origin + 2.0);
    EXPECT_EQ(mixer.position(), std::llround(2.0 * rate));
    EXPECT_FLOAT_EQ(at(mixed, 0.1), 0.75f);
    EXPECT_FLOAT_EQ(at(mixed, 1.9), 0.75f);

    // A stall of the sound server: stream 0's sound from 2.0 s on comes
    // late, in one burst, almost `lostAfter` after its time. The mix goes no
    // further while it waits, and then the sound is placed at its time:
    // nothing of it is silence.
    add(mixer, 1, constant(2.0, 0.5f), origin + 4.0);
    EXPECT_TRUE(mixer.take(origin + 3.5).empty());
    EXPECT_TRUE(mixer.take(origin + 2.0 + M::lostAfter - 0.1).empty());
    addBlocks(mixer, 0, 2.0, 4.0, 0.25f);
    mixed = mixer.take(origin + 4.0);
    EXPECT_EQ(mixer.position(), std::llround(4.0 * rate));
    for (const double t : {0.0, 0.5, 1.0, 1.5, 1.99})
        EXPECT_FLOAT_EQ(at(mixed, t), 0.75f) << "at " << 2.0 + t << " s";

    // A stream that stops delivering without a word: its sound counts as
    // lost once it is `lostAfter` late, so the file still grows; what it
    // delivers later for that time is left out, and what comes after is
    // placed at its time again.
    addBlocks(mixer, 0, 4.0, 11.0, 0.25f);
    mixed = mixer.take(origin + 11.0);
    EXPECT_EQ(mixer.position(), std::llround((11.0 - M::lostAfter) * rate));
    EXPECT_FLOAT_EQ(at(mixed, 1.0), 0.25f) << "at 5.0 s";
    EXPECT_FLOAT_EQ(mixed.back(), 0.25f);
    add(mixer, 1, constant(1.0, 0.5f), origin + 5.5);
    add(mixer, 1, constant(5.0, 0.5f), origin + 11.0);
    mixed = mixer.take(origin + 11.0);
    EXPECT_EQ(mixer.position(), std::llround(11.0 * rate));
    EXPECT_FLOAT_EQ(at(mixed, 0.25), 0.75f) << "at 6.25 s";
    EXPECT_FLOAT_EQ(mixed.back(), 0.75f);

    // At a stop, the mix waits for every stream up to the end, and for no
    // longer than what is owed is lost.
    addBlocks(mixer, 0, 11.0, 12.0, 0.25f);
    EXPECT_FALSE(mixer.caughtUp(origin + 12.0, origin + 12.5));
    EXPECT_TRUE(mixer.caughtUp(origin + 12.0, origin + 12.0 + M::lostAfter));
    add(mixer, 1, constant(1.0, 0.5f), origin + 12.0);
    EXPECT_TRUE(mixer.caughtUp(origin + 12.0, origin + 12.0));
    // Never beyond the end asked for.
    mixer.take(origin + 12.0, origin + 11.8);
    EXPECT_EQ(mixer.position(), std::llround(11.8 * rate));

    // A hole (no samples) is silence of its length.
    mixer.add(0, nullptr, size_t(0.4 * rate), origin + 12.4);
    add(mixer, 1, constant(0.4, 0.5f), origin + 12.4);
    mixed = mixer.take(origin + 12.4);
    EXPECT_EQ(mixer.position(), std::llround(12.4 * rate));
    EXPECT_FLOAT_EQ(mixed.back(), 0.5f);
}

TEST(RecordingSoundMixer, SkipsToALaterBeginningDroppingWhatCameBefore)
{
    RecordingSoundMixer mixer(1, origin);
    add(mixer, 0, constant(0.5, 1.0f), origin + 0.5);
    add(mixer, 0, constant(0.5, 0.5f), origin + 1.0);
    mixer.skipTo(origin + 0.75);
    EXPECT_DOUBLE_EQ(mixer.positionTime(), origin + 0.75);
    const std::vector<float> mixed = mixer.takeAll(origin + 1.0);
    ASSERT_EQ(mixed.size(), size_t(0.25 * rate) * 2);
    EXPECT_FLOAT_EQ(mixed.front(), 0.5f);
    // Skipping back changes nothing.
    mixer.skipTo(origin + 0.5);
    EXPECT_EQ(mixer.position(), std::llround(1.0 * rate));
}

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

// Blocks of 50 ms from `from` to `to` seconds after the origin, each
// arriving `late` seconds after its last frame was captured.
void addBlocks(RecordingSoundMixer &mixer, int stream, double from, double to, float value, double late = 0.01)
{
    const std::vector<float> block = constant(0.05, value);
    for (double end = from + 0.05; end <= to + 1e-9; end += 0.05)
        mixer.add(stream, block.data(), block.size() / 2, origin + end, origin + end + late);
}

// A block that arrives as soon as it was captured, or `late` seconds after.
void add(RecordingSoundMixer &mixer, int stream, const std::vector<float> &frames, double capturedUntil,
         double late = 0.01)
{
    mixer.add(stream, frames.data(), frames.size() / 2, capturedUntil, capturedUntil + late);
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

TEST(RecordingSoundMixer, WaitsForEachStreamAsLongAsItUsuallyTakesThenCountsItSilent)
{
    using M = RecordingSoundMixer;
    // Stream 0 delivers 50 ms blocks at once; stream 1 two seconds at a
    // time, each burst arriving when its last frame was captured.
    RecordingSoundMixer mixer(2, origin);
    const auto burst = [&](double until) { add(mixer, 1, constant(2.0, 0.5f), origin + until, 0.0); };

    // Until a stream has delivered for maximumWait, its pattern is not
    // known: it is waited for the longest.
    addBlocks(mixer, 0, 0.0, 1.0, 0.25f);
    EXPECT_DOUBLE_EQ(mixer.wait(0), M::maximumWait);
    EXPECT_DOUBLE_EQ(mixer.wait(1), M::maximumWait);
    EXPECT_TRUE(mixer.take(origin + 1.0).empty());
    addBlocks(mixer, 0, 1.0, 2.0, 0.25f);
    burst(2.0);
    std::vector<float> mixed = mixer.take(origin + 2.0);
    EXPECT_EQ(mixer.position(), std::llround(2.0 * rate));
    EXPECT_FLOAT_EQ(at(mixed, 0.5), 0.75f);
    for (double until : {4.0, 6.0}) {
        addBlocks(mixer, 0, until - 2.0, until, 0.25f);
        burst(until);
    }
    mixed = mixer.take(origin + 6.0);
    EXPECT_EQ(mixer.position(), std::llround(6.0 * rate));
    // Now known: the prompt stream is waited for the shortest time, the
    // bursting one as long as its bursts take.
    EXPECT_DOUBLE_EQ(mixer.wait(0), M::minimumWait);
    EXPECT_NEAR(mixer.wait(1), 2.0 + M::waitMargin, 1e-9);

    // Between bursts the mix waits for stream 1 instead of dropping its
    // next burst as late.
    addBlocks(mixer, 0, 6.0, 7.5, 0.25f);
    EXPECT_TRUE(mixer.take(origin + 7.5).empty());
    addBlocks(mixer, 0, 7.5, 8.0, 0.25f);
    burst(8.0);
    mixed = mixer.take(origin + 8.0);
    EXPECT_EQ(mixer.position(), std::llround(8.0 * rate));
    EXPECT_FLOAT_EQ(at(mixed, 1.0), 0.75f);

    // A stream silent beyond its wait counts as silent there; its sound for
    // that time, arriving later, is too late to be heard.
    addBlocks(mixer, 0, 8.0, 10.5, 0.25f);
    mixed = mixer.take(origin + 10.5);
    EXPECT_EQ(mixer.position(), std::llround((10.5 - mixer.wait(1)) * rate));
    EXPECT_FLOAT_EQ(mixed.back(), 0.25f);
    EXPECT_FALSE(mixer.caughtUp(origin + 10.5, origin + 10.5));
    EXPECT_TRUE(mixer.caughtUp(origin + 10.5, origin + 10.5 + mixer.wait(1)));
    add(mixer, 1, constant(2.5, 0.5f), origin + 10.5, 0.0);
    mixed = mixer.take(origin + 10.5);
    EXPECT_EQ(mixer.position(), std::llround(10.5 * rate));
    EXPECT_FLOAT_EQ(mixed.back(), 0.75f);

    // Never beyond the end asked for.
    addBlocks(mixer, 0, 10.5, 11.0, 0.25f);
    add(mixer, 1, constant(0.5, 0.5f), origin + 11.0, 0.0);
    mixer.take(origin + 11.0, origin + 10.8);
    EXPECT_EQ(mixer.position(), std::llround(10.8 * rate));

    // A hole (no samples) is silence of its length.
    mixer.add(0, nullptr, size_t(0.4 * rate), origin + 11.4, origin + 11.4);
    add(mixer, 1, constant(0.4, 0.5f), origin + 11.4, 0.0);
    mixed = mixer.take(origin + 11.4);
    EXPECT_EQ(mixer.position(), std::llround(11.4 * rate));
    EXPECT_FLOAT_EQ(mixed.back(), 0.5f);
    EXPECT_TRUE(mixer.caughtUp(origin + 11.4, origin + 11.4));
}

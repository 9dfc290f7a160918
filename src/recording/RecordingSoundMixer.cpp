/*
 * Places each stream's blocks on one frame timeline that counts from the origin, and sums the
 * streams into a single stereo buffer clamped to [-1, 1]. add() writes a block into its stream's
 * pending buffer at an offset from m_position. take() and takeAll() pass through mixUpTo(), which
 * sums that many frames, removes them from the front of every stream's buffer and advances
 * m_position, so index 0 of every pending buffer is always the frame at m_position. skipTo() drops
 * frames in the same way without mixing them.
 */
#include "recording/RecordingSoundMixer.h"

#include <algorithm>
#include <cmath>

namespace veltrim {

RecordingSoundMixer::RecordingSoundMixer(int streams, double origin)
    : m_origin(origin)
    , m_streams(size_t(std::max(streams, 1)))
{}

int64_t RecordingSoundMixer::frameAt(double time) const
{
    // Rounded to the nearest frame. For example, with origin 100.0, a time of 100.5 gives frame
    // 24,000.
    return std::llround((time - m_origin) * rate);
}

void RecordingSoundMixer::add(int index, const float *samples, size_t frames, double capturedUntil)
{
    // An out-of-range stream index or an empty block is ignored.
    if (index < 0 || size_t(index) >= m_streams.size() || frames == 0)
        return;
    Stream &stream = m_streams[size_t(index)];
    const int64_t byClock = frameAt(capturedUntil) - int64_t(frames);
    int64_t start = byClock;
    if (stream.started) {
        // For example, counting puts the next block at 48,000 and the clock at 48,960: the drift
        // of 960 frames (0.02 s) is within the 4,800 allowed, so the block stays where counting
        // put it. A gap of 0.2 s would move it.
        const int64_t drift = byClock - stream.placed;
        const int64_t allowed = std::llround(resyncAfter * rate);
        if (std::llabs(drift) <= allowed)
            start = stream.placed;
    }
    stream.started = true;
    stream.placed = start + int64_t(frames);

    // What lies before the handed-out position (or before the origin) was
    // given up as lost, or came before the recording.
    int64_t skip = std::max<int64_t>(0, m_position - start);
    if (skip >= int64_t(frames))
        return;
    const int64_t first = start + skip;
    const size_t offset = size_t(first - m_position) * channels;
    const size_t count = (size_t(frames) - size_t(skip)) * channels;
    // Growing with zeros leaves silence wherever a later block lands past a gap.
    if (stream.pending.size() < offset + count)
        stream.pending.resize(offset + count, 0.0f);
    if (samples)
        std::copy(samples + size_t(skip) * channels, samples + size_t(frames) * channels,
                  stream.pending.begin() + std::ptrdiff_t(offset));
    else
        std::fill(stream.pending.begin() + std::ptrdiff_t(offset),
                  stream.pending.begin() + std::ptrdiff_t(offset + count), 0.0f);
}

std::vector<float> RecordingSoundMixer::take(double now, double end)
{
    const int64_t lost = frameAt(now - lostAfter);
    int64_t ready = INT64_MAX;
    for (const Stream &stream : m_streams)
        ready = std::min(ready, std::max(stream.started ? stream.placed : m_position, lost));
    if (std::isfinite(end))
        ready = std::min(ready, frameAt(end));
    return mixUpTo(ready);
}

bool RecordingSoundMixer::caughtUp(double end, double now) const
{
    // Once lostAfter seconds have passed since `end`, every stream counts as caught up.
    if (now - end >= lostAfter)
        return true;
    return std::all_of(m_streams.begin(), m_streams.end(),
                       [&](const Stream &stream) { return stream.started && stream.placed >= frameAt(end); });
}

std::vector<float> RecordingSoundMixer::takeAll(double end)
{
    return mixUpTo(frameAt(end));
}

void RecordingSoundMixer::skipTo(double time)
{
    const int64_t to = frameAt(time);
    if (to <= m_position)
        return;
    const size_t dropped = size_t(to - m_position) * channels;
    for (Stream &stream : m_streams)
        stream.pending.erase(stream.pending.begin(),
                             stream.pending.begin() + std::ptrdiff_t(std::min(dropped, stream.pending.size())));
    m_position = to;
}

std::vector<float> RecordingSoundMixer::mixUpTo(int64_t end)
{
    if (end <= m_position)
        return {};
    const size_t length = size_t(end - m_position) * channels;
    std::vector<float> mixed(length, 0.0f);
    for (Stream &stream : m_streams) {
        // A stream with less pending than `length` adds nothing past what it has, which is silence
        // there.
        const size_t have = std::min(length, stream.pending.size());
        for (size_t i = 0; i < have; ++i)
            mixed[i] += stream.pending[i];
        stream.pending.erase(stream.pending.begin(), stream.pending.begin() + std::ptrdiff_t(have));
    }
    for (float &sample : mixed)
        sample = std::clamp(sample, -1.0f, 1.0f);
    m_position = end;
    return mixed;
}

} // namespace veltrim

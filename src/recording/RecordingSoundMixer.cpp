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
    return std::llround((time - m_origin) * rate);
}

void RecordingSoundMixer::add(int index, const float *samples, size_t frames, double capturedUntil, double arrivedAt)
{
    if (index < 0 || size_t(index) >= m_streams.size() || frames == 0)
        return;
    Stream &stream = m_streams[size_t(index)];
    if (!stream.started)
        stream.firstArrival = arrivedAt;
    stream.delays.emplace_back(arrivedAt, arrivedAt - (capturedUntil - double(frames) / rate));
    while (!stream.delays.empty() && stream.delays.front().first < arrivedAt - delayMemory)
        stream.delays.pop_front();
    const int64_t byClock = frameAt(capturedUntil) - int64_t(frames);
    int64_t start = byClock;
    if (stream.started) {
        const int64_t drift = byClock - stream.placed;
        const int64_t allowed = std::llround(resyncAfter * rate);
        if (std::llabs(drift) <= allowed)
            start = stream.placed;
    }
    stream.started = true;
    stream.placed = start + int64_t(frames);

    // What lies before the handed-out position (or before the origin) is
    // too late to be heard.
    int64_t skip = std::max<int64_t>(0, m_position - start);
    if (skip >= int64_t(frames))
        return;
    const int64_t first = start + skip;
    const size_t offset = size_t(first - m_position) * channels;
    const size_t count = (size_t(frames) - size_t(skip)) * channels;
    if (stream.pending.size() < offset + count)
        stream.pending.resize(offset + count, 0.0f);
    if (samples)
        std::copy(samples + size_t(skip) * channels, samples + size_t(frames) * channels,
                  stream.pending.begin() + std::ptrdiff_t(offset));
    else
        std::fill(stream.pending.begin() + std::ptrdiff_t(offset),
                  stream.pending.begin() + std::ptrdiff_t(offset + count), 0.0f);
}

double RecordingSoundMixer::wait(int index) const
{
    const Stream &stream = m_streams.at(size_t(index));
    if (!stream.started || stream.delays.back().first - stream.firstArrival < maximumWait)
        return maximumWait;
    double longest = 0;
    for (const auto &[arrived, delay] : stream.delays)
        longest = std::max(longest, delay);
    return std::clamp(longest + waitMargin, minimumWait, maximumWait);
}

std::vector<float> RecordingSoundMixer::take(double now, double end)
{
    int64_t ready = INT64_MAX;
    for (size_t i = 0; i < m_streams.size(); ++i) {
        const Stream &stream = m_streams[i];
        const int64_t delivered = stream.started ? stream.placed : m_position;
        ready = std::min(ready, std::max(delivered, frameAt(now - wait(int(i)))));
    }
    if (std::isfinite(end))
        ready = std::min(ready, frameAt(end));
    return mixUpTo(ready);
}

bool RecordingSoundMixer::caughtUp(double end, double now) const
{
    for (size_t i = 0; i < m_streams.size(); ++i) {
        const Stream &stream = m_streams[i];
        const bool delivered = stream.started && stream.placed >= frameAt(end);
        if (!delivered && now - end < wait(int(i)))
            return false;
    }
    return true;
}

std::vector<float> RecordingSoundMixer::takeAll(double end)
{
    return mixUpTo(frameAt(end));
}

std::vector<float> RecordingSoundMixer::mixUpTo(int64_t end)
{
    if (end <= m_position)
        return {};
    const size_t length = size_t(end - m_position) * channels;
    std::vector<float> mixed(length, 0.0f);
    for (Stream &stream : m_streams) {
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

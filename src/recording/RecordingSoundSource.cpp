#include "recording/RecordingSoundSource.h"

#include "platform/core/Clock.h"
#include "recording/PulseSoundCapture.h"
#include "recording/RecordingLog.h"
#include "recording/RecordingSoundMixer.h"

#include <algorithm>
#include <deque>
#include <mutex>

namespace veltrim {

struct RecordingSoundSource::ReaderState {
    ReaderState(int streams, double from)
        : from(from)
        , mixer(streams, from)
    {}
    double from;
    RecordingSoundMixer mixer;
    // The uptime of the first sound handed out, once known.
    std::optional<double> begins;
};

// What the sound server's thread and the readers share, under `mutex`.
struct RecordingSoundSource::Shared {
    explicit Shared(int streams)
        : streams(streams)
        , firstSound(size_t(streams))
    {}

    // A block as it arrived, kept a while for readers made after it came
    // (no samples: a hole, silence of its length).
    struct Block {
        int stream;
        size_t count;
        std::vector<float> samples;
        double capturedUntil;
    };
    // How long blocks are kept: a reader begins a little before the moment
    // it is made (an AAC frame, RecordingSoundWriter), and the sound of
    // that moment may have arrived already (the system sound is mixed ahead
    // for the speakers, and comes as soon as it is mixed).
    static constexpr double history = 0.5;

    std::mutex mutex;
    const int streams;
    // Per stream, the uptime of the first frame it delivered; from the
    // latest of them on, every stream has delivered.
    std::vector<std::optional<double>> firstSound;
    std::optional<double> complete;
    std::optional<std::pair<double, Error>> failure;
    std::vector<std::weak_ptr<ReaderState>> readers;
    std::deque<Block> recent;

    // On the sound server's thread.
    void add(int stream, const float *frames, size_t count, double capturedUntil)
    {
        const std::lock_guard lock(mutex);
        if (stream < 0 || stream >= streams)
            return;
        recent.push_back(Block{stream, count,
                               frames ? std::vector<float>(frames, frames + count * RecordingSoundMixer::channels)
                                      : std::vector<float>(),
                               capturedUntil});
        const double now = Clock::systemUptime();
        while (!recent.empty() && recent.front().capturedUntil < now - history)
            recent.pop_front();
        std::optional<double> &first = firstSound[size_t(stream)];
        if (!first) {
            first = capturedUntil - double(count) / RecordingSoundMixer::rate;
            if (std::all_of(firstSound.begin(), firstSound.end(), [](const auto &f) { return f.has_value(); })) {
                complete = **std::max_element(firstSound.begin(), firstSound.end());
                qCDebug(lcRecording) << "sound capture complete from" << *complete << "at" << Clock::systemUptime();
            }
        }
        std::erase_if(readers, [](const auto &reader) { return reader.expired(); });
        for (const std::weak_ptr<ReaderState> &weak : readers) {
            if (const auto reader = weak.lock())
                reader->mixer.add(stream, frames, count, capturedUntil);
        }
    }

    void fail(const Error &error)
    {
        const std::lock_guard lock(mutex);
        if (!failure)
            failure.emplace(Clock::systemUptime(), error);
    }
};

RecordingSoundSource::RecordingSoundSource(Settings settings)
    : m_settings(std::move(settings))
    , m_shared(std::make_shared<Shared>(m_settings.systemSound ? 2 : 1))
{}

RecordingSoundSource::~RecordingSoundSource()
{
    // No callback runs once the capture has stopped.
    if (m_capture)
        m_capture->stop();
}

void RecordingSoundSource::start()
{
    if (m_capture)
        return;
    m_capture = std::make_unique<PulseSoundCapture>(m_settings.server);
    PulseSoundCapture::Callbacks callbacks;
    callbacks.block = [shared = m_shared](int stream, const float *frames, size_t count, double capturedUntil) {
        shared->add(stream, frames, count, capturedUntil);
    };
    callbacks.failed = [shared = m_shared](const Error &error) { shared->fail(error); };
    m_capture->start(m_settings.microphone, m_settings.systemSound, std::move(callbacks));
}

std::optional<double> RecordingSoundSource::complete() const
{
    const std::lock_guard lock(m_shared->mutex);
    return m_shared->complete;
}

std::optional<std::pair<double, Error>> RecordingSoundSource::failure() const
{
    const std::lock_guard lock(m_shared->mutex);
    return m_shared->failure;
}

std::shared_ptr<RecordingSoundSource::Reader> RecordingSoundSource::read(double from, Begin begin)
{
    auto state = std::make_shared<ReaderState>(m_shared->streams, from);
    if (begin == Begin::at)
        state->begins = from;
    {
        const std::lock_guard lock(m_shared->mutex);
        for (const Shared::Block &block : m_shared->recent)
            state->mixer.add(block.stream, block.samples.empty() ? nullptr : block.samples.data(), block.count,
                             block.capturedUntil);
        m_shared->readers.push_back(state);
    }
    return std::shared_ptr<Reader>(new Reader(m_shared, std::move(state)));
}

RecordingSoundSource::Reader::Reader(std::shared_ptr<Shared> shared, std::shared_ptr<ReaderState> state)
    : m_shared(std::move(shared))
    , m_state(std::move(state))
{}

std::optional<double> RecordingSoundSource::Reader::begins()
{
    const std::lock_guard lock(m_shared->mutex);
    if (!m_state->begins && m_shared->complete) {
        m_state->mixer.skipTo(std::max(m_state->from, *m_shared->complete));
        m_state->begins = m_state->mixer.positionTime();
    }
    return m_state->begins;
}

std::vector<float> RecordingSoundSource::Reader::take(double now, double end)
{
    const std::lock_guard lock(m_shared->mutex);
    if (!m_state->begins)
        return {};
    return m_state->mixer.take(now, end);
}

bool RecordingSoundSource::Reader::caughtUp(double end, double now) const
{
    const std::lock_guard lock(m_shared->mutex);
    return m_state->mixer.caughtUp(end, now);
}

std::vector<float> RecordingSoundSource::Reader::takeAll(double end)
{
    const std::lock_guard lock(m_shared->mutex);
    if (!m_state->begins)
        return {};
    return m_state->mixer.takeAll(end);
}

} // namespace veltrim

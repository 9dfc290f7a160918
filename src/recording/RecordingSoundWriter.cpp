#include "recording/RecordingSoundWriter.h"

#include "platform/core/Clock.h"
#include "platform/media/FFmpeg.h"
#include "recording/PulseSoundCapture.h"
#include "recording/RecordingLog.h"
#include "recording/RecordingMediaError.h"
#include "recording/RecordingSegmentFiles.h"
#include "recording/RecordingSoundMixer.h"

#include <QFile>
#include <QMetaObject>

extern "C" {
#include <libavutil/channel_layout.h>
}

#include <chrono>

namespace veltrim {

namespace {

constexpr int rate = RecordingSoundMixer::rate;
constexpr int64_t bitRate = 160000;

} // namespace

// The AAC encoder and the muxer of the file. Used on the writer's thread
// once it runs.
struct RecordingSoundWriter::Encoder {
    media::CodecContext codec;
    media::OutputContext output;
    AVStream *stream = nullptr;
    media::AudioFifo fifo;
    media::Packet packet{av_packet_alloc()};
    int64_t samplesSent = 0;

    // Samples of encoder delay at the start of the file (AAC's priming).
    int priming() const { return codec->initial_padding; }

    void writeHeader(double origin)
    {
        av_dict_set(&output->metadata, RecordingSegmentFiles::originTag, QByteArray::number(origin, 'f', 6).constData(),
                    0);
        AVDictionary *options = nullptr;
        av_dict_set(&options, "movflags", "empty_moov+default_base_moof+use_metadata_tags", 0);
        av_dict_set(&options, "frag_duration", "250000", 0);
        av_dict_set(&options, "flush_packets", "1", 0);
        const int rc = avformat_write_header(output.get(), &options);
        av_dict_free(&options);
        if (rc < 0)
            throw media::Failure(rc, "Starting the sound file");
    }

    void drain()
    {
        for (;;) {
            const int rc = avcodec_receive_packet(codec.get(), packet.get());
            if (rc == AVERROR(EAGAIN) || rc == AVERROR_EOF)
                return;
            if (rc < 0)
                throw media::Failure(rc, "Encoding sound");
            // The file's time 0 is the first priming sample.
            packet->pts += priming();
            packet->dts += priming();
            av_packet_rescale_ts(packet.get(), codec->time_base, stream->time_base);
            packet->stream_index = stream->index;
            const int written = av_write_frame(output.get(), packet.get());
            av_packet_unref(packet.get());
            if (written < 0)
                throw media::Failure(written, "Writing sound");
        }
    }

    void encode(int count)
    {
        media::Frame frame(av_frame_alloc());
        frame->format = codec->sample_fmt;
        frame->sample_rate = codec->sample_rate;
        frame->nb_samples = count;
        if (int rc = av_channel_layout_copy(&frame->ch_layout, &codec->ch_layout); rc < 0)
            throw media::Failure(rc, "Preparing sound");
        if (int rc = av_frame_get_buffer(frame.get(), 0); rc < 0)
            throw media::Failure(rc, "Preparing sound");
        if (av_audio_fifo_read(fifo.get(), reinterpret_cast<void **>(frame->data), count) < count)
            throw media::Failure(AVERROR(EIO), "Preparing sound");
        frame->pts = samplesSent;
        samplesSent += count;
        if (int rc = avcodec_send_frame(codec.get(), frame.get()); rc < 0)
            throw media::Failure(rc, "Encoding sound");
        drain();
    }

    // Interleaved stereo frames into the encoder, a whole AAC frame at a
    // time.
    void write(const std::vector<float> &interleaved)
    {
        const size_t frames = interleaved.size() / 2;
        if (frames > 0) {
            std::vector<float> left(frames), right(frames);
            for (size_t i = 0; i < frames; ++i) {
                left[i] = interleaved[2 * i];
                right[i] = interleaved[2 * i + 1];
            }
            void *planes[2] = {left.data(), right.data()};
            if (av_audio_fifo_write(fifo.get(), planes, int(frames)) < int(frames))
                throw media::Failure(AVERROR(ENOMEM), "Queueing sound");
        }
        while (av_audio_fifo_size(fifo.get()) >= codec->frame_size)
            encode(codec->frame_size);
    }

    void finish()
    {
        if (const int rest = av_audio_fifo_size(fifo.get()); rest > 0)
            encode(rest);
        if (int rc = avcodec_send_frame(codec.get(), nullptr); rc < 0)
            throw media::Failure(rc, "Finishing sound");
        drain();
        if (int rc = av_write_trailer(output.get()); rc < 0)
            throw media::Failure(rc, "Finishing the sound file");
        if (int rc = avio_closep(&output->pb); rc < 0)
            throw media::Failure(rc, "Closing the sound file");
        close();
    }

    void close()
    {
        output.reset();
        codec.reset();
    }
};

Result<std::unique_ptr<RecordingSoundWriter>> RecordingSoundWriter::create(Settings settings)
{
    Result<QString> file = QString();
    if (!settings.path.isEmpty()) {
        file = RecordingSegmentFiles::createAt(settings.path);
    } else {
        QString folder = settings.folder;
        if (folder.isEmpty()) {
            auto made = RecordingSegmentFiles::folder();
            if (!made)
                return made.error();
            folder = *made;
        }
        file = RecordingSegmentFiles::create(folder, RecordingSegmentFiles::rawPrefix());
    }
    if (!file)
        return file.error();
    std::unique_ptr<RecordingSoundWriter> writer(new RecordingSoundWriter(std::move(settings), *file));
    Encoder &e = *writer->m_encoder;
    try {
        const AVCodec *aac = avcodec_find_encoder(AV_CODEC_ID_AAC);
        if (!aac)
            throw media::Failure(AVERROR_ENCODER_NOT_FOUND, "Finding the AAC encoder");
        e.codec.reset(avcodec_alloc_context3(aac));
        AVCodecContext *c = e.codec.get();
        c->sample_fmt = AV_SAMPLE_FMT_FLTP;
        c->sample_rate = rate;
        c->ch_layout = AV_CHANNEL_LAYOUT_STEREO;
        c->bit_rate = bitRate;
        c->time_base = AVRational{1, rate};
        c->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;
        if (int rc = avcodec_open2(c, aac, nullptr); rc < 0)
            throw media::Failure(rc, "Opening the AAC encoder");
        e.fifo.reset(av_audio_fifo_alloc(AV_SAMPLE_FMT_FLTP, 2, rate));
        if (!e.fifo)
            throw media::Failure(AVERROR(ENOMEM), "Allocating the sound queue");
        e.output = media::openOutput(*file, "mp4");
        e.stream = avformat_new_stream(e.output.get(), nullptr);
        if (!e.stream)
            throw media::Failure(AVERROR(ENOMEM), "Adding the sound track");
        if (int rc = avcodec_parameters_from_context(e.stream->codecpar, c); rc < 0)
            throw media::Failure(rc, "Describing the sound track");
        e.stream->time_base = c->time_base;
    } catch (const media::Failure &failure) {
        qCWarning(lcRecording) << "sound writer:" << failure.what();
        QFile::remove(*file);
        return RecordingMediaError::ffmpeg(failure).error();
    }
    return writer;
}

RecordingSoundWriter::RecordingSoundWriter(Settings settings, QString url)
    : m_settings(std::move(settings))
    , m_url(std::move(url))
    , m_mainThread(std::make_unique<QObject>())
    , m_encoder(std::make_unique<Encoder>())
{}

RecordingSoundWriter::~RecordingSoundWriter()
{
    {
        std::lock_guard lock(m_mutex);
        m_quit = true;
    }
    m_wake.notify_all();
    if (m_thread.joinable())
        m_thread.join();
    if (m_capture)
        m_capture->stop();
    m_encoder->close();
}

void RecordingSoundWriter::post(std::function<void()> call)
{
    QMetaObject::invokeMethod(m_mainThread.get(), std::move(call), Qt::QueuedConnection);
}

void RecordingSoundWriter::capture()
{
    if (m_started)
        return;
    m_started = true;
    const int streams = m_settings.systemSound ? 2 : 1;
    m_capture = std::make_unique<PulseSoundCapture>(m_settings.server);
    m_thread = std::thread([this] { run(); });
    PulseSoundCapture::Callbacks callbacks;
    callbacks.ready = [this, streams](double at) {
        bool announce = false;
        {
            std::lock_guard lock(m_mutex);
            m_readyAt = at;
            m_streams = streams;
            makeMixer();
            announce = !m_recording;
        }
        m_wake.notify_all();
        if (announce) {
            post([this] {
                if (prepared)
                    prepared();
            });
        }
    };
    callbacks.block = [this](int stream, const float *frames, size_t count, double until) {
        std::lock_guard lock(m_mutex);
        if (m_mixer)
            m_mixer->add(stream, frames, count, until, Clock::systemUptime());
    };
    callbacks.failed = [this](const Error &error) {
        {
            std::lock_guard lock(m_mutex);
            if (!m_captureFailure)
                m_captureFailure.emplace(Clock::systemUptime(), error);
        }
        m_wake.notify_all();
    };
    m_capture->start(m_settings.microphone, m_settings.systemSound, std::move(callbacks));
}

// Under m_mutex: the mixer, once the streams record and the file may begin.
void RecordingSoundWriter::makeMixer()
{
    if (m_mixer || !m_recording || !m_readyAt)
        return;
    m_mixer = std::make_unique<RecordingSoundMixer>(m_streams, m_mixerOrigin.value_or(*m_readyAt));
}

void RecordingSoundWriter::prepare()
{
    capture();
}

void RecordingSoundWriter::start(std::optional<double> at)
{
    {
        std::lock_guard lock(m_mutex);
        if (m_recording)
            return;
        m_recording = true;
        // The file's time 0 is the first priming sample, which comes
        // before the first mixed one.
        if (at)
            m_mixerOrigin = *at + double(m_encoder->priming()) / rate;
        makeMixer();
    }
    m_wake.notify_all();
    capture();
}

void RecordingSoundWriter::stop()
{
    if (!m_started) {
        m_started = true;
        m_stopAt = Clock::systemUptime();
        m_thread = std::thread([this] { run(); });
        return;
    }
    {
        std::lock_guard lock(m_mutex);
        if (!m_stopAt)
            m_stopAt = Clock::systemUptime();
    }
    m_wake.notify_all();
}

void RecordingSoundWriter::writeMixed(const std::vector<float> &samples)
{
    m_encoder->write(samples);
}

void RecordingSoundWriter::run()
{
    Encoder &e = *m_encoder;
    enum class End { none, stopped, failed, quit };
    std::optional<Error> failure;
    End end = End::none;
    try {
        // Until every stream records: nothing to write yet.
        double origin = 0;
        {
            std::unique_lock lock(m_mutex);
            m_wake.wait(lock, [&] { return m_mixer || m_stopAt || m_captureFailure || m_quit; });
            if (m_quit)
                return;
            if (m_captureFailure && !m_mixer) {
                failure = m_captureFailure->second;
                end = End::failed;
            } else if (!m_mixer) {
                end = End::stopped;
            }
            origin = m_mixer ? m_mixer->origin() : *m_stopAt;
        }
        if (end == End::failed) {
            // Nothing was recorded: no file is left behind.
            if (m_capture)
                m_capture->stop();
            e.close();
            QFile::remove(m_url);
            post([this, error = *failure] {
                if (failed)
                    failed(error);
            });
            return;
        }
        const double fileOrigin = origin - double(e.priming()) / rate;
        e.writeHeader(fileOrigin);
        if (end != End::stopped) {
            post([this, fileOrigin] {
                if (started)
                    started(fileOrigin);
            });
        }
        while (end == End::none) {
            std::vector<float> mixed;
            {
                std::unique_lock lock(m_mutex);
                m_wake.wait_for(lock, std::chrono::milliseconds(20), [&] { return m_captureFailure || m_quit; });
                if (m_quit) {
                    end = End::quit;
                    break;
                }
                const double now = Clock::systemUptime();
                if (m_captureFailure && (!m_stopAt || m_captureFailure->first < *m_stopAt)) {
                    // The capture is gone: the file ends where it failed.
                    failure = m_captureFailure->second;
                    end = End::failed;
                    if (m_mixer)
                        mixed = m_mixer->takeAll(m_captureFailure->first);
                } else if (m_stopAt && (!m_mixer || m_mixer->caughtUp(*m_stopAt, now))) {
                    // Stopped, and every stream delivered up to the stop
                    // (or is no longer waited for).
                    end = End::stopped;
                    if (m_mixer)
                        mixed = m_mixer->takeAll(*m_stopAt);
                } else if (m_mixer) {
                    mixed = m_stopAt ? m_mixer->take(now, *m_stopAt) : m_mixer->take(now);
                }
            }
            writeMixed(mixed);
        }
        if (end == End::quit)
            return;
        if (m_capture)
            m_capture->stop();
        e.finish();
    } catch (const media::Failure &error) {
        qCWarning(lcRecording) << "sound writer:" << error.what();
        if (!failure)
            failure = RecordingMediaError::ffmpeg(error).error();
        end = End::failed;
        if (m_capture)
            m_capture->stop();
        // What is on disk stays: its fragments play.
        e.close();
    }
    if (end == End::failed) {
        post([this, error = *failure] {
            if (failed)
                failed(error);
        });
    } else {
        post([this] {
            if (finished)
                finished();
        });
    }
}

} // namespace veltrim

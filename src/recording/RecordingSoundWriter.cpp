#include "recording/RecordingSoundWriter.h"

#include "platform/core/Clock.h"
#include "platform/media/FFmpeg.h"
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
#include <limits>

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
    RecordingSegmentFiles::WholeFragments whole;

    // Samples of encoder delay (AAC's priming): the encoder's first packet
    // holds only them, and every later one the sound fed in that much
    // earlier.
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
        whole.written(avio_tell(output->pb));
    }

    void drain()
    {
        for (;;) {
            const int rc = avcodec_receive_packet(codec.get(), packet.get());
            if (rc == AVERROR(EAGAIN) || rc == AVERROR_EOF)
                return;
            if (rc < 0)
                throw media::Failure(rc, "Encoding sound");
            // The priming packet is left out: the file begins with the sound
            // itself, its time 0 the first sample fed in, and a segment
            // joined after another plays on from it without a silent gap.
            // (Decoded without a packet before it, the first packet's sound
            // fades in, over 21 ms of sound fed in ahead of the file's
            // start for this; see start().)
            if (packet->pts + packet->duration <= 0) {
                av_packet_unref(packet.get());
                continue;
            }
            av_packet_rescale_ts(packet.get(), codec->time_base, stream->time_base);
            packet->stream_index = stream->index;
            const int written = av_write_frame(output.get(), packet.get());
            av_packet_unref(packet.get());
            if (written < 0)
                throw media::Failure(written, "Writing sound");
            whole.written(avio_tell(output->pb));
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
    m_encoder->close();
}

void RecordingSoundWriter::post(std::function<void()> call)
{
    QMetaObject::invokeMethod(m_mainThread.get(), std::move(call), Qt::QueuedConnection);
}

void RecordingSoundWriter::prepare(std::shared_ptr<RecordingSoundSource> source)
{
    if (m_started)
        return;
    m_started = true;
    if (!source) {
        source = std::make_shared<RecordingSoundSource>(m_settings.sound);
        source->start();
    }
    {
        std::lock_guard lock(m_mutex);
        m_source = std::move(source);
    }
    m_thread = std::thread([this] { run(); });
}

void RecordingSoundWriter::start(std::optional<double> at)
{
    prepare();
    {
        std::lock_guard lock(m_mutex);
        if (m_reader || !m_source)
            return;
        // The file's time 0 is the moment given, where its picture begins.
        // Without one, the sound of one AAC frame before this moment too:
        // the file's first packet, which fades in when decoded on its own,
        // holds it, and the moment of the start lies in the first packet
        // that plays in full.
        m_reader = at ? m_source->read(*at, RecordingSoundSource::Begin::at)
                      : m_source->read(Clock::systemUptime() - double(m_encoder->priming()) / rate);
    }
    m_wake.notify_all();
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

void RecordingSoundWriter::run()
{
    Encoder &e = *m_encoder;
    enum class End { none, stopped, failed, quit };
    std::optional<Error> failure;
    End end = End::none;
    // The capture is let go of as soon as the file no longer needs it.
    const auto release = [this] {
        std::lock_guard lock(m_mutex);
        m_reader.reset();
        m_source.reset();
    };
    try {
        // Until the sound of every stream is there and the file begins:
        // nothing to write yet.
        double origin = 0;
        bool announced = false;
        for (;;) {
            std::unique_lock lock(m_mutex);
            if (m_quit)
                return;
            const std::optional<double> begins = m_reader ? m_reader->begins() : std::nullopt;
            const auto broke = m_source ? m_source->failure() : std::nullopt;
            if (broke && (!begins || broke->first <= *begins)) {
                failure = broke->second;
                end = End::failed;
                break;
            }
            if (m_stopAt && (!begins || *begins >= *m_stopAt)) {
                origin = *m_stopAt;
                end = End::stopped;
                break;
            }
            if (begins) {
                origin = *begins;
                break;
            }
            if (!announced && !m_reader && m_source && m_source->complete()) {
                announced = true;
                post([this] {
                    if (prepared)
                        prepared();
                });
            }
            m_wake.wait_for(lock, std::chrono::milliseconds(20), [&] { return m_quit || m_stopAt; });
        }
        if (end == End::failed) {
            // Nothing was recorded: no file is left behind.
            release();
            e.close();
            QFile::remove(m_url);
            post([this, error = *failure] {
                if (failed)
                    failed(error);
            });
            return;
        }
        e.writeHeader(origin);
        if (end != End::stopped) {
            post([this, origin] {
                if (started)
                    started(origin);
            });
        }
        while (end == End::none) {
            std::vector<float> mixed;
            {
                std::unique_lock lock(m_mutex);
                m_wake.wait_for(lock, std::chrono::milliseconds(20), [&] { return m_quit; });
                if (m_quit) {
                    end = End::quit;
                    break;
                }
                const double now = Clock::systemUptime();
                const auto broke = m_source->failure();
                if (broke && (!m_stopAt || broke->first < *m_stopAt)) {
                    // The capture is gone: the file ends where it failed.
                    failure = broke->second;
                    end = End::failed;
                    mixed = m_reader->takeAll(broke->first);
                } else if (m_stopAt && m_reader->caughtUp(*m_stopAt, now)) {
                    // Stopped, and every stream delivered up to the stop
                    // (or what it still owes is lost).
                    end = End::stopped;
                    mixed = m_reader->takeAll(*m_stopAt);
                } else {
                    mixed = m_reader->take(now, m_stopAt ? *m_stopAt : std::numeric_limits<double>::infinity());
                }
            }
            e.write(mixed);
        }
        if (end == End::quit)
            return;
        release();
        e.finish();
    } catch (const media::Failure &error) {
        qCWarning(lcRecording) << "sound writer:" << error.what();
        if (!failure)
            failure = RecordingMediaError::ffmpeg(error).error();
        end = End::failed;
        release();
        // What is on disk stays, up to its last whole fragment: it plays.
        e.close();
        e.whole.cutBack(m_url);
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

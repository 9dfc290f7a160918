/*
 * Probes recorded MP4 files and joins stretches of them into one MP4, with all times in ticks of
 * 1/60000 s. joinRecordingMedia makes the output file and adds one output stream per track through
 * addTrack, which checks that every piece shares encoder settings. It then gives each track a
 * PieceReader, which yields packets already placed on the joined timeline. The write loop keeps
 * two packets per track (head and after) and always writes the head with the smallest dts, using
 * the following packet to set each packet's duration. RecordingMediaJobs runs probes, joins and
 * syncs on their own threads and posts each answer back to the thread that made it.
 */
#include "recording/RecordingMediaFiles.h"

#include "common/AppLanguage.h"
#include "platform/core/FileMoves.h"
#include "platform/media/FFmpeg.h"
#include "recording/RecordingLog.h"
#include "recording/RecordingMediaError.h"
#include "recording/RecordingSegmentFiles.h"

#include <QFile>
#include <QMetaObject>
#include <QObject>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cerrno>
#include <cstring>
#include <optional>

namespace veltrim {

namespace {

constexpr AVRational ticks{1, 60000};

// av_rescale_q rounds to the nearest tick. Example: 3003 in a 1/90000 time base is 3003 × 60000 /
// 90000 = 2002 ticks.
int64_t toTicks(int64_t value, AVRational timeBase)
{
    return av_rescale_q(value, timeBase, ticks);
}

// Opens a local regular file with the MP4 demuxer only (no other protocol,
// no references to other files) and reads its stream information.
media::InputContext openInput(const QString &path)
{
    const QByteArray native = QFile::encodeName(path);
    struct stat info {};
    // stat follows a symbolic link to its target; a directory, FIFO or device is refused with
    // EINVAL before FFmpeg ever opens it.
    if (::stat(native.constData(), &info) != 0)
        throw RecordingMediaError::system(errno, path);
    if (!S_ISREG(info.st_mode))
        throw RecordingMediaError::system(EINVAL, path);
    AVDictionary *options = nullptr;
    av_dict_set(&options, "format_whitelist", "mov,mp4,m4a,3gp,3g2,mj2", 0);
    av_dict_set(&options, "protocol_whitelist", "file", 0);
    av_dict_set(&options, "enable_drefs", "0", 0);
    AVFormatContext *raw = nullptr;
    // The "file:" prefix keeps a path containing a colon from being taken as another protocol, and
    // the mov demuxer is named rather than guessed. On failure, avformat_open_input frees the
    // context itself, so raw needs no cleanup.
    const int opened = avformat_open_input(&raw, ("file:" + native).constData(), av_find_input_format("mov"), &options);
    av_dict_free(&options);
    if (opened < 0)
        throw RecordingMediaError::ffmpeg(media::Failure(opened, "Opening a recorded file"));
    // Wrapped before the stream-info call, so a throw from that call happens with the context
    // already held by input.
    media::InputContext input(raw);
    if (int rc = avformat_find_stream_info(raw, nullptr); rc < 0)
        throw RecordingMediaError::ffmpeg(media::Failure(rc, "Reading a recorded file"));
    return input;
}

// Data, subtitle and any other stream types count as other; a probe with only such tracks fails.
RecordingMediaTrack::Kind kindOf(const AVStream *stream)
{
    switch (stream->codecpar->codec_type) {
    case AVMEDIA_TYPE_VIDEO:
        return RecordingMediaTrack::Kind::video;
    case AVMEDIA_TYPE_AUDIO:
        return RecordingMediaTrack::Kind::audio;
    default:
        return RecordingMediaTrack::Kind::other;
    }
}

RecordingMediaError differentSettings()
{
    return RecordingMediaError::recording(
        AppLanguage::text("The recorded pieces have different settings and cannot be joined."));
}

bool sameSettings(const AVCodecParameters *a, const AVCodecParameters *b)
{
    // The output stream copies the first piece's parameters, extradata included, so a piece whose
    // extradata differs in size or bytes would not decode under them. The codec tag and bit rate
    // are not compared.
    if (a->codec_type != b->codec_type || a->codec_id != b->codec_id || a->extradata_size != b->extradata_size)
        return false;
    if (a->extradata_size > 0 && std::memcmp(a->extradata, b->extradata, size_t(a->extradata_size)) != 0)
        return false;
    if (a->codec_type == AVMEDIA_TYPE_VIDEO)
        return a->width == b->width && a->height == b->height && a->format == b->format;
    return a->sample_rate == b->sample_rate && a->ch_layout.nb_channels == b->ch_layout.nb_channels;
}

// A packet on its way into the joined file, its times in ticks on the
// joined timeline.
struct Mapped {
    media::Packet packet{av_packet_alloc()};
    int64_t pts = 0;
    int64_t dts = 0;
    int64_t sourceDuration = 0; // 0: unknown
    // The end of the piece this packet came from, on the joined timeline; it caps the duration of
    // a track's last packet.
    int64_t pieceEnd = 0;
};

// Reads the pieces of one output track in order, one packet at a time.
class PieceReader
{
public:
    // The pieces are held by reference and must outlive the reader; in a join they belong to the
    // plan, which lives for the whole join.
    PieceReader(const std::vector<RecordingJoinPiece> &pieces, bool audio)
        : m_pieces(pieces)
        , m_audio(audio)
    {}

    // Opens pieces lazily, one file at a time. Each call reads until it finds a packet of the
    // wanted track that has a time, lies inside the piece, and for video comes at or after a key
    // frame. It returns nullptr once every piece is used up, and after that every further call
    // also returns nullptr.
    std::unique_ptr<Mapped> next()
    {
        for (;;) {
            if (!m_input) {
                if (m_next >= m_pieces.size())
                    return nullptr;
                openPiece(m_pieces[m_next]);
            }
            const RecordingJoinPiece &piece = m_pieces[m_next];
            auto mapped = std::make_unique<Mapped>();
            AVPacket *packet = mapped->packet.get();
            const int rc = av_read_frame(m_input.get(), packet);
            // A piece read to its end moves on to the next one; the next call of the loop opens
            // its file anew.
            if (rc == AVERROR_EOF) {
                endPiece();
                continue;
            }
            if (rc < 0)
                throw RecordingMediaError::ffmpeg(media::Failure(rc, "Reading a recorded piece"));
            if (packet->stream_index != piece.trackIndex)
                continue;
            const AVRational timeBase = m_stream->time_base;
            // pts falls back to dts; a packet with neither has no place on the timeline and is
            // skipped.
            const int64_t rawPts = packet->pts != AV_NOPTS_VALUE ? packet->pts : packet->dts;
            if (rawPts == AV_NOPTS_VALUE)
                continue;
            const int64_t pts = toTicks(rawPts, timeBase);
            const int64_t dts = packet->dts != AV_NOPTS_VALUE ? toTicks(packet->dts, timeBase) : pts;
            int64_t duration = packet->duration > 0 ? toTicks(packet->duration, timeBase) : 0;
            // Without a packet duration, an audio packet lasts one codec frame. Example: 1024
            // samples at 48000 Hz gives 1024 × 60000 / 48000 = 1280 ticks.
            if (m_audio && duration == 0 && m_stream->codecpar->frame_size > 0 && m_stream->codecpar->sample_rate > 0)
                duration = av_rescale(m_stream->codecpar->frame_size, ticks.den, m_stream->codecpar->sample_rate);
            const int64_t start = piece.sourceStart;
            // Example: sourceStart 6000 and at 120000 give shift 114000, so a packet at pts 6000
            // lands at 120000.
            const int64_t shift = piece.at - start;
            const int64_t pieceEnd = piece.at + piece.duration;
            // A sound packet counts where most of it lies; a picture where
            // it begins.
            if ((m_audio ? pts + duration / 2 : pts) < start)
                continue;
            int64_t placed = pts + shift;
            if (m_audio) {
                // Sound packets follow each other without a gap or an
                // overlap where their places are less than half a packet
                // apart: a decoder plays every sample of every packet, so
                // the samples it plays stay within half a packet of the
                // timeline, however many pieces there are.
                if (m_soundEnd != INT64_MIN && std::llabs(placed - m_soundEnd) <= duration / 2)
                    placed = m_soundEnd;
            }
            // The packet that crosses the piece's end is dropped, not written, and reading goes on
            // with the next piece.
            if ((m_audio ? placed + duration / 2 : placed) >= pieceEnd) {
                endPiece();
                continue;
            }
            // The backward seek can land on packets before the start, which are skipped, so the
            // first packet kept may not be a key frame. Video therefore drops packets until a key
            // frame in each piece; a piece that starts between key frames begins at its next one.
            if (!m_audio && !m_sawKey) {
                if (!(packet->flags & AV_PKT_FLAG_KEY))
                    continue;
                m_sawKey = true;
            }
            mapped->pts = placed;
            // dts keeps its offset from pts. Example: a reordered frame with dts 2002 below its
            // pts stays 2002 below placed.
            mapped->dts = placed + (dts - pts);
            mapped->sourceDuration = duration;
            mapped->pieceEnd = pieceEnd;
            if (m_audio)
                m_soundEnd = placed + duration;
            return mapped;
        }
    }

private:
    void openPiece(const RecordingJoinPiece &piece)
    {
        m_input = openInput(piece.file);
        // The plan's track index is checked against this file before it is used to index its
        // streams.
        if (piece.trackIndex < 0 || unsigned(piece.trackIndex) >= m_input->nb_streams)
            throw RecordingMediaError::ffmpeg(media::Failure(AVERROR_STREAM_NOT_FOUND, "Finding a recorded track"));
        m_stream = m_input->streams[piece.trackIndex];
        m_sawKey = false;
        // Only this track's packets are wanted.
        for (unsigned i = 0; i < m_input->nb_streams; ++i)
            m_input->streams[i]->discard = int(i) == piece.trackIndex ? AVDISCARD_DEFAULT : AVDISCARD_ALL;
        // A seek only happens for a piece that starts after time zero. AVSEEK_FLAG_BACKWARD goes
        // to the key frame at or before the target, so no packet at or after the start is lost.
        if (piece.sourceStart > 0) {
            const int64_t target = av_rescale_q(piece.sourceStart, ticks, m_stream->time_base);
            av_seek_frame(m_input.get(), piece.trackIndex, target, AVSEEK_FLAG_BACKWARD);
        }
    }

    void endPiece()
    {
        // Closing the input here also ends m_stream's life, which is why it is cleared with it.
        m_input.reset();
        m_stream = nullptr;
        ++m_next;
    }

    const std::vector<RecordingJoinPiece> &m_pieces;
    bool m_audio;
    size_t m_next = 0;
    media::InputContext m_input;
    // Points into m_input's streams; valid only while that input is open.
    AVStream *m_stream = nullptr;
    bool m_sawKey = false;
    // Where the sound written so far ends, counting its samples.
    int64_t m_soundEnd = INT64_MIN;
};

// One output track: its reader, its stream and the next two packets (the
// second tells how long the first lasts).
struct OutputTrack {
    std::unique_ptr<PieceReader> reader;
    AVStream *stream = nullptr;
    std::unique_ptr<Mapped> head;
    std::unique_ptr<Mapped> after;
    // The last dts written, in the stream's time base; writePacket keeps every dts strictly above
    // it.
    int64_t lastDts = INT64_MIN;
};

// The codec parameters of a piece's track, checked to be of `type`.
media::InputContext openPieceTrack(const RecordingJoinPiece &piece, AVMediaType type,
                                   const AVCodecParameters **parameters)
{
    // The returned input must stay alive for as long as *parameters is used, because it points
    // into that input's stream.
    media::InputContext input = openInput(piece.file);
    if (piece.trackIndex < 0 || unsigned(piece.trackIndex) >= input->nb_streams ||
        input->streams[piece.trackIndex]->codecpar->codec_type != type)
        throw RecordingMediaError::ffmpeg(media::Failure(AVERROR_STREAM_NOT_FOUND, "Finding a recorded track"));
    *parameters = input->streams[piece.trackIndex]->codecpar;
    return input;
}

// Adds the output stream of one track, after checking that all its pieces
// come from the same encoder settings.
AVStream *addTrack(AVFormatContext *output, const std::vector<RecordingJoinPiece> &pieces, AVMediaType type)
{
    const AVCodecParameters *first = nullptr;
    // firstInput is kept until the end of addTrack because first, and the frame rate read below,
    // point into it; each other input closes at the end of its loop pass.
    media::InputContext firstInput = openPieceTrack(pieces.front(), type, &first);
    for (size_t i = 1; i < pieces.size(); ++i) {
        const AVCodecParameters *other = nullptr;
        media::InputContext input = openPieceTrack(pieces[i], type, &other);
        if (!sameSettings(first, other))
            throw differentSettings();
    }
    AVStream *stream = avformat_new_stream(output, nullptr);
    if (!stream)
        throw RecordingMediaError::ffmpeg(media::Failure(AVERROR(ENOMEM), "Adding a track"));
    if (int rc = avcodec_parameters_copy(stream->codecpar, first); rc < 0)
        throw RecordingMediaError::ffmpeg(media::Failure(rc, "Describing a track"));
    // A zero tag lets the MP4 muxer pick its own tag for the codec.
    stream->codecpar->codec_tag = 0;
    if (type == AVMEDIA_TYPE_VIDEO) {
        stream->time_base = ticks;
        stream->avg_frame_rate = firstInput->streams[pieces.front().trackIndex]->avg_frame_rate;
    } else {
        // Audio gets one tick per sample; max(…, 1) keeps a zero sample rate from making a zero
        // denominator.
        stream->time_base = AVRational{1, std::max(first->sample_rate, 1)};
    }
    return stream;
}

// The muxer may change a stream's time base when the header is written, so times are rescaled here
// from track.stream->time_base rather than a value fixed earlier.
void writePacket(AVFormatContext *output, OutputTrack &track, int64_t joinedEnd)
{
    Mapped &head = *track.head;
    int64_t duration = 0;
    if (track.after) {
        // Example: head dts 120000 and after dts 122002 give a duration of 2002 ticks.
        duration = track.after->dts - head.dts;
    } else {
        // The track's last packet: as long as it is, within its piece and
        // the joined file.
        const int64_t room = std::min(head.pieceEnd, joinedEnd) - head.pts;
        duration = head.sourceDuration > 0 ? std::min(head.sourceDuration, room) : room;
    }
    AVPacket *packet = head.packet.get();
    const AVRational timeBase = track.stream->time_base;
    int64_t dts = av_rescale_q(head.dts, ticks, timeBase);
    int64_t pts = av_rescale_q(head.pts, ticks, timeBase);
    // Rounding into a coarser time base can give two packets the same dts; the second is pushed
    // one unit later. pts is then raised to at least dts, because the muxer needs dts to rise
    // strictly and pts never to fall below dts.
    if (dts <= track.lastDts)
        dts = track.lastDts + 1;
    pts = std::max(pts, dts);
    track.lastDts = dts;
    packet->pts = pts;
    packet->dts = dts;
    // Even a room of zero or less still yields a duration of one unit in the stream's time base.
    packet->duration = std::max<int64_t>(av_rescale_q(std::max<int64_t>(duration, 1), ticks, timeBase), 1);
    packet->stream_index = track.stream->index;
    // The byte position in the source file means nothing in the output.
    packet->pos = -1;
    // av_interleaved_write_frame takes over the packet's data and leaves the packet blank.
    if (int rc = av_interleaved_write_frame(output, packet); rc < 0)
        throw RecordingMediaError::ffmpeg(media::Failure(rc, "Writing the joined file"));
}

// Removes the output file unless the join completed.
struct OutputFile {
    // Any throw after the object is made, cancelling included, removes the partly written file.
    QString path;
    bool keep = false;
    ~OutputFile()
    {
        if (!keep)
            QFile::remove(path);
    }
};

} // namespace

// With whole set, every track's start and length come from reading all packets, not from the
// header.
RecordingMediaInfo probeRecordingMedia(const QString &path, bool whole)
{
    media::InputContext input = openInput(path);
    RecordingMediaInfo info;
    std::vector<bool> unknown;
    for (unsigned i = 0; i < input->nb_streams; ++i) {
        const AVStream *stream = input->streams[i];
        RecordingMediaTrack track;
        track.kind = kindOf(stream);
        track.index = int(i);
        track.start = stream->start_time != AV_NOPTS_VALUE ? toTicks(stream->start_time, stream->time_base) : 0;
        // Example: a stream whose duration is missing or negative, or any stream when whole is
        // true, is marked for reading to the end.
        unknown.push_back(whole || stream->duration == AV_NOPTS_VALUE || stream->duration < 0);
        track.duration = unknown.back() ? 0 : toTicks(stream->duration, stream->time_base);
        info.tracks.push_back(track);
    }
    // A file that does not say how long a track is (one cut short) is read
    // to its end for it, and so is one whose word is not taken.
    if (std::find(unknown.begin(), unknown.end(), true) != unknown.end()) {
        // Per track, the earliest pts and the latest pts + duration seen, in ticks; an end still
        // at INT64_MIN means no timed packet of that track was found.
        std::vector<int64_t> first(info.tracks.size(), INT64_MAX), end(info.tracks.size(), INT64_MIN);
        media::Packet packet(av_packet_alloc());
        while (av_read_frame(input.get(), packet.get()) >= 0) {
            const size_t i = size_t(packet->stream_index);
            const AVRational timeBase = input->streams[i]->time_base;
            const int64_t pts = packet->pts != AV_NOPTS_VALUE ? packet->pts : packet->dts;
            if (unknown[i] && pts != AV_NOPTS_VALUE) {
                first[i] = std::min(first[i], toTicks(pts, timeBase));
                // A negative packet duration counts as zero, so the end is then the packet's own
                // pts.
                end[i] = std::max(end[i], toTicks(pts + std::max<int64_t>(packet->duration, 0), timeBase));
            }
            // The same packet is unreferenced before each read, so the loop reuses one allocation.
            av_packet_unref(packet.get());
        }
        for (size_t i = 0; i < info.tracks.size(); ++i) {
            if (!unknown[i])
                continue;
            if (end[i] == INT64_MIN)
                throw RecordingMediaError::recording(
                    AppLanguage::text("Could not read the length of the recorded file."));
            info.tracks[i].start = first[i];
            info.tracks[i].duration = end[i] - first[i];
        }
    }
    // A file without a picture or sound track (one cut off in its header)
    // tells nothing about its length.
    const bool media = std::any_of(info.tracks.begin(), info.tracks.end(), [](const RecordingMediaTrack &track) {
        return track.kind != RecordingMediaTrack::Kind::other;
    });
    if (!media)
        throw RecordingMediaError::recording(AppLanguage::text("Could not read the length of the recorded file."));
    // The file's duration is the latest track end. Example: video over 0–600000 and audio starting
    // at 1280 and lasting 600000 give 601280.
    for (const RecordingMediaTrack &track : info.tracks)
        info.duration = std::max(info.duration, track.start + track.duration);
    // An origin value that is not a finite number leaves origin empty rather than failing the
    // probe.
    if (const AVDictionaryEntry *origin = av_dict_get(input->metadata, RecordingSegmentFiles::originTag, nullptr, 0)) {
        bool ok = false;
        const double seconds = QByteArray(origin->value).toDouble(&ok);
        if (ok && std::isfinite(seconds))
            info.origin = seconds;
    }
    return info;
}

void joinRecordingMedia(const RecordingJoinPlan &plan, const QString &output, const std::atomic<bool> *cancelled)
{
    if (plan.video.empty())
        throw RecordingMediaError::recording(QStringLiteral("No recorded video was available."));

    // The joined file is ours from the start: made here, or the new, empty
    // file the caller made (and marked); never one that holds anything.
    const QByteArray native = QFile::encodeName(output);
    // O_NOFOLLOW refuses a symbolic link at the path, and O_NONBLOCK keeps a FIFO from blocking
    // the open. Without O_EXCL an existing file is accepted, but only if the check below finds it
    // regular and empty.
    const int fd = ::open(native.constData(), O_WRONLY | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, 0666);
    if (fd < 0)
        throw RecordingMediaError::system(errno, output);
    struct stat made {};
    const bool fresh = ::fstat(fd, &made) == 0 && S_ISREG(made.st_mode) && made.st_size == 0;
    ::close(fd);
    if (!fresh)
        throw RecordingMediaError::system(EEXIST, output);
    // Made only after the freshness check, so a file refused for holding data is never removed.
    OutputFile file{output};

    try {
        media::OutputContext muxer = media::openOutput(output, "mp4");
        std::vector<OutputTrack> tracks;
        const auto addOutputTrack = [&](const std::vector<RecordingJoinPiece> &pieces, AVMediaType type) {
            OutputTrack track;
            track.reader = std::make_unique<PieceReader>(pieces, type == AVMEDIA_TYPE_AUDIO);
            track.stream = addTrack(muxer.get(), pieces, type);
            tracks.push_back(std::move(track));
        };
        // The video track is added first and so becomes output stream 0; audio lists with no
        // pieces get no stream at all.
        addOutputTrack(plan.video, AVMEDIA_TYPE_VIDEO);
        for (const auto &pieces : plan.audio) {
            if (!pieces.empty())
                addOutputTrack(pieces, AVMEDIA_TYPE_AUDIO);
        }
        AVDictionary *options = nullptr;
        // The index at the front: the file starts playing before it is read
        // to its end.
        av_dict_set(&options, "movflags", "+faststart", 0);
        const int header = avformat_write_header(muxer.get(), &options);
        av_dict_free(&options);
        if (header < 0)
            throw media::Failure(header, "Starting the joined file");

        // Each track starts with two packets, because the head's duration comes from the packet
        // after it.
        for (OutputTrack &track : tracks) {
            track.head = track.reader->next();
            if (track.head)
                track.after = track.reader->next();
        }
        // Packets go out in decoding-time order across the tracks.
        for (;;) {
            // Cancelling is checked once per written packet and ends in ECANCELED, after which the
            // output file is removed.
            if (cancelled && cancelled->load())
                throw RecordingMediaError::system(ECANCELED, output);
            OutputTrack *earliest = nullptr;
            for (OutputTrack &track : tracks) {
                if (track.head && (!earliest || track.head->dts < earliest->head->dts))
                    earliest = &track;
            }
            if (!earliest)
                break;
            writePacket(muxer.get(), *earliest, plan.duration);
            earliest->head = std::move(earliest->after);
            if (earliest->head)
                earliest->after = earliest->reader->next();
        }
        if (int rc = av_write_trailer(muxer.get()); rc < 0)
            throw media::Failure(rc, "Finishing the joined file");
        // Closing the file here surfaces a failure of the final writes as an error instead of
        // losing it silently.
        if (int rc = avio_closep(&muxer->pb); rc < 0)
            throw media::Failure(rc, "Closing the joined file");
    } catch (const media::Failure &failure) {
        qCWarning(lcRecording) << "join:" << failure.what();
        throw RecordingMediaError::ffmpeg(failure);
    }
    // Reached only when every step above succeeded; the file is kept only then.
    file.keep = true;
}

// The context object belongs to the thread that builds the jobs object, so queued answers run on
// that thread's event loop.
RecordingMediaJobs::RecordingMediaJobs()
    : m_mainThread(std::make_unique<QObject>())
{}

// Setting m_cancelled stops a running join at its next packet; probes and syncs run to their end,
// and every thread is joined before the members go.
RecordingMediaJobs::~RecordingMediaJobs()
{
    m_cancelled = true;
    for (auto &job : m_jobs)
        job->thread.join();
}

// Joins only the threads that are marked finished; finished is set after the answer is posted, so
// each join returns at once. Threads still running stay in the list.
void RecordingMediaJobs::reap()
{
    for (auto it = m_jobs.begin(); it != m_jobs.end();) {
        if ((*it)->finished) {
            (*it)->thread.join();
            it = m_jobs.erase(it);
        } else {
            ++it;
        }
    }
}

// Reaping first keeps the list from growing with threads that are already done. work runs on the
// new thread and returns the closure that is later called on the main thread.
void RecordingMediaJobs::run(std::function<std::function<void()>()> work)
{
    reap();
    auto job = std::make_unique<Job>();
    // The raw pointer stays valid because the Job is owned by m_jobs until its thread has been
    // joined.
    Job *raw = job.get();
    QObject *context = m_mainThread.get();
    job->thread = std::thread([work = std::move(work), raw, context] {
        std::function<void()> answer = work();
        // The answer runs on the main thread, and not at all once the jobs
        // object is gone (the context object goes with it).
        QMetaObject::invokeMethod(context, std::move(answer), Qt::QueuedConnection);
        raw->finished = true;
    });
    m_jobs.push_back(std::move(job));
}

void RecordingMediaJobs::probe(const QString &path, std::function<void(Result<RecordingMediaInfo>)> done)
{
    probe(path, false, std::move(done));
}

void RecordingMediaJobs::probeWhole(const QString &path, std::function<void(Result<RecordingMediaInfo>)> done)
{
    probe(path, true, std::move(done));
}

void RecordingMediaJobs::probe(const QString &path, bool whole, std::function<void(Result<RecordingMediaInfo>)> done)
{
    // path and done are captured by value, so the thread depends on nothing owned by the caller.
    run([path, whole, done = std::move(done)]() -> std::function<void()> {
        try {
            RecordingMediaInfo info = probeRecordingMedia(path, whole);
            return [done, info = std::move(info)] { done(info); };
        } catch (const RecordingMediaError &failure) {
            return [done, error = failure.error()] { done(error); };
        }
    });
}

void RecordingMediaJobs::join(const RecordingJoinPlan &plan, const QString &output,
                              std::function<void(Result<void>)> done)
{
    // this is captured only for m_cancelled; the destructor joins this thread before m_cancelled
    // is destroyed.
    run([this, plan, output, done = std::move(done)]() -> std::function<void()> {
        try {
            joinRecordingMedia(plan, output, &m_cancelled);
            return [done] { done(Result<void>()); };
        } catch (const RecordingMediaError &failure) {
            return [done, error = failure.error()] { done(error); };
        }
    });
}

void RecordingMediaJobs::sync(const QString &path, std::function<void(Result<void>)> done)
{
    run([path, done = std::move(done)]() -> std::function<void()> {
        // A failed sync comes back as a system Error carrying the errno and path it failed on.
        if (const std::optional<FileFailure> failed = FileMoves::syncToDisk(path))
            return [done, error = Error::system(failed->error, failed->path)] { done(error); };
        return [done] { done(Result<void>()); };
    });
}

} // namespace veltrim

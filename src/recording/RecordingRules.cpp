/*
 * Works out the recorder's decisions from plain values, with no capture or media machine involved.
 * displayCapture finds the chosen display, turns a region into a pixel source rectangle through
 * pixelRect, and shares configured with windowCapture for output size, rate and audio. The status
 * texts are built on recordingClock, and the timing functions turn wall-clock seconds into media
 * ticks. planJoin lays each segment's tracks end to end with place, and holdsJoin checks a probed
 * joined file against that plan. The file helpers pick a free name and publish the joined file
 * through freeDestination without overwriting anything.
 */
#include "recording/RecordingRules.h"

#include "common/AppLanguage.h"

#include <QDir>
#include <QFileInfo>
#include <QUuid>

#include <algorithm>
#include <cmath>
#include <sys/stat.h>
#include <cerrno>

namespace veltrim {

Error recordingError(const QString &text)
{
    return Error{QStringLiteral("VeltrimRecording"), 1, text};
}

namespace {

// Replaces only the first "%@"; a format without one comes back unchanged.
QString withValue(QString format, const QString &value)
{
    const qsizetype at = format.indexOf(QStringLiteral("%@"));
    if (at >= 0)
        format.replace(at, 2, value);
    return format;
}

// Removes rounding noise from scaling before floor or ceil: 99.99999999 becomes 100, so floor
// gives 100 instead of 99.
double snapped(double value)
{
    const double whole = std::round(value);
    return std::abs(value - whole) < 1e-7 ? whole : value;
}

// A rectangle in points as the display's pixels that contain it.
QRect pixelRect(const QRectF &points, double scale, QSizeF displaySize)
{
    // Left and top are floored and right and bottom ceiled, so every pixel the region touches is
    // kept. At scale 2, a left of 10.3 gives 20 and a right of 50.3 gives 101. QRect corners are
    // inclusive, hence the −1, giving a width of 81. The result is then clipped to the display's
    // pixel size.
    const int left = int(std::floor(snapped(points.left() * scale)));
    const int top = int(std::floor(snapped(points.top() * scale)));
    const int right = int(std::ceil(snapped(points.right() * scale)));
    const int bottom = int(std::ceil(snapped(points.bottom() * scale)));
    const QRect display(0, 0, int(std::lround(displaySize.width() * scale)),
                        int(std::lround(displaySize.height() * scale)));
    return QRect(QPoint(left, top), QPoint(right - 1, bottom - 1)).intersected(display);
}

CaptureConfiguration configured(QSizeF size, double scale, const CaptureChoices &choices)
{
    CaptureConfiguration configuration;
    // The native pixel size is clamped to 0…2^20 before the int conversion, so a huge size or
    // scale cannot overflow it.
    const long long nativeWidth = std::lround(size.width() * scale);
    const long long nativeHeight = std::lround(size.height() * scale);
    const QSize output = recordingDimensions(choices.resolution, int(std::clamp<long long>(nativeWidth, 0, 1 << 20)),
                                             int(std::clamp<long long>(nativeHeight, 0, 1 << 20)));
    configuration.width = output.width();
    configuration.height = output.height();
    // Any rate other than 60 becomes 30.
    configuration.framesPerSecond = choices.framesPerSecond == 60 ? 60 : 30;
    configuration.capturesMicrophone = true;
    configuration.microphoneID = choices.microphoneID;
    configuration.capturesSystemAudio = choices.systemAudio;
    return configuration;
}

// Lays the part of source track `track` that falls into the segment's window
// onto an output track. `offset` moves the track on the segment's timeline.
void place(QList<JoinPiece> &output, const QString &file, const MediaTrack &track, MediaTicks offset,
           MediaTicks duration, MediaTicks cursor)
{
    // For a track with start 100 and duration 1000, offset 50, segment duration 900 and cursor
    // 5000, the kept window is 150…900. The piece reads from 100 in the file's own time, is 750
    // long, and lands at 5150. A track lying wholly outside 0…duration adds nothing.
    const MediaTicks shiftedStart = track.start + offset;
    const MediaTicks keptStart = std::max<MediaTicks>(shiftedStart, 0);
    const MediaTicks keptEnd = std::min<MediaTicks>(shiftedStart + track.duration, duration);
    if (keptEnd <= keptStart)
        return;
    output.append(JoinPiece{file, track.index, keptStart - offset, keptEnd - keptStart, cursor + keptStart});
}

} // namespace

// ---- Capture configuration -------------------------------------------------

Result<CaptureConfiguration> displayCapture(const ShareableContent &content, const CaptureChoices &choices)
{
    // The display is looked up by ID among those offered; a display missing from the list fails at
    // once.
    const auto display = std::find_if(content.displays.begin(), content.displays.end(),
                                      [&](const CaptureDisplay &d) { return d.displayID == choices.displayID; });
    if (display == content.displays.end())
        return recordingError(QStringLiteral("The selected display is unavailable. Select a display again."));

    QSizeF size = display->size;
    std::optional<QRect> source;
    if (choices.region) {
        const std::optional<QRectF> rect =
            choices.region->displayID == choices.displayID ? choices.region->sourceRect(size) : std::nullopt;
        if (!rect || rect->width() < minimumRegionSide || rect->height() < minimumRegionSide)
            return recordingError(QStringLiteral("Select the capture region again."));
        // The source is in display pixels, but size becomes the region's size in points, so the
        // output dimensions follow the region and not the whole display.
        source = pixelRect(*rect, display->scale, display->size);
        size = rect->size();
    }

    CaptureConfiguration configuration = configured(size, display->scale, choices);
    configuration.displayID = display->displayID;
    configuration.sourceRect = source;
    // Keeps only the IDs found in both ownWindowIDs and overlayWindowIDs, in ownWindowIDs' order.
    for (quint32 id : content.ownWindowIDs) {
        if (choices.overlayWindowIDs.contains(id))
            configuration.keptWindowIDs.append(id);
    }
    return configuration;
}

Result<CaptureConfiguration> windowCapture(const CaptureWindow &window, const CaptureChoices &choices)
{
    // A window ID of 0 means the picker gave no window.
    if (window.windowID == 0)
        return recordingError(QStringLiteral("Select one window in the window picker."));
    CaptureConfiguration configuration = configured(window.size, window.scale, choices);
    configuration.windowID = window.windowID;
    // The display comes from the choices, not from the window.
    configuration.displayID = choices.displayID;
    return configuration;
}

VideoCodec chooseCodec(int width, int height, const QList<VideoCodec> &offered)
{
    // 1920×1080 always gets H.264; 2560×1440 gets HEVC only when HEVC is offered, else H.264.
    if (std::max(width, height) <= 1920)
        return VideoCodec::h264;
    return offered.contains(VideoCodec::hevc) ? VideoCodec::hevc : VideoCodec::h264;
}

// ---- Status texts ------------------------------------------------------------

QString recordingClock(long long seconds)
{
    // 75 gives "01:15"; minutes are not wrapped into hours, so 6000 gives "100:00".
    return QString::asprintf("%02lld:%02lld", seconds / 60, seconds % 60);
}

QString recordingTime(long long elapsed, int autoStopLimit)
{
    QString time = recordingClock(elapsed);
    if (autoStopLimit > 0) {
        // A negative elapsed counts as 0, and the remaining time never drops below 0. For 75 s
        // with a limit of 300 the text is "01:15 · 03:45 left".
        const long long left = std::max<long long>(autoStopLimit - std::max<long long>(elapsed, 0), 0);
        time += QStringLiteral(" · ") + withValue(AppLanguage::text("%@ left"), recordingClock(left));
    }
    return time;
}

QString recordingStatusLine(const QString &time, bool recordsMicrophone, bool recordsSystemAudio,
                            const std::optional<QString> &cameraNote, bool globalStopAvailable)
{
    QString line = QStringLiteral("● Recording ") + time;
    if (recordsMicrophone)
        line +=
            recordsSystemAudio ? QStringLiteral(" · Microphone + system audio") : QStringLiteral(" · Microphone audio");
    if (cameraNote)
        line += QStringLiteral(" · ") + *cameraNote;
    if (!globalStopAvailable)
        line += QStringLiteral(" · Stop shortcut unavailable");
    return line;
}

QString recordingIndicatorText(const QString &time, const std::optional<QString> &cameraNote)
{
    if (cameraNote)
        return QStringLiteral("● ") + *cameraNote;
    // A camera note replaces the time entirely.
    return QStringLiteral("● ") + AppLanguage::text("Recording") + QStringLiteral("  ") + time;
}

QString countdownStatus(int seconds, RecordingStopKey stopKey)
{
    return QString::number(seconds) + QStringLiteral(" seconds until recording · Stop: ") +
           recordingStopKeyTitle(stopKey);
}

QString countdownIndicatorText(int seconds)
{
    return QStringLiteral("● ") + QString::number(seconds) + QStringLiteral(" seconds until recording");
}

QString pausedIndicatorText(MediaTicks recorded)
{
    return QStringLiteral("● ") + AppLanguage::text("Recording paused") + QStringLiteral("  ") +
           recordingClock(recorded / mediaTimescale);
}

// ---- Timing ------------------------------------------------------------------

std::optional<double> autoStopDeadline(double startedAt, int autoStopLimit, MediaTicks recorded)
{
    if (autoStopLimit < 1)
        return std::nullopt;
    // For a limit of 300 s, 120 s already recorded and a start at 1000, the deadline is 1000 + 180
    // + 0.08 = 1180.08. Past the limit, it falls 0.08 s after the start.
    return startedAt + std::max(double(autoStopLimit) - mediaSeconds(recorded), 0.0) + segmentEndAllowance;
}

MediaTicks trimmedDuration(std::optional<double> cutoffAt, double now, std::optional<double> startedAt,
                           MediaTicks rawDuration)
{
    // A start at 10 and a cutoff at 15 keep 4.92 s, capped at the raw file's length.
    const double length = std::max(cutoffAt.value_or(now) - startedAt.value_or(0) - segmentEndAllowance, 0.0);
    return std::min(mediaTicks(length), rawDuration);
}

MediaTicks onFrameGrid(MediaTicks length, int fps, MediaTicks limit)
{
    // Without a usable rate there is no grid, and the length is only capped.
    if (fps < 1)
        return std::min(length, limit);
    const auto ticksOf = [fps](MediaTicks frames) { return frames * mediaTimescale / fps; };
    // Rounds to the nearest whole frame. At 30 fps, 1.02 s gives 30.6 + 0.5, so 31 frames.
    const MediaTicks frames = (length * fps + mediaTimescale / 2) / mediaTimescale;
    if (ticksOf(frames) <= limit)
        return ticksOf(frames);
    // When rounding up passes the limit, the frame count of the limit is rounded down instead:
    // with a limit of 1.02 s, 31 frames (1.033 s) is too long, so 30 frames are used.
    return ticksOf(limit * fps / mediaTimescale);
}

// ---- Joining -----------------------------------------------------------------

MediaTicks pictureOffset(const MediaFileInfo &raw, const MediaFileInfo &video)
{
    // With both origins, the offset is their difference converted to ticks, whatever the tracks'
    // own starts are.
    if (raw.origin && video.origin)
        return mediaTicks(*video.origin - *raw.origin);
    const QList<MediaTrack> rawPictures = raw.tracksOf(MediaTrack::Kind::video);
    return rawPictures.isEmpty() ? 0 : rawPictures.first().start;
}

MediaTicks playableLength(const MediaFileInfo &raw, const MediaFileInfo &video)
{
    const QList<MediaTrack> pictures = video.tracksOf(MediaTrack::Kind::video);
    if (pictures.isEmpty())
        return 0;
    // The picture's end on the raw timeline is its offset plus its start and duration, clamped so
    // it is never negative.
    return std::max<MediaTicks>(pictureOffset(raw, video) + pictures.first().start + pictures.first().duration, 0);
}

Result<JoinPlan> planJoin(const QList<SegmentMedia> &segments)
{
    if (segments.isEmpty())
        return recordingError(QStringLiteral("The recording is too short. Record again."));
    JoinPlan plan;
    MediaTicks cursor = 0;
    for (const SegmentMedia &segment : segments) {
        const QList<MediaTrack> pictures = segment.videoInfo.tracksOf(MediaTrack::Kind::video);
        if (pictures.isEmpty())
            return recordingError(QStringLiteral("No recorded video was available."));
        place(plan.video, segment.video, pictures.first(), pictureOffset(segment.rawInfo, segment.videoInfo),
              segment.duration, cursor);

        // Audio track i of every raw file goes to output track i; a file with
        // fewer tracks leaves the later ones empty for its stretch.
        const QList<MediaTrack> sounds = segment.rawInfo.tracksOf(MediaTrack::Kind::audio);
        for (qsizetype i = 0; i < sounds.size(); ++i) {
            // An output sound track is added the first time any segment has that many sound
            // tracks.
            if (i == plan.audio.size())
                plan.audio.append(QList<JoinPiece>());
            // Offset 0, because the sound is already on the raw file's timeline.
            place(plan.audio[i], segment.raw, sounds[i], 0, segment.duration, cursor);
        }
        // The cursor advances by the kept duration only, so pauses leave no gap.
        cursor += segment.duration;
    }
    plan.duration = cursor;
    return plan;
}

bool holdsJoin(const MediaFileInfo &joined, const JoinPlan &plan)
{
    const auto ends = [](const QList<JoinPiece> &pieces) {
        // A track's planned end is the latest end among its pieces.
        MediaTicks end = 0;
        for (const JoinPiece &piece : pieces)
            end = std::max(end, piece.at + piece.duration);
        return end;
    };
    const auto endsNear = [](const MediaTrack &track, MediaTicks planned) {
        return std::abs(track.start + track.duration - planned) <= joinedEndAllowance;
    };
    const QList<MediaTrack> pictures = joined.tracksOf(MediaTrack::Kind::video);
    // The picture must exist, be longer than zero and end within joinedEndAllowance of its planned
    // end.
    if (pictures.isEmpty() || pictures.first().duration <= 0 || !endsNear(pictures.first(), ends(plan.video)))
        return false;
    // The join writes the sound tracks that have pieces, in the plan's order.
    const QList<MediaTrack> sounds = joined.tracksOf(MediaTrack::Kind::audio);
    qsizetype next = 0;
    for (const QList<JoinPiece> &pieces : plan.audio) {
        // Output tracks without pieces are skipped, matching the joined file's tracks to the
        // plan's in order.
        if (pieces.isEmpty())
            continue;
        if (next == sounds.size() || !endsNear(sounds[next], ends(pieces)))
            return false;
        ++next;
    }
    return true;
}

// ---- Files -------------------------------------------------------------------

QStringList recoveryList(const QStringList &candidates)
{
    QStringList kept;
    for (const QString &path : candidates) {
        // Empty paths, duplicates and files that no longer exist are dropped.
        if (!path.isEmpty() && !kept.contains(path) && QFileInfo::exists(path))
            kept.append(path);
    }
    std::sort(kept.begin(), kept.end());
    return kept;
}

bool pathTaken(const QString &path)
{
    struct stat info {};
    // lstat does not follow links, so a dangling symlink counts as taken.
    if (::lstat(QFile::encodeName(path).constData(), &info) == 0)
        return true;
    // Only "nothing there" makes a name free; a name the system cannot look
    // at is not offered.
    return errno != ENOENT;
}

std::optional<QString> freeDestination(const QString &destination, const std::function<bool(const QString &)> &taken)
{
    // If "demo.mp4" is taken, "demo-2.mp4", "demo-3.mp4", and so on are tried. The ".mp4" check is
    // case-sensitive; a name without it gets "-2" appended. No name is found once 99999 is
    // reached.
    if (!taken(destination))
        return destination;
    const QString suffix = QStringLiteral(".mp4");
    const bool hasSuffix = destination.endsWith(suffix);
    const QString stem = hasSuffix ? destination.chopped(suffix.size()) : destination;
    for (int counter = 2; counter < 100000; ++counter) {
        const QString candidate = stem + QLatin1Char('-') + QString::number(counter) + (hasSuffix ? suffix : QString());
        if (!taken(candidate))
            return candidate;
    }
    return std::nullopt;
}

QString joinedTemporaryPath(const QString &destination)
{
    const QString uuid = QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper();
    // Placed in the destination's own folder, so the final move stays within one folder.
    return QFileInfo(destination).dir().filePath(QStringLiteral(".Veltrim-") + uuid + QStringLiteral(".mp4"));
}

Result<QString> publishWithoutReplacing(const QString &joined, const QString &destination,
                                        const std::function<Result<void>(const QString &, const QString &)> &move,
                                        const std::function<bool(const QString &)> &taken)
{
    // Each round looks up a free name and tries the move. Only POSIX EEXIST, a name taken between
    // the look and the move, starts another round; any other error returns at once. After 100 lost
    // races, or when no free name exists, the result is EEXIST for the destination.
    for (int attempt = 0; attempt < 100; ++attempt) {
        const std::optional<QString> name = freeDestination(destination, taken);
        if (!name)
            break;
        const Result<void> moved = move(joined, *name);
        if (moved)
            return *name;
        if (!(moved.error().domain == QLatin1String("POSIX") && moved.error().code == EEXIST))
            return moved.error();
    }
    return Error::system(EEXIST, destination);
}

} // namespace veltrim

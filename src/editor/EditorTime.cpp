/*
 * Converts between source and edited time by walking the timeline's kept ranges in order and
 * summing their lengths. It also formats edited times as clock text and parses and checks typed
 * times. mapped serves both directions from edited to source time, differing only in which range
 * takes a time exactly on a join. Typed text goes through number, then parseTypedTime, then
 * acceptTypedTime.
 */
#include "editor/EditorTime.h"

#include <algorithm>
#include <charconv>
#include <cmath>

namespace veltrim::EditorTime {

double displayedTime(const RecordingEditTimeline &timeline, double source)
{
    double total = 0;
    for (const RecordingEditRange &range : timeline.ranges) {
        // The first range ending after the source time holds it or follows the cut it lies in; max
        // clamps a time in that cut to the join. E.g. ranges (0, 2), (6, 10), source 4: total is 2
        // and 4 − 6 clamps to 0, so the result is 2.
        if (range.end > source)
            return total + std::max(0.0, source - range.start);
        total += range.end - range.start;
    }
    return total;
}

RecordingEditRange displayedRange(const RecordingEditTimeline &timeline, const RecordingEditRange &range)
{
    return {displayedTime(timeline, range.start), displayedTime(timeline, range.end)};
}

namespace {

double mapped(const RecordingEditTimeline &timeline, double edited, bool endBoundary)
{
    if (timeline.ranges.isEmpty())
        return 0;
    double rest = edited;
    for (const RecordingEditRange &range : timeline.ranges) {
        const double length = range.end - range.start;
        // With endBoundary, a remainder equal to this range's length stays in it. E.g. ranges (0,
        // 2), (6, 10), edited 2: a start maps to 6, an end to 2.
        if (length > rest || (endBoundary && length >= rest))
            return range.start + std::max(0.0, rest);
        rest -= length;
    }
    return timeline.ranges.last().end;
}

} // namespace

double sourceTime(const RecordingEditTimeline &timeline, double edited)
{
    return mapped(timeline, edited, false);
}

double sourceEndTime(const RecordingEditTimeline &timeline, double edited)
{
    return mapped(timeline, edited, true);
}

QString clock(double seconds)
{
    // std::round rounds halves away from zero; a NaN reads as 0.
    const double hundredths = std::round(std::max(seconds, 0.0) * 100);
    // Infinity also reads as 0. E.g. 65.5 gives n = 6550, which prints as 01:05.50.
    const long long n = std::isfinite(hundredths) ? static_cast<long long>(hundredths) : 0;
    return QString::asprintf("%02lld:%02lld.%02lld", n / 6000, (n / 100) % 60, n % 100);
}

double insideStart(const RecordingEditRange &displayed)
{
    // E.g. the span (4, 4.002) gives 4.001; any span longer than 1/60 s gives its start plus
    // 1/120.
    return displayed.start + std::min(1.0 / 120, (displayed.end - displayed.start) / 2);
}

namespace {

// A whole piece as a real number in the C form (digits, an optional dot and
// fraction, an optional exponent), read without regard to the locale. Signs
// and surrounding characters make the piece unreadable.
std::optional<double> number(const QString &piece)
{
    const QByteArray bytes = piece.toLatin1();
    // A leading sign is refused; signs further in are allowed only so that an exponent can carry
    // one, and from_chars must then consume every byte.
    if (bytes.isEmpty() || piece.size() != bytes.size() || bytes.front() == '-' || bytes.front() == '+')
        return std::nullopt;
    // Letters would let "inf" and "nan" through; only digits, one dot and
    // an exponent make a time.
    for (char c : bytes) {
        if (!((c >= '0' && c <= '9') || c == '.' || c == 'e' || c == 'E' || c == '-' || c == '+'))
            return std::nullopt;
    }
    double value = 0;
    const char *end = bytes.constData() + bytes.size();
    const auto [last, error] = std::from_chars(bytes.constData(), end, value, std::chars_format::general);
    if (error != std::errc() || last != end)
        return std::nullopt;
    return value;
}

} // namespace

std::optional<double> parseTypedTime(const QString &text)
{
    const QStringList pieces = text.trimmed().split(u':', Qt::KeepEmptyParts);
    if (pieces.size() > 2)
        return std::nullopt;
    const std::optional<double> seconds = number(pieces.last());
    std::optional<double> minutes = 0.0;
    if (pieces.size() == 2)
        minutes = number(pieces.first());
    if (!seconds || !minutes || *minutes < 0 || *seconds < 0)
        return std::nullopt;
    // After minutes, seconds must stay below 60, so "1:75" is refused while "75" alone reads as
    // 75.
    if (pieces.size() == 2 && *seconds >= 60)
        return std::nullopt;
    const double t = *minutes * 60 + *seconds;
    if (!std::isfinite(t))
        return std::nullopt;
    return t;
}

std::optional<double> acceptTypedTime(const QString &text, Boundary boundary, const RecordingEditRange &displayed,
                                      double playbackDuration)
{
    const std::optional<double> t = parseTypedTime(text);
    // E.g. with a 10.003 s playback the bound is 10.008, so "10.005" is taken and "10.01" is
    // refused.
    if (!t || *t > playbackDuration + 0.005)
        return std::nullopt;
    if (boundary == Boundary::start ? *t > displayed.end - 0.05 : *t < displayed.start + 0.05)
        return std::nullopt;
    return t;
}

} // namespace veltrim::EditorTime

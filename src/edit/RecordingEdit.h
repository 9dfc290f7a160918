#pragma once

// The vocabulary of editing a recording: spans of time, masks, overlays and
// cuts, the rules that turn an edit list into the kept spans of the source and
// place spans on the edited timeline, and the one error shape of the edit
// model. Everything here is a plain value or a pure function.
//
// Times are seconds on the source recording's own timeline (0 is its first
// instant) unless a value is said to be in edited time. Rectangles are in the
// model's own convention: origin at the lower-left corner, x to the right,
// y upwards; a normalised rectangle measures fractions of the video picture,
// so (0, 0, 1, 1) is the whole picture. Convert to Qt's y-down geometry only
// where drawing happens (toQtRect).

#include <QImage>
#include <QList>
#include <QRectF>
#include <QString>

#include <exception>
#include <memory>
#include <variant>

namespace veltrim {

// A rectangle with its origin at the lower-left, y upwards.
struct RecordingRect {
    double x = 0;
    double y = 0;
    double width = 0;
    double height = 0;

    // Extremes of the same rectangle with non-negative sides.
    double minX() const { return width < 0 ? x + width : x; }
    double minY() const { return height < 0 ? y + height : y; }
    double maxX() const { return width < 0 ? x : x + width; }
    double maxY() const { return height < 0 ? y : y + height; }

    // Same origin and same size (real equality: a NaN equals nothing).
    friend bool operator==(const RecordingRect &, const RecordingRect &) = default;

    // The same area in a y-down space whose height is containerHeight.
    QRectF toQtRect(double containerHeight) const;
};

// A span of time; nothing enforces start < end.
struct RecordingEditRange {
    double start = 0;
    double end = 0;

    friend bool operator==(const RecordingEditRange &, const RecordingEditRange &) = default;
};

// A black rectangle over the picture during a span.
struct RecordingMask {
    RecordingEditRange range;
    RecordingRect rect;

    friend bool operator==(const RecordingMask &, const RecordingMask &) = default;
};

// A bitmap shared by every copy of a graphic and never changed once made.
using RecordingBitmap = std::shared_ptr<const QImage>;

// The picture of an overlay, fitted into its normalised box.
struct RecordingGraphic {
    RecordingBitmap image;
    RecordingRect rect;
    double opacity = 1;

    // Equal rectangles, equal opacities and the very same bitmap object:
    // two badges rendered from the same words are different graphics.
    friend bool operator==(const RecordingGraphic &a, const RecordingGraphic &b)
    {
        return a.rect == b.rect && a.opacity == b.opacity && a.image == b.image;
    }

    // Where the picture is drawn inside a container rectangle (any units,
    // origin at the lower-left): the largest rectangle with the bitmap's
    // aspect ratio that fits the box of `rect` in the container, centred.
    RecordingRect frame(const RecordingRect &in) const;
};

// The largest rectangle of the given aspect ratio (width to height) that fits
// inside a box, centred in it. An empty or undefined aspect gives an empty
// rectangle at the box's centre.
RecordingRect aspectFit(double aspectWidth, double aspectHeight, const RecordingRect &box);

// A picture shown during a span.
struct RecordingOverlay {
    // Where the picture came from: the words rendered into it, or the file
    // name of a loaded picture (only shown, never used to reopen it).
    struct Content {
        enum class Kind { Text, Image };
        Kind kind = Kind::Text;
        QString value;

        static Content text(const QString &words) { return {Kind::Text, words}; }
        static Content image(const QString &fileName) { return {Kind::Image, fileName}; }
        bool isText() const { return kind == Kind::Text; }
        bool isImage() const { return kind == Kind::Image; }

        friend bool operator==(const Content &, const Content &) = default;
    };

    RecordingEditRange range;
    RecordingGraphic graphic;
    Content content;

    friend bool operator==(const RecordingOverlay &, const RecordingOverlay &) = default;
};

// One edit: a cut span, a mask or an overlay.
class RecordingEdit
{
public:
    enum class Kind { Cut, Mask, Overlay };

    static RecordingEdit cut(const RecordingEditRange &range) { return RecordingEdit(Cut{range}); }
    static RecordingEdit mask(const RecordingMask &mask) { return RecordingEdit(mask); }
    static RecordingEdit overlay(const RecordingOverlay &overlay) { return RecordingEdit(overlay); }

    Kind kind() const { return static_cast<Kind>(m_value.index()); }
    bool isCut() const { return kind() == Kind::Cut; }
    bool isMask() const { return kind() == Kind::Mask; }
    bool isOverlay() const { return kind() == Kind::Overlay; }

    // The payload of the matching case; calling the wrong one is a bug.
    const RecordingEditRange &cutRange() const { return std::get<Cut>(m_value).range; }
    const RecordingMask &maskValue() const { return std::get<RecordingMask>(m_value); }
    const RecordingOverlay &overlayValue() const { return std::get<RecordingOverlay>(m_value); }

    // The span the edit covers, whatever its kind.
    const RecordingEditRange &range() const;

    friend bool operator==(const RecordingEdit &, const RecordingEdit &) = default;

private:
    struct Cut {
        RecordingEditRange range;
        friend bool operator==(const Cut &, const Cut &) = default;
    };
    using Value = std::variant<Cut, RecordingMask, RecordingOverlay>;
    explicit RecordingEdit(Value value)
        : m_value(std::move(value))
    {}
    Value m_value;
};

// The edited timeline: the kept spans of the source in increasing order and
// their total length.
struct RecordingEditTimeline {
    QList<RecordingEditRange> ranges;
    double duration = 0;

    // The kept spans and their summed length.
    static RecordingEditTimeline of(const QList<RecordingEditRange> &kept);

    // Positions, in edited time, where something of the source was cut away:
    // at 0 when its beginning is cut, between kept spans with a gap, and at
    // the end when its end is cut.
    QList<double> cutPositions(double sourceDuration) const;
};

namespace RecordingEditPlan {

// The spans of the source that survive the cuts of an edit list, in order.
// Masks and overlays play no part; empty, NaN and out-of-range cuts are
// clipped or ignored; a duration that is not finite and positive keeps
// nothing.
QList<RecordingEditRange> keptRanges(double duration, const QList<RecordingEdit> &edits);

// The pieces of a source span in edited time, one per kept span it overlaps,
// in the order of `kept`; touching pieces are not merged.
QList<RecordingEditRange> exportRanges(const RecordingEditRange &forRange, const QList<RecordingEditRange> &kept);

// Sum of end minus start over the spans.
double totalLength(const QList<RecordingEditRange> &ranges);

} // namespace RecordingEditPlan

// An error of the edit model, or a system error passed through unchanged.
class EditError : public std::exception
{
public:
    EditError(QString domain, int code, QString localizedDescription);

    const QString &domain() const { return m_domain; }
    int code() const { return m_code; }
    // The text shown to the user as it stands.
    const QString &localizedDescription() const { return m_description; }
    const char *what() const noexcept override { return m_utf8.constData(); }

    // A system error for errno `error` while working on `path`: the
    // platform's own description, with the file name in front.
    static EditError system(int error, const QString &path = {});
    // The file a system error was about; empty for other errors.
    const QString &path() const { return m_path; }

private:
    QString m_path;
    QString m_domain;
    int m_code;
    QString m_description;
    QByteArray m_utf8;
};

namespace RecordingEditExporter {

inline constexpr const char *errorDomain = "VeltrimRecordingEdit";

// The edit model's error: domain "VeltrimRecordingEdit", code 1. Callers look
// the message up where they write it, so that the wording stays next to the
// lookup: error(AppLanguage::text(<the English wording as a literal>)).
EditError error(const QString &localizedMessage);

} // namespace RecordingEditExporter

} // namespace veltrim

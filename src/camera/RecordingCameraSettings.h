#pragma once

// The camera inset of a recording: which camera, where the inset sits, how
// large it is, whether the background is blurred and its shape, with the
// geometry every user of the inset shares.
//
//   const auto settings = RecordingCameraSettings::load(UserDefaults::standard());
//   const QRectF inset = settings.frame(QRectF(0, 0, width, height));   // y up
//   const QPainterPath outline = settings.shape().path(inset);           // y up
//   const QRectF picture = RecordingCameraSettings::imageFrame(image.size(), inset);
//
//   // Where pixels are drawn (y down), flip once:
//   QTransform flip(1, 0, 0, -1, 0, height);   // y -> height - y
//   painter.setTransform(flip);                // then draw in the y-up rectangles above
//
// Why y up: the inset's position is stored as a fraction measured from the
// bottom edge (y 0.03 is near the bottom), and the shapes are defined with the
// heart's point at the bottom and the star's point at the top. Keeping the
// model y up and flipping only where pixels are drawn avoids the classic
// mistakes (an inset placed top-right, an upside-down heart).
//
// Everything here is pure and callable from any thread; it needs no window.

#include <QByteArray>
#include <QPainterPath>
#include <QRectF>
#include <QSizeF>
#include <QString>

#include <array>
#include <optional>

class QImage;

namespace veltrim {

class UserDefaults;

// The five inset shapes, in the order the camera sheet lists them.
class RecordingCameraShape
{
public:
    enum Value : int { rectangle, circle, portrait, heart, star };
    static constexpr std::array<Value, 5> allCases{rectangle, circle, portrait, heart, star};

    constexpr RecordingCameraShape(Value value = rectangle)
        : m_value(value)
    {}
    constexpr operator Value() const { return m_value; }

    // The stored text ("rectangle", "circle", "portrait", "heart", "star"),
    // matched exactly (letter case counts); none for any other text.
    static std::optional<RecordingCameraShape> fromRawValue(const QString &raw);
    QString rawValue() const;

    // Width ÷ height: 4/3, 1, 3/4, 1, 1.
    double aspect() const;

    // The closed outline of the shape filling `in`, y up (fill or clip with
    // the non-zero winding rule). Rectangles are the rectangle itself, the
    // circle the inscribed ellipse; the heart (point at the bottom) and the
    // five-pointed star (point at the top) are drawn in the unit square and
    // scaled onto `in`.
    QPainterPath path(const QRectF &in) const;

private:
    Value m_value;
};

struct RecordingCameraSettings {
    // The stored camera's id; none means the default camera.
    std::optional<QString> deviceID;
    // Position as a fraction of the free room beside the inset: x 0 = flush
    // left, 1 = flush right; y 0 = flush with the bottom, 1 = with the top.
    double x = 0.97;
    double y = 0.03;
    // Width as a fraction of the widest inset that fits (used within
    // 0.12 … 0.65).
    double size = 0.25;
    bool blurBackground = false;
    // The shape's stored text; none or an unknown text is the rectangle.
    std::optional<QString> savedShape;

    static constexpr double minimumSize = 0.12;
    static constexpr double maximumSize = 0.65;

    // The shape in effect.
    RecordingCameraShape shape() const;

    // The inset's rectangle in a canvas, y up (the canvas in points for the
    // sheet's preview, (0, 0, width, height) in pixels for the recording).
    // Size and position are clamped; a position or size that is not a number
    // counts as its lower bound.
    QRectF frame(const QRectF &in) const;

    // The rectangle in which a picture of `imageSize` covers `in` with its
    // proportions kept, centred (the overflow cut equally on both sides). An
    // empty picture gives `in` itself.
    static QRectF imageFrame(const QSizeF &imageSize, const QRectF &in);
    static QRectF imageFrame(const QImage &image, const QRectF &in);

    // The JSON object stored under "recordingCameraSettings". fromJson
    // answers none when the data is not such an object, a required member
    // ("x", "y", "size", "blurBackground") is missing, any member has the
    // wrong type, or a number is not finite (1e999 is not infinity but bad
    // data). toJson answers none when a number is not finite.
    static std::optional<RecordingCameraSettings> fromJson(const QByteArray &data);
    std::optional<QByteArray> toJson() const;

    // The stored settings, or all defaults when nothing valid is stored.
    static RecordingCameraSettings load(const UserDefaults &defaults);
    // Writes the JSON; answers false (writing nothing) when it cannot be
    // encoded.
    bool save(UserDefaults &defaults) const;

    bool operator==(const RecordingCameraSettings &) const = default;
};

} // namespace veltrim

#pragma once

// The small controls of the editor's timeline area and its text question:
// the real-valued sliders (playback position, overlay opacity), the strip
// under the playback slider that shows the marks, the marked range and the
// cuts, the bar that shows and adjusts the span of one mask or overlay, and
// the text field of the text question.
//
// They all line up with the playback slider through its axis: the stretch
// of its bar over which the knob's centre travels. A value v of the slider
// lies at axis.x + v · axis.width / maximum in any view of the window.
//
// Drawing follows the edit model's y-up convention (y measured upwards from
// the bottom edge); each paint flips the painter once.

#include "editor/EditorTime.h"
#include "editor/RecordingEditGesture.h"
#include "edit/RecordingEdit.h"

#include <QColor>
#include <QList>
#include <QPlainTextEdit>
#include <QPointer>
#include <QWidget>

#include <functional>
#include <optional>

namespace veltrim {

// Colours of the platform's system orange and red on a dark background.
QColor systemOrange();
QColor systemRed();

// A horizontal slider whose value is a real number from 0 to its maximum
// (seconds of the timeline, percent of opacity), not a count of steps.
class RecordingRealSlider : public QWidget
{
    Q_OBJECT
public:
    explicit RecordingRealSlider(QWidget *parent = nullptr);

    double value() const { return m_value; }
    double maximum() const { return m_maximum; }
    // Both clamp; neither emits a signal. A new value redraws the slider only
    // when the knob moves by a visible amount (playback sets it 30 times a
    // second, a long recording's knob moving a pixel in seconds).
    void setValue(double value);
    void setMaximum(double maximum);

    // The colour of the part of the bar left of the knob.
    void setFilledColor(const QColor &color);

    // Where the knob's centre travels, in `view`'s coordinates; nothing
    // while the maximum is 0 or less.
    struct Axis {
        double x = 0;
        double width = 0;
    };
    std::optional<Axis> axis(const QWidget *view) const;

    static constexpr int knobDiameter = 16;

    QSize sizeHint() const override { return {200, 22}; }

signals:
    // The user moved the knob (mouse or keys); sent for every change.
    void valueEdited();

protected:
    void paintEvent(QPaintEvent *) override;
    void mousePressEvent(QMouseEvent *event) override;
    void mouseMoveEvent(QMouseEvent *event) override;
    void mouseReleaseEvent(QMouseEvent *event) override;
    void keyPressEvent(QKeyEvent *event) override;

    // Value under a horizontal position of the widget.
    double valueAt(double x) const;
    void edit(double value);

private:
    // Where the knob's centre is drawn for a value.
    double knobX(double value) const;

    double m_value = 0;
    double m_maximum = 1;
    double m_drawnKnob = -1e9;
    QColor m_filled;
    bool m_tracking = false;
};

// The overlay opacity slider, 0 to 100. A mouse press opens a gesture that
// every change of that press carries, so one drag records one undo step;
// changes by keys carry none.
class RecordingOpacitySlider : public RecordingRealSlider
{
    Q_OBJECT
public:
    explicit RecordingOpacitySlider(QWidget *parent = nullptr);
    RecordingEditGesturePtr editGesture;

protected:
    void mousePressEvent(QMouseEvent *event) override;
    void mouseReleaseEvent(QMouseEvent *event) override;
};

// The strip under the playback slider: the selected range, the start and end
// flags, and a red dot at each cut (edited times, slider units).
class RecordingRangeMarkers : public QWidget
{
    Q_OBJECT
public:
    explicit RecordingRangeMarkers(RecordingRealSlider *slider, QWidget *parent = nullptr);

    std::optional<double> start;
    std::optional<double> end;
    QList<double> cuts;

    QSize sizeHint() const override { return {200, 24}; }

protected:
    void paintEvent(QPaintEvent *) override;

private:
    QPointer<RecordingRealSlider> m_slider;
};

// The bar of one mask or overlay under the timeline: its span in edited time
// with a handle at each end, the playhead, and its selection. A press on the
// bar selects the edit; a press within 11 points of an end drags that end.
class RecordingPlacementTrack : public QWidget
{
    Q_OBJECT
public:
    using Boundary = EditorTime::Boundary;

    RecordingPlacementTrack(RecordingRealSlider *slider, QColor color, QWidget *parent = nullptr);

    const QColor color;
    std::optional<RecordingEditRange> range; // slider units; nothing draws nothing
    double playhead() const { return m_playhead; }
    // Redraws only the strips the playhead leaves and reaches, and only when
    // it moves by a visible amount (playback moves it 30 times a second).
    void setPlayhead(double playhead);
    bool isSelected = false;
    bool isEditable = true;

    std::function<void()> didSelect;
    std::function<void(Boundary, double time, bool finished, const RecordingEditGesturePtr &)> didDrag;

    static constexpr double slack = 11;

    QSize sizeHint() const override { return {200, 28}; }

protected:
    void paintEvent(QPaintEvent *) override;
    void mousePressEvent(QMouseEvent *event) override;
    void mouseMoveEvent(QMouseEvent *event) override;
    void mouseReleaseEvent(QMouseEvent *event) override;

private:
    struct Drag {
        Boundary boundary;
        double offset;
        RecordingEditGesturePtr gesture;
    };
    // Turns the pointer's position into a time for the dragged end; the grab
    // offset keeps the end from jumping to the pointer.
    void send(double x, bool finished);

    QPointer<RecordingRealSlider> m_slider;
    std::optional<Drag> m_drag;
    bool m_moved = false;
    double m_playhead = 0;
    double m_drawnPlayhead = -1e9;
};

// The plain-text field of the text question. Cut, copy, paste, select all,
// undo and redo (Shift) on Ctrl are handled here, whatever else binds them;
// every other key goes the usual way.
class RecordingCaptionTextView : public QPlainTextEdit
{
    Q_OBJECT
public:
    explicit RecordingCaptionTextView(QWidget *parent = nullptr);

    // Whether the view handled a key as one of its editing commands.
    bool handleEditingKey(QKeyEvent *event);

protected:
    void keyPressEvent(QKeyEvent *event) override;
    bool event(QEvent *event) override;
};

} // namespace veltrim

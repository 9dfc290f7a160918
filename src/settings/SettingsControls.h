#pragma once

#include <QAbstractButton>
#include <QColor>
#include <QFocusEvent>
#include <QPixmap>
#include <QSlider>
#include <QStringList>
#include <QVector>
#include <QWidget>

namespace veltrim {

// Whether a focus change came from the keyboard: only then do the controls
// draw their focus ring (a click or the window's first focus shows none).
bool keyboardFocusReason(Qt::FocusReason reason);

// A control that draws a focus ring while it has focus that came from the
// keyboard (see keyboardFocusReason); it repaints when that changes.
template <class Base>
class KeyboardFocusRing : public Base
{
public:
    using Base::Base;

protected:
    bool showsFocusRing() const { return showsFocus_; }
    void focusInEvent(QFocusEvent *event) override
    {
        showsFocus_ = keyboardFocusReason(event->reason());
        Base::focusInEvent(event);
        this->update();
    }
    void focusOutEvent(QFocusEvent *event) override
    {
        showsFocus_ = false;
        Base::focusOutEvent(event);
        this->update();
    }

private:
    bool showsFocus_ = false;
};

// An on/off switch. `clicked(bool)` reports a change made by the user;
// setChecked() changes the state silently.
class SwitchControl : public KeyboardFocusRing<QAbstractButton>
{
    Q_OBJECT
public:
    explicit SwitchControl(QWidget *parent = nullptr);
    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent *event) override;
    bool hitButton(const QPoint &pos) const override;

private:
};

// A row of segments of which at most one is selected (-1: none). The
// selected segment is filled with its own colour. `activated` reports a
// choice made by the user; setSelectedSegment() changes it silently.
class SegmentedControl : public KeyboardFocusRing<QWidget>
{
    Q_OBJECT
public:
    explicit SegmentedControl(const QStringList &labels, QWidget *parent = nullptr);

    int count() const { return int(segments_.size()); }
    QString label(int index) const;
    int selectedSegment() const { return selected_; }
    void setSelectedSegment(int index);
    void setSegmentImage(int index, const QPixmap &image);
    QPixmap segmentImage(int index) const;
    void setSegmentToolTip(int index, const QString &tip);
    QString segmentToolTip(int index) const;
    void setSelectedSegmentColor(const QColor &color);
    QColor selectedSegmentColor() const { return selectedColor_; }
    // The rectangle of a segment in the control's coordinates.
    QRect segmentRect(int index) const;

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override { return sizeHint(); }

signals:
    void activated(int index);

protected:
    void paintEvent(QPaintEvent *event) override;
    void mousePressEvent(QMouseEvent *event) override;
    void keyPressEvent(QKeyEvent *event) override;
    bool event(QEvent *event) override;
    void changeEvent(QEvent *event) override;

private:
    struct Segment {
        QString label;
        QPixmap image;
        QString toolTip;
    };
    int segmentWidth(int index) const;
    int segmentAt(const QPoint &pos) const;
    void choose(int index);

    QVector<Segment> segments_;
    int selected_ = -1;
    QColor selectedColor_;
};

// A horizontal slider over a real range. The value is kept as given (a
// stored 110.7 stays 110.7 until the user moves the knob); the knob's
// position is the nearest of its fine steps.
class RealSlider : public QSlider
{
    Q_OBJECT
public:
    RealSlider(double minimum, double maximum, QWidget *parent = nullptr);

    double minimumValue() const { return minimum_; }
    double maximumValue() const { return maximum_; }
    double doubleValue() const { return value_; }
    // Clamps into the range; emits nothing.
    void setDoubleValue(double value);

signals:
    // The user moved the knob (mouse or keyboard).
    void valueEdited(double value);

private:
    static constexpr int steps = 2000;
    double minimum_;
    double maximum_;
    double value_;
    bool silent_ = false;
};

// A selectable tile (vertical) or sidebar row (horizontal) with a symbol and
// a title. A press acts at once on mouse-down while enabled; a disabled one
// is drawn faded and ignores every press, including an accessibility press.
class ChoiceControl : public KeyboardFocusRing<QWidget>
{
    Q_OBJECT
public:
    ChoiceControl(const QString &title, const QString &symbol, bool vertical, int index, QWidget *parent = nullptr);

    QString title() const { return title_; }
    QString symbol() const { return symbol_; }
    bool isVertical() const { return vertical_; }
    int tag() const { return tag_; }
    bool chosen() const { return chosen_; }
    void setChosen(bool chosen);
    // "Selected" (looked up) while chosen, else empty.
    QString accessibilityValue() const;
    // Sends the action when enabled; answers whether it was sent.
    bool accessibilityPerformPress();
    // The colours of the current look, for tests and drawing.
    QColor fillColor() const;
    QColor borderColor() const; // invalid: no border
    double borderWidth() const;
    QColor iconTint() const;
    QColor titleColor() const;
    double drawnOpacity() const { return isEnabled() ? 1.0 : 0.45; }
    // The icon as drawn (null when the symbol set lacks it).
    QPixmap icon() const { return icon_; }

    QSize sizeHint() const override;

signals:
    void triggered();

protected:
    void paintEvent(QPaintEvent *event) override;
    void mousePressEvent(QMouseEvent *event) override;
    void keyPressEvent(QKeyEvent *event) override;
    void changeEvent(QEvent *event) override;

private:
    void refresh();

    QString title_;
    QString symbol_;
    bool vertical_;
    int tag_;
    bool chosen_ = false;
    QPixmap icon_;
};

// The round colour button of the Clicks card.
class SwatchButton : public KeyboardFocusRing<QAbstractButton>
{
    Q_OBJECT
public:
    SwatchButton(const QColor &color, const QString &name, int index, QWidget *parent = nullptr);

    QColor swatch() const { return swatch_; }
    QString name() const { return name_; }
    int tag() const { return tag_; }
    bool chosen() const { return chosen_; }
    void setChosen(bool chosen);
    QString accessibilityValue() const;

    QSize sizeHint() const override { return {36, 36}; }

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    QColor swatch_;
    QString name_;
    int tag_;
    bool chosen_ = false;
};

} // namespace veltrim

#pragma once

#include <QAbstractButton>
#include <QColor>
#include <QComboBox>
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
    bool showsFocusRing() const { return m_showsFocus; }
    void focusInEvent(QFocusEvent *event) override
    {
        m_showsFocus = keyboardFocusReason(event->reason());
        Base::focusInEvent(event);
        this->update();
    }
    void focusOutEvent(QFocusEvent *event) override
    {
        m_showsFocus = false;
        Base::focusOutEvent(event);
        this->update();
    }

private:
    bool m_showsFocus = false;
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

    int count() const { return int(m_segments.size()); }
    QString label(int index) const;
    int selectedSegment() const { return m_selected; }
    void setSelectedSegment(int index);
    void setSegmentImage(int index, const QPixmap &image);
    QPixmap segmentImage(int index) const;
    void setSegmentToolTip(int index, const QString &tip);
    QString segmentToolTip(int index) const;
    void setSelectedSegmentColor(const QColor &color);
    QColor selectedSegmentColor() const { return m_selectedColor; }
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

    QVector<Segment> m_segments;
    int m_selected = -1;
    QColor m_selectedColor;
};

// A horizontal slider over a real range. The value is kept as given (a
// stored 110.7 stays 110.7 until the user moves the knob); the knob's
// position is the nearest of its fine steps.
class RealSlider : public QSlider
{
    Q_OBJECT
public:
    RealSlider(double minimum, double maximum, QWidget *parent = nullptr);

    double minimumValue() const { return m_minimum; }
    double maximumValue() const { return m_maximum; }
    double doubleValue() const { return m_value; }
    // Clamps into the range; emits nothing.
    void setDoubleValue(double value);

signals:
    // The user moved the knob (mouse or keyboard).
    void valueEdited(double value);

protected:
    // The wheel moves the knob only while the slider has focus; otherwise
    // it goes on to the page, which scrolls (a slider passing under the
    // pointer must not take the remaining steps of a scroll).
    void wheelEvent(QWheelEvent *event) override;

private:
    static constexpr int steps = 2000;
    double m_minimum;
    double m_maximum;
    double m_value;
    bool m_silent = false;
};

// A pop-up button: its choice changes only in its opened list, since every
// change may be costly (the language choice rebuilds the window). While the
// list is closed, the wheel goes on to what lies below and the arrow keys
// open the list instead of stepping through the items. The list takes the
// button's palette, so it matches the window it opens from.
class PopUpButton : public QComboBox
{
    Q_OBJECT
public:
    using QComboBox::QComboBox;

    void showPopup() override;

protected:
    void wheelEvent(QWheelEvent *event) override;
    void keyPressEvent(QKeyEvent *event) override;
};

// A selectable tile (vertical) or sidebar row (horizontal) with a symbol and
// a title. A press acts at once on mouse-down while enabled; a disabled one
// is drawn faded and ignores every press, including an accessibility press.
class ChoiceControl : public KeyboardFocusRing<QWidget>
{
    Q_OBJECT
public:
    ChoiceControl(const QString &title, const QString &symbol, bool vertical, int index, QWidget *parent = nullptr);

    QString title() const { return m_title; }
    QString symbol() const { return m_symbol; }
    bool isVertical() const { return m_vertical; }
    int tag() const { return m_tag; }
    bool chosen() const { return m_chosen; }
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
    QPixmap icon() const { return m_icon; }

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

    QString m_title;
    QString m_symbol;
    bool m_vertical;
    int m_tag;
    bool m_chosen = false;
    QPixmap m_icon;
};

// The round colour button of the Clicks card.
class SwatchButton : public KeyboardFocusRing<QAbstractButton>
{
    Q_OBJECT
public:
    SwatchButton(const QColor &color, const QString &name, int index, QWidget *parent = nullptr);

    QColor swatch() const { return m_swatch; }
    QString name() const { return m_name; }
    int tag() const { return m_tag; }
    bool chosen() const { return m_chosen; }
    void setChosen(bool chosen);
    QString accessibilityValue() const;

    QSize sizeHint() const override { return {36, 36}; }

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    QColor m_swatch;
    QString m_name;
    int m_tag;
    bool m_chosen = false;
};

} // namespace veltrim

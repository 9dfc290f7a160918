#pragma once

#include "settings/SettingsControls.h"

#include <QColor>
#include <QFont>
#include <QFontMetricsF>
#include <QLabel>
#include <QList>
#include <QPushButton>
#include <QString>
#include <QStringList>
#include <QWidget>

#include <optional>

namespace veltrim {

// A plain container with an optional rounded fill and one-point border: the
// body of every settings card and of the editor's panels.
class FlippedView : public QWidget
{
    Q_OBJECT
public:
    explicit FlippedView(QWidget *parent = nullptr);

    QColor fill() const { return m_fill; }
    double radius() const { return m_radius; }
    QColor border() const { return m_border; } // invalid: no border

    void setFill(const QColor &fill, double radius, const QColor &border = {});

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    QColor m_fill = Qt::transparent;
    double m_radius = 0;
    QColor m_border;
};

// Gives any view a fill, corner radius and (when given) a one-point border,
// drawn below its own content, and returns that view. A FlippedView keeps
// them as its own; another view gets them from a small painter attached to
// it.
void fillView(QWidget *view, const QColor &fill, double radius, const std::optional<QColor> &border = std::nullopt);
template <class View>
View *filled(View *view, const QColor &fill, double radius, const std::optional<QColor> &border = std::nullopt)
{
    fillView(view, fill, radius, border);
    return view;
}

// A system font of the given size in points and weight.
QFont systemFont(double pointSize, QFont::Weight weight = QFont::Normal);

// A font of that size and weight whose digits all have one width, for
// numbers that change in place (value labels).
QFont monospacedDigitFont(double pointSize, QFont::Weight weight = QFont::Normal);

// A label in that font and colour; a wrapping one breaks its lines to the
// width it gets.
QLabel *makeLabel(const QString &text, double pointSize, QFont::Weight weight, const QColor &color,
                  bool wrapping = false);

// A status line in that font and colour: it wraps like a wrapping label
// (at spaces, between ideographs), but never right after a hyphen, so that
// a file name keeps to one line, and a word wider than the line is elided
// in the middle. text() stays whole.
QLabel *makeStatusLine(const QString &text, double pointSize, const QColor &color);
// The lines such a status line shows of `text` at `width`.
QStringList statusLines(const QString &text, const QFontMetricsF &metrics, qreal width);

// A rounded card: an optional header (symbol, title, accessory at the
// trailing end; only when a title is given) over the rows, each as wide as
// the card.
FlippedView *card(const std::optional<QString> &title, const std::optional<QString> &symbol, QWidget *accessory,
                  const QList<QWidget *> &rows);

// A labelled row: the title (150 wide), the control (fixed to the control
// width when given, else taking the free width) and the value label.
QWidget *settingRow(const QString &title, QWidget *control, QLabel *value = nullptr,
                    std::optional<double> controlWidth = std::nullopt);

// The title and subtitle at the top of a page.
QWidget *pageHeader(const QString &title, const QString &subtitle);

// A switch at the leading edge of a row.
QWidget *switchCell(SwitchControl *control);

// A large segmented control with the cyan selected segment and no segment
// selected.
SegmentedControl *choiceSegment(const QStringList &labels, const QString &accessibility);

// A push button of the dark look.
QPushButton *pushButton(const QString &title = QString());

// A row of widgets followed by a flexible spacer, centred vertically.
QWidget *leadingRow(const QList<QWidget *> &widgets, int spacing);

// A column of widgets, each as wide as the column.
QWidget *column(const QList<QWidget *> &widgets, int spacing);

} // namespace veltrim

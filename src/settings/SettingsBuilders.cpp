/*
 * Provides the pieces the settings pages are built from: rounded fills for views, fonts sized in
 * pixels, labels that ask for exactly the height their wrapped text needs, a status line that
 * breaks where Qt allows but never right after a hyphen, and factories for cards, rows, headers,
 * segments, buttons and simple rows and columns. A FlippedView paints its own fill. Any other
 * widget gets a named FillPainter child, which paints the fill from an event filter before the
 * widget's own paint. Labels made here are plain text and carry the requested colour in both the
 * WindowText and Text roles.
 */
#include "settings/SettingsBuilders.h"

#include "settings/Neon.h"
#include "settings/SymbolImage.h"

#include <QFontDatabase>
#include <QFontMetricsF>
#include <QHBoxLayout>
#include <QPainter>
#include <QResizeEvent>
#include <QTextBoundaryFinder>
#include <QVBoxLayout>

#include <cmath>

namespace veltrim {

FlippedView::FlippedView(QWidget *parent)
    : QWidget(parent)
{}

void FlippedView::setFill(const QColor &fill, double radius, const QColor &border)
{
    m_fill = fill;
    m_radius = radius;
    m_border = border;
    // The view repaints with the new fill.
    update();
}

namespace {
void paintFill(QWidget *view, const QColor &fill, double radius, const QColor &border)
{
    // A fully transparent fill with no valid border leaves nothing to paint; an invalid QColor
    // border means no border.
    if (fill.alpha() == 0 && !border.isValid())
        return;
    QPainter p(view);
    p.setRenderHint(QPainter::Antialiasing);
    p.setBrush(fill);
    if (border.isValid()) {
        p.setPen(QPen(border, 1));
        // A 1 px pen on a rectangle inset by half a pixel keeps the stroke on whole pixels inside
        // the widget.
        p.drawRoundedRect(QRectF(view->rect()).adjusted(0.5, 0.5, -0.5, -0.5), radius, radius);
    } else {
        p.setPen(Qt::NoPen);
        p.drawRoundedRect(QRectF(view->rect()), radius, radius);
    }
}

// Paints the fill of a view that is no FlippedView, just before the view
// paints itself.
class FillPainter : public QObject
{
public:
    // The painter is parented to the view, so it is deleted with it. The object name lets fillView
    // find and reuse it instead of stacking another filter.
    explicit FillPainter(QWidget *view)
        : QObject(view)
    {
        setObjectName(name());
        view->installEventFilter(this);
    }
    static QString name() { return QStringLiteral("veltrimFillPainter"); }
    QColor fill;
    double radius = 0;
    QColor border;

protected:
    bool eventFilter(QObject *watched, QEvent *event) override
    {
        if (event->type() == QEvent::Paint)
            paintFill(static_cast<QWidget *>(watched), fill, radius, border);
        // Returning false lets the paint event continue to the view, which then draws its own
        // content over the fill.
        return false;
    }
};
} // namespace

void FlippedView::paintEvent(QPaintEvent *)
{
    paintFill(this, m_fill, m_radius, m_border);
}

void fillView(QWidget *view, const QColor &fill, double radius, const std::optional<QColor> &border)
{
    if (!view)
        return;
    // A FlippedView keeps the fill itself and needs no filter.
    if (auto *flipped = qobject_cast<FlippedView *>(view)) {
        flipped->setFill(fill, radius, border.value_or(QColor()));
        return;
    }
    // The painter is looked up among direct children by name, so repeated calls update one
    // painter. Any direct child with this name is treated as a FillPainter.
    auto *painter =
        static_cast<FillPainter *>(view->findChild<QObject *>(FillPainter::name(), Qt::FindDirectChildrenOnly));
    if (!painter)
        painter = new FillPainter(view);
    painter->fill = fill;
    painter->radius = radius;
    painter->border = border.value_or(QColor());
    view->update();
}

QFont systemFont(double pointSize, QFont::Weight weight)
{
    // Sizes are design points, one point to one device-independent pixel.
    QFont f;
    // Adding 0.5 before truncating rounds to the nearest pixel: 13.5 gives 14 and 11 stays 11.
    f.setPixelSize(int(pointSize + 0.5));
    f.setWeight(weight);
    return f;
}

namespace {
bool digitsShareOneWidth(const QFont &font)
{
    const QFontMetricsF metrics(font);
    const qreal zero = metrics.horizontalAdvance(u'0');
    // The advance of each digit from 1 to 9 must match the advance of 0 within 0.01 px.
    for (char16_t digit = u'1'; digit <= u'9'; ++digit) {
        if (std::abs(metrics.horizontalAdvance(QChar(digit)) - zero) > 0.01)
            return false;
    }
    return true;
}
} // namespace

QFont monospacedDigitFont(double pointSize, QFont::Weight weight)
{
    // Most interface fonts draw their digits at one width; where the
    // system's does not, the system's fixed-width font keeps a changing
    // number from jumping. (A style hint alone does not choose another
    // family once the font has one.)
    QFont f = systemFont(pointSize, weight);
    if (digitsShareOneWidth(f))
        return f;
    QFont fixed = QFontDatabase::systemFont(QFontDatabase::FixedFont);
    // The fixed-width font takes the same pixel size and weight as the interface font.
    fixed.setPixelSize(f.pixelSize());
    fixed.setWeight(weight);
    return fixed;
}

namespace {
// A label that breaks its lines to the width it gets and asks exactly for
// the height those lines need (a plain wrapping label guesses its height
// from a made-up width, which clips or pads it in nested layouts).
class WrappingLabel : public QLabel
{
public:
    using QLabel::QLabel;

    QSize sizeHint() const override
    {
        QSize size = QLabel::sizeHint();
        // Before the label has a width, QLabel's own hint is used; after that, the height is the
        // one the text needs at the real width.
        if (width() > 0)
            size.setHeight(heightForWidth(width()));
        return size;
    }
    QSize minimumSizeHint() const override
    {
        QSize size = QLabel::minimumSizeHint();
        if (width() > 0)
            size.setHeight(heightForWidth(width()));
        return size;
    }

protected:
    void resizeEvent(QResizeEvent *event) override
    {
        QLabel::resizeEvent(event);
        // Only a width change asks the layout again, because the height depends on the width
        // alone.
        if (event->size().width() != event->oldSize().width())
            updateGeometry();
    }
};
} // namespace

// Splits text into lines for a given width. For example, in "demo-clip final.mp4" Qt offers breaks
// after "demo-", after "clip " and at the end. The first is skipped because it follows a hyphen,
// which leaves the pieces "demo-clip " and "final.mp4".
QStringList statusLines(const QString &text, const QFontMetricsF &metrics, qreal width)
{
    // The places a line may end, as Qt finds them, less those right after
    // a hyphen: the pieces between them are never broken.
    QList<QString> pieces;
    QTextBoundaryFinder breaks(QTextBoundaryFinder::Line, text);
    qsizetype start = 0;
    while (breaks.toNextBoundary() > 0) {
        const qsizetype at = breaks.position();
        // A boundary at the very end of the text is never skipped, so the last piece always closes
        // even when the text ends in a hyphen.
        if (at < text.size() && text.at(at - 1) == u'-')
            continue;
        pieces << text.mid(start, at - start);
        start = at;
    }
    // Greedy lines; a piece counts without the spaces it ends with, which
    // may hang over the end of a line.
    QStringList lines;
    QString line;
    for (const QString &piece : std::as_const(pieces)) {
        const QString candidate = line + piece;
        // The first piece on a line is always taken, even if it is too wide; later pieces join
        // only if the trimmed result fits.
        if (line.isEmpty() || metrics.horizontalAdvance(candidate.trimmed()) <= width) {
            line = candidate;
            continue;
        }
        lines << line;
        line = piece;
    }
    // Empty text still yields one empty line, so heightForWidth reserves one line's height.
    if (!line.isEmpty() || lines.isEmpty())
        lines << line;
    for (QString &l : lines) {
        l = l.trimmed();
        if (metrics.horizontalAdvance(l) > width)
            l = metrics.elidedText(l, Qt::ElideMiddle, width);
    }
    return lines;
}

namespace {
// Draws the lines of statusLines(): Qt's own wrapping breaks file names
// after their hyphens and cuts what still does not fit.
class StatusLine : public QLabel
{
public:
    using QLabel::QLabel;

    bool hasHeightForWidth() const override { return true; }
    int heightForWidth(int width) const override
    {
        const QMargins margins = contentsMargins();
        const qsizetype count =
            statusLines(text(), QFontMetricsF(font()), width - margins.left() - margins.right()).size();
        // The height is the line count times the line spacing, rounded up, plus the vertical
        // margins. For example, 2 lines at 15.6 px give 32.
        return int(std::ceil(count * QFontMetricsF(font()).lineSpacing())) + margins.top() + margins.bottom();
    }
    QSize sizeHint() const override
    {
        // The preferred width is the whole text on one line plus the horizontal margins.
        const int width = int(std::ceil(QFontMetricsF(font()).horizontalAdvance(text()))) + contentsMargins().left() +
                          contentsMargins().right();
        return {width, heightForWidth(this->width() > 0 ? this->width() : width)};
    }
    // The minimum width is 40 px; the minimum height is the text's height at the current width, or
    // at 40 px before the label has one.
    QSize minimumSizeHint() const override { return {40, heightForWidth(width() > 0 ? width() : 40)}; }

protected:
    void paintEvent(QPaintEvent *) override
    {
        QPainter painter(this);
        painter.setFont(font());
        // The pen colour comes from the foreground role, in the disabled group when the label is
        // disabled.
        painter.setPen(palette().color(isEnabled() ? QPalette::Active : QPalette::Disabled, foregroundRole()));
        const QRectF area = contentsRect();
        const QFontMetricsF metrics(font());
        const QStringList lines = statusLines(text(), metrics, area.width());
        // Placed in the label as its alignment says, like a label's text.
        const qreal height = lines.size() * metrics.lineSpacing();
        qreal y = area.top();
        // Only the vertical alignment is honoured; lines always start at the left of the contents.
        if (alignment() & Qt::AlignVCenter)
            y += (area.height() - height) / 2;
        else if (alignment() & Qt::AlignBottom)
            y += area.height() - height;
        for (const QString &line : lines) {
            // Each line is drawn on its baseline, one ascent below its top.
            painter.drawText(QPointF(area.left(), y + metrics.ascent()), line);
            y += metrics.lineSpacing();
        }
    }
    void resizeEvent(QResizeEvent *event) override
    {
        QLabel::resizeEvent(event);
        if (event->size().width() != event->oldSize().width())
            updateGeometry();
    }
};

QLabel *styled(QLabel *label, double pointSize, QFont::Weight weight, const QColor &color)
{
    label->setFont(systemFont(pointSize, weight));
    QPalette p = label->palette();
    p.setColor(QPalette::WindowText, color);
    p.setColor(QPalette::Text, color);
    label->setPalette(p);
    // Plain text keeps text that looks like markup from being rendered as rich text.
    label->setTextFormat(Qt::PlainText);
    return label;
}
} // namespace

QLabel *makeLabel(const QString &text, double pointSize, QFont::Weight weight, const QColor &color, bool wrapping)
{
    QLabel *label = styled(wrapping ? new WrappingLabel(text) : new QLabel(text), pointSize, weight, color);
    label->setWordWrap(wrapping);
    if (wrapping) {
        // A fixed vertical policy makes the layout give exactly the height the label's size hint
        // asks for.
        label->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
        label->setMinimumWidth(40);
    }
    return label;
}

QLabel *makeStatusLine(const QString &text, double pointSize, const QColor &color)
{
    QLabel *label = styled(new StatusLine(text), pointSize, QFont::Normal, color);
    label->setWordWrap(true);
    label->setMinimumWidth(40);
    return label;
}

FlippedView *card(const std::optional<QString> &title, const std::optional<QString> &symbol, QWidget *accessory,
                  const QList<QWidget *> &rows)
{
    auto *body = filled(new FlippedView, Neon::card(), 16, Neon::cardBorder());
    body->setObjectName(QStringLiteral("card"));
    auto *col = new QVBoxLayout(body);
    col->setContentsMargins(18, 16, 18, 16);
    col->setSpacing(14);
    if (title) {
        auto *header = new QWidget;
        header->setObjectName(QStringLiteral("cardHeader"));
        auto *h = new QHBoxLayout(header);
        h->setContentsMargins(0, 0, 0, 0);
        h->setSpacing(8);
        // The icon is added only when a symbol is named and that symbol exists.
        if (symbol && hasSymbol(*symbol)) {
            auto *icon = new QLabel;
            icon->setObjectName(QStringLiteral("cardSymbol"));
            icon->setPixmap(symbolImage(*symbol, 17, Neon::cyan()));
            h->addWidget(icon, 0, Qt::AlignVCenter);
        }
        QLabel *titleLabel = makeLabel(*title, 15, QFont::Bold, Neon::text());
        titleLabel->setObjectName(QStringLiteral("cardTitle"));
        h->addWidget(titleLabel, 0, Qt::AlignVCenter);
        // The stretch pushes the accessory to the header's right edge.
        h->addStretch(1);
        if (accessory)
            h->addWidget(accessory, 0, Qt::AlignVCenter);
        col->addWidget(header);
    }
    for (QWidget *row : rows)
        col->addWidget(row);
    return body;
}

QWidget *settingRow(const QString &title, QWidget *control, QLabel *value, std::optional<double> controlWidth)
{
    auto *row = new QWidget;
    auto *h = new QHBoxLayout(row);
    h->setContentsMargins(0, 0, 0, 0);
    h->setSpacing(12);
    QLabel *label = makeLabel(title, 13, QFont::Medium, Neon::text(), true);
    // A fixed 150 px title that wraps keeps the controls lined up across rows.
    label->setFixedWidth(150);
    h->addWidget(label, 0, Qt::AlignVCenter);
    // With a width given, the control is fixed and a stretch fills the rest; otherwise the control
    // takes all the remaining width.
    if (controlWidth) {
        control->setFixedWidth(int(*controlWidth));
        h->addWidget(control, 0, Qt::AlignVCenter);
        h->addStretch(1);
    } else {
        h->addWidget(control, 1, Qt::AlignVCenter);
    }
    if (value) {
        value->setFont(monospacedDigitFont(13, QFont::DemiBold));
        QPalette p = value->palette();
        p.setColor(QPalette::WindowText, Neon::cyan());
        value->setPalette(p);
        value->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
        // A 64 px right-aligned value in digits of one width keeps a changing number from shifting
        // the row.
        value->setFixedWidth(64);
        h->addWidget(value, 0, Qt::AlignVCenter);
    }
    return row;
}

QWidget *pageHeader(const QString &title, const QString &subtitle)
{
    auto *header = new QWidget;
    auto *v = new QVBoxLayout(header);
    v->setContentsMargins(0, 0, 0, 0);
    v->setSpacing(6);
    QLabel *t = makeLabel(title, 28, QFont::ExtraBold, Neon::text());
    t->setObjectName(QStringLiteral("pageTitle"));
    v->addWidget(t);
    QLabel *s = makeLabel(subtitle, 13, QFont::Normal, Neon::muted(), true);
    s->setObjectName(QStringLiteral("pageSubtitle"));
    v->addWidget(s);
    return header;
}

QWidget *switchCell(SwitchControl *control)
{
    return leadingRow({control}, 12);
}

SegmentedControl *choiceSegment(const QStringList &labels, const QString &accessibility)
{
    auto *segment = new SegmentedControl(labels);
    QColor selected = Neon::cyan();
    selected.setAlphaF(0.85f);
    segment->setSelectedSegmentColor(selected);
    segment->setAccessibleName(accessibility);
    // The segment starts with no selection.
    segment->setSelectedSegment(-1);
    return segment;
}

QPushButton *pushButton(const QString &title)
{
    auto *button = new QPushButton(title);
    // The colours are rgba values with alpha on a 0 to 255 scale, such as 26 for a faint white
    // background.
    button->setStyleSheet(QStringLiteral(
        "QPushButton { background: rgba(255,255,255,26); color: rgba(255,255,255,240);"
        " border: 1px solid rgba(255,255,255,36); border-radius: 7px; padding: 5px 12px; font-size: 13px; }"
        "QPushButton:hover { background: rgba(255,255,255,36); }"
        "QPushButton:pressed { background: rgba(255,255,255,16); }"
        "QPushButton:disabled { color: rgba(255,255,255,90); border-color: rgba(255,255,255,20); }"));
    return button;
}

QWidget *leadingRow(const QList<QWidget *> &widgets, int spacing)
{
    auto *row = new QWidget;
    auto *h = new QHBoxLayout(row);
    h->setContentsMargins(0, 0, 0, 0);
    h->setSpacing(spacing);
    for (QWidget *w : widgets)
        h->addWidget(w, 0, Qt::AlignVCenter);
    // The trailing stretch keeps the widgets at the left of the row.
    h->addStretch(1);
    return row;
}

QWidget *column(const QList<QWidget *> &widgets, int spacing)
{
    auto *col = new QWidget;
    auto *v = new QVBoxLayout(col);
    v->setContentsMargins(0, 0, 0, 0);
    v->setSpacing(spacing);
    for (QWidget *w : widgets)
        v->addWidget(w);
    return col;
}

} // namespace veltrim

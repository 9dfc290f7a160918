/*
 * Custom-painted settings controls: a switch, a segmented control, a slider over a real range, a
 * pop-up button, choice tiles and colour swatches. They paint themselves in Neon colours and draw
 * a cyan ring only when showsFocusRing() allows it; the switch, segmented control and swatch also
 * dim to 0.45 opacity when disabled. The first ChoiceControl or SwatchButton installs an
 * accessibility factory that presents both kinds as buttons whose value reads "Selected" while
 * chosen, and whose press action goes through their own enabled checks. Segment sizes are
 * recomputed from font metrics and images on each call, so layout, hit testing, tool tips and
 * painting always agree.
 */
#include "settings/SettingsControls.h"

#include "common/AppLanguage.h"
#include "settings/Neon.h"
#include "settings/SymbolImage.h"

#include <QAccessible>
#include <QAccessibleWidget>
#include <QFontMetrics>
#include <QFocusEvent>
#include <QHelpEvent>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QAbstractItemView>
#include <QToolTip>
#include <QWheelEvent>

#include <algorithm>
#include <cmath>

namespace veltrim {

// ---------------------------------------------------------------- accessibility

namespace {

// Accessibility of the two selectable controls: a button whose value reads
// "Selected" while chosen and whose press goes through the control's own
// rules (a disabled control does nothing).
class SelectableAccessible : public QAccessibleWidget
{
public:
    // The Button role makes screen readers announce tiles and swatches as pressable buttons.
    explicit SelectableAccessible(QWidget *widget)
        : QAccessibleWidget(widget, QAccessible::Button)
    {}

    QString text(QAccessible::Text t) const override
    {
        // The name falls back to the tile's title when no accessible name is set; the value is
        // empty unless the tile is chosen.
        if (auto *choice = qobject_cast<ChoiceControl *>(widget())) {
            if (t == QAccessible::Name)
                return choice->accessibleName().isEmpty() ? choice->title() : choice->accessibleName();
            if (t == QAccessible::Value)
                return choice->accessibilityValue();
        }
        if (auto *swatch = qobject_cast<SwatchButton *>(widget())) {
            if (t == QAccessible::Name)
                return swatch->accessibleName();
            if (t == QAccessible::Value)
                return swatch->accessibilityValue();
        }
        // Other text kinds, and any other widget, use the base behaviour.
        return QAccessibleWidget::text(t);
    }

    QStringList actionNames() const override { return {pressAction()}; }
    void doAction(const QString &name) override
    {
        if (name != pressAction())
            return;
        // The tile checks its enabled state inside accessibilityPerformPress; the swatch is
        // checked here before click().
        if (auto *choice = qobject_cast<ChoiceControl *>(widget()))
            choice->accessibilityPerformPress();
        else if (auto *swatch = qobject_cast<SwatchButton *>(widget()); swatch && swatch->isEnabled())
            swatch->click();
    }
    QStringList keyBindingsForAction(const QString &) const override { return {}; }
};

// Qt passes the meta-object class name, which includes the namespace, so both names are spelled
// with "veltrim::". Returning null for any other class lets Qt fall back to its default
// interfaces.
QAccessibleInterface *selectableFactory(const QString &className, QObject *object)
{
    if (!object || !object->isWidgetType())
        return nullptr;
    if (className == QLatin1String("veltrim::ChoiceControl") || className == QLatin1String("veltrim::SwatchButton"))
        return new SelectableAccessible(static_cast<QWidget *>(object));
    return nullptr;
}

void installAccessibility()
{
    // A function-local static runs the lambda only once, so however many controls are built, the
    // factory is installed once.
    static const bool installed = [] {
        QAccessible::installFactory(selectableFactory);
        return true;
    }();
    (void)installed;
}

// Pixel sizes keep the text in proportion to the controls' fixed pixel geometry.
QFont uiFont(int pixelSize, QFont::Weight weight)
{
    QFont f;
    f.setPixelSize(pixelSize);
    f.setWeight(weight);
    return f;
}

} // namespace

// Only Tab, Backtab and shortcut focus count as keyboard focus; a mouse click or window activation
// does not.
bool keyboardFocusReason(Qt::FocusReason reason)
{
    return reason == Qt::TabFocusReason || reason == Qt::BacktabFocusReason || reason == Qt::ShortcutFocusReason;
}

// ---------------------------------------------------------------- SwitchControl

SwitchControl::SwitchControl(QWidget *parent)
    : KeyboardFocusRing(parent)
{
    setCheckable(true);
    setCursor(Qt::PointingHandCursor);
    // Tab-only focus means a click toggles the switch without moving keyboard focus to it.
    setFocusPolicy(Qt::TabFocus);
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
}

QSize SwitchControl::sizeHint() const
{
    return {38, 22};
}

bool SwitchControl::hitButton(const QPoint &pos) const
{
    return rect().contains(pos);
}

void SwitchControl::paintEvent(QPaintEvent *)
{
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    if (!isEnabled())
        p.setOpacity(0.45);
    // Traced for the 38×22 hint: the track is 36×20 at (1,1), radius 10, knob 16. Unchecked, the
    // knob's x is 3; checked, it is 37 − 2 − 16 = 19.
    const QRectF track = QRectF(rect()).adjusted(1, 1, -1, -1);
    const double radius = track.height() / 2;
    p.setPen(Qt::NoPen);
    p.setBrush(isChecked() ? Neon::cyan() : Neon::white(0.18));
    p.drawRoundedRect(track, radius, radius);
    const double knob = track.height() - 4;
    const double x = isChecked() ? track.right() - 2 - knob : track.left() + 2;
    // A translucent copy 0.6 lower is painted first, so it shows as a shadow under the white knob.
    p.setBrush(QColor(0, 0, 0, 60));
    p.drawEllipse(QRectF(x, track.top() + 2.6, knob, knob));
    p.setBrush(Qt::white);
    p.drawEllipse(QRectF(x, track.top() + 2, knob, knob));
    if (showsFocusRing()) {
        p.setBrush(Qt::NoBrush);
        p.setPen(QPen(Neon::cyan(), 1.5));
        // The ring follows the outer half-pixel with radius + 1, so it hugs the track from
        // outside.
        p.drawRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), radius + 1, radius + 1);
    }
}

// ---------------------------------------------------------------- SegmentedControl

namespace {
constexpr int segmentHeight = 32;
constexpr int segmentPadding = 12;
} // namespace

SegmentedControl::SegmentedControl(const QStringList &labels, QWidget *parent)
    : KeyboardFocusRing(parent)
    , m_selectedColor(Neon::cyan())
{
    for (const QString &label : labels)
        m_segments.push_back({label, {}, {}});
    setFocusPolicy(Qt::TabFocus);
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    setFont(uiFont(13, QFont::Medium));
    setCursor(Qt::PointingHandCursor);
}

QString SegmentedControl::label(int index) const
{
    // Any out-of-range index yields an empty string, as the other per-segment getters do.
    return index >= 0 && index < count() ? m_segments[index].label : QString();
}

void SegmentedControl::setSelectedSegment(int index)
{
    // Out-of-range values, such as -1, clear the selection. Unlike choose(), this emits no
    // activated signal.
    m_selected = index >= 0 && index < count() ? index : -1;
    update();
}

void SegmentedControl::setSegmentImage(int index, const QPixmap &image)
{
    if (index < 0 || index >= count())
        return;
    m_segments[index].image = image;
    // The image changes segmentWidth and therefore sizeHint, so the layout must be told.
    updateGeometry();
    update();
}

QPixmap SegmentedControl::segmentImage(int index) const
{
    return index >= 0 && index < count() ? m_segments[index].image : QPixmap();
}

void SegmentedControl::setSegmentToolTip(int index, const QString &tip)
{
    if (index >= 0 && index < count())
        m_segments[index].toolTip = tip;
}

QString SegmentedControl::segmentToolTip(int index) const
{
    return index >= 0 && index < count() ? m_segments[index].toolTip : QString();
}

void SegmentedControl::setSelectedSegmentColor(const QColor &color)
{
    m_selectedColor = color;
    update();
}

int SegmentedControl::segmentWidth(int index) const
{
    // Unchecked index: callers pass only values in [0, count()).
    const Segment &s = m_segments[index];
    // Example: a 50 px label with a 16-wide image gives 50 + 16 + 6 = 72, plus 24 padding = 96. A
    // bare 16 px image gives 40, which is raised to the 44 minimum.
    int w = QFontMetrics(font()).horizontalAdvance(s.label);
    if (!s.image.isNull()) {
        const QSizeF size = s.image.deviceIndependentSize();
        w += int(std::ceil(size.width())) + (s.label.isEmpty() ? 0 : 6);
    }
    return std::max(w + 2 * segmentPadding, 44);
}

QSize SegmentedControl::sizeHint() const
{
    // The starting 4 covers the 2-pixel inset on each side, matching x = 2 in segmentRect.
    int w = 4;
    for (int i = 0; i < count(); ++i)
        w += segmentWidth(i);
    return {w, segmentHeight};
}

QRect SegmentedControl::segmentRect(int index) const
{
    if (index < 0 || index >= count())
        return {};
    // Extra width, when the control is wider than it needs, is shared out.
    const int natural = sizeHint().width();
    // Example: a natural width of 200, an actual width of 231 and 3 segments give each segment 10
    // more. The integer remainder of 1 pixel stays unused at the right end.
    const int extra = std::max(0, width() - natural);
    int x = 2;
    for (int i = 0; i < count(); ++i) {
        const int w = segmentWidth(i) + extra / std::max(count(), 1);
        if (i == index)
            return QRect(x, 2, w, height() - 4);
        x += w;
    }
    return {};
}

int SegmentedControl::segmentAt(const QPoint &pos) const
{
    for (int i = 0; i < count(); ++i) {
        if (segmentRect(i).contains(pos))
            return i;
    }
    return -1;
}

void SegmentedControl::choose(int index)
{
    // Choosing the already selected index still emits activated.
    if (index < 0 || index >= count() || !isEnabled())
        return;
    m_selected = index;
    update();
    emit activated(index);
}

void SegmentedControl::mousePressEvent(QMouseEvent *event)
{
    if (event->button() == Qt::LeftButton)
        choose(segmentAt(event->position().toPoint()));
}

void SegmentedControl::keyPressEvent(QKeyEvent *event)
{
    // Left from no selection, or from the first segment, picks 0. Right from no selection picks 0,
    // and at the last segment it re-chooses the last one.
    if (event->key() == Qt::Key_Left)
        choose(m_selected <= 0 ? 0 : m_selected - 1);
    else if (event->key() == Qt::Key_Right)
        choose(m_selected < 0 ? 0 : std::min(m_selected + 1, count() - 1));
    else
        QWidget::keyPressEvent(event);
}

bool SegmentedControl::event(QEvent *event)
{
    // Tips are per segment. Passing segmentRect lets Qt hide the tip once the pointer leaves that
    // segment. Returning true keeps the widget's own tool tip from ever showing.
    if (event->type() == QEvent::ToolTip) {
        auto *help = static_cast<QHelpEvent *>(event);
        const int index = segmentAt(help->pos());
        const QString tip = index >= 0 ? m_segments[index].toolTip : QString();
        if (tip.isEmpty())
            QToolTip::hideText();
        else
            QToolTip::showText(help->globalPos(), tip, this, segmentRect(index));
        return true;
    }
    return QWidget::event(event);
}

void SegmentedControl::changeEvent(QEvent *event)
{
    // Painting reads both the enabled state and the font, so either change needs a repaint.
    if (event->type() == QEvent::EnabledChange || event->type() == QEvent::FontChange)
        update();
    QWidget::changeEvent(event);
}

void SegmentedControl::paintEvent(QPaintEvent *)
{
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    if (!isEnabled())
        p.setOpacity(0.45);
    // The half-pixel inset puts the 1-pixel frame pen on whole pixels.
    const QRectF frame = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
    p.setPen(QPen(Neon::white(0.12), 1));
    p.setBrush(Neon::white(0.07));
    p.drawRoundedRect(frame, 8, 8);

    const QColor selectedText(10, 14, 18);
    for (int i = 0; i < count(); ++i) {
        const QRect r = segmentRect(i);
        const bool selected = i == m_selected;
        if (selected) {
            p.setPen(Qt::NoPen);
            p.setBrush(m_selectedColor);
            p.drawRoundedRect(QRectF(r), 6, 6);
        } else if (i > 0 && i - 1 != m_selected) {
            p.setPen(QPen(Neon::white(0.1), 1));
            p.drawLine(QPointF(r.left() + 0.5, r.top() + 6), QPointF(r.left() + 0.5, r.bottom() - 6));
        }
        const Segment &s = m_segments[i];
        const QColor ink = selected ? selectedText : Neon::text();
        const QFontMetrics fm(font());
        const QSizeF imageSize = s.image.isNull() ? QSizeF() : s.image.deviceIndependentSize();
        // The 6-pixel gap is the same one segmentWidth adds, so the centred content fits the width
        // it was given.
        const double gap = (!s.image.isNull() && !s.label.isEmpty()) ? 6 : 0;
        const double contentWidth = imageSize.width() + gap + fm.horizontalAdvance(s.label);
        double x = r.left() + (r.width() - contentWidth) / 2;
        if (!s.image.isNull()) {
            QPixmap image = s.image;
            if (selected) {
                // The white drawings turn dark on the selected colour.
                QPixmap tinted(image.size());
                tinted.setDevicePixelRatio(image.devicePixelRatio());
                tinted.fill(Qt::transparent);
                QPainter t(&tinted);
                t.drawPixmap(0, 0, image);
                t.setCompositionMode(QPainter::CompositionMode_SourceIn);
                t.fillRect(QRectF(QPointF(0, 0), imageSize), ink);
                t.end();
                image = tinted;
            }
            p.drawPixmap(QPointF(x, r.top() + (r.height() - imageSize.height()) / 2), image);
            x += imageSize.width() + gap;
        }
        if (!s.label.isEmpty()) {
            p.setPen(ink);
            // Text starts where the centred content places it and is left-aligned from there to
            // the segment's right edge.
            p.drawText(QRectF(x, r.top(), r.right() - x + 1, r.height()), Qt::AlignLeft | Qt::AlignVCenter, s.label);
        }
    }
    if (showsFocusRing()) {
        p.setBrush(Qt::NoBrush);
        p.setPen(QPen(Neon::cyan(), 1.5));
        p.drawRoundedRect(frame, 8, 8);
    }
}

// ---------------------------------------------------------------- RealSlider

RealSlider::RealSlider(double minimum, double maximum, QWidget *parent)
    : QSlider(Qt::Horizontal, parent)
    , m_minimum(minimum)
    , m_maximum(std::max(maximum, minimum))
    , m_value(minimum)
{
    // The integer slider runs over 0..steps; one arrow step is 1% and one page step is 10% of the
    // real range.
    setRange(0, steps);
    setSingleStep(steps / 100);
    setPageStep(steps / 10);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    // Focus comes from a click or the keyboard, never from the wheel.
    setFocusPolicy(Qt::StrongFocus);
    QPalette p = palette();
    p.setColor(QPalette::Highlight, Neon::cyan());
    setPalette(p);
    // valueChanged fires for programmatic moves too; m_silent marks those from setDoubleValue, so
    // valueEdited reports only user edits.
    connect(this, &QSlider::valueChanged, this, [this](int position) {
        if (m_silent)
            return;
        // A span of zero, where maximum was clamped up to minimum, pins the value at minimum.
        const double span = m_maximum - m_minimum;
        m_value = span > 0 ? m_minimum + span * position / steps : m_minimum;
        emit valueEdited(m_value);
    });
}

void RealSlider::setDoubleValue(double value)
{
    m_value = std::clamp(value, m_minimum, m_maximum);
    const double span = m_maximum - m_minimum;
    // Example: for the range 0..2, the value 0.5 maps to a quarter of steps, rounded. Clamping
    // first keeps the position within [0, steps].
    const int position = span > 0 ? int(std::lround((m_value - m_minimum) / span * steps)) : 0;
    m_silent = true;
    setValue(position);
    m_silent = false;
}

void RealSlider::wheelEvent(QWheelEvent *event)
{
    // An ignored wheel event goes on to the parent, so scrolling a page over an unfocused slider
    // scrolls the page.
    if (!hasFocus()) {
        event->ignore();
        return;
    }
    QSlider::wheelEvent(event);
}

// ---------------------------------------------------------------- PopUpButton

void PopUpButton::showPopup()
{
    // The list is a window of its own that takes a menu's palette (the
    // program's, light), and its items are drawn like menu items over it.
    // It gets the button's palette with every role set, so the items are
    // drawn in the window's colours.
    QPalette own = palette();
    // With every resolve bit set, each role counts as explicitly set, so the popup window takes
    // none of its colours from its own palette.
    own.setResolveMask(~QPalette::ResolveMask(0));
    view()->window()->setPalette(own);
    view()->setPalette(own);
    QComboBox::showPopup();
}

void PopUpButton::wheelEvent(QWheelEvent *event)
{
    // The wheel never changes the choice; the event passes to the parent, which can scroll.
    event->ignore();
}

void PopUpButton::keyPressEvent(QKeyEvent *event)
{
    switch (event->key()) {
    case Qt::Key_Up:
    case Qt::Key_Down:
    case Qt::Key_PageUp:
    case Qt::Key_PageDown:
    case Qt::Key_Home:
    case Qt::Key_End:
        // Navigation keys open the list instead of stepping the current value in place.
        showPopup();
        event->accept();
        return;
    default:
        break;
    }
    // Typing a name would jump to it: the choice is made in the list.
    if (event->key() != Qt::Key_Space && !event->text().isEmpty() && event->text().at(0).isPrint()) {
        event->ignore();
        return;
    }
    QComboBox::keyPressEvent(event);
}

// ---------------------------------------------------------------- ChoiceControl

ChoiceControl::ChoiceControl(const QString &title, const QString &symbol, bool vertical, int index, QWidget *parent)
    : KeyboardFocusRing(parent)
    , m_title(title)
    , m_symbol(symbol)
    , m_vertical(vertical)
    , m_tag(index)
{
    // The factory is in place before any accessibility query reaches this tile.
    installAccessibility();
    setAccessibleName(title);
    setFocusPolicy(Qt::TabFocus);
    setCursor(Qt::PointingHandCursor);
    // Only the height differs: 84 for a vertical tile, 40 for a row.
    if (m_vertical) {
        setFixedHeight(84);
        setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    } else {
        setFixedHeight(40);
        setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    }
    // Builds the first icon; refresh runs again on every setChosen.
    refresh();
}

void ChoiceControl::setChosen(bool chosen)
{
    m_chosen = chosen;
    refresh();
}

QString ChoiceControl::accessibilityValue() const
{
    // An empty value while not chosen leaves assistive tools nothing extra to announce.
    return m_chosen ? AppLanguage::text("Selected") : QString();
}

bool ChoiceControl::accessibilityPerformPress()
{
    // A disabled control never acts, whoever presses it: a tile that is
    // disabled during a recording must not change the recording's choices.
    if (!isEnabled())
        return false;
    emit triggered();
    return true;
}

QColor ChoiceControl::fillColor() const
{
    // A chosen tile is filled with cyan at 14% alpha.
    if (m_vertical)
        return m_chosen ? QColor::fromRgbF(Neon::cyan().redF(), Neon::cyan().greenF(), Neon::cyan().blueF(), 0.14f)
                        : Neon::white(0.04);
    return m_chosen ? Neon::white(0.1) : QColor(Qt::transparent);
}

QColor ChoiceControl::borderColor() const
{
    // Only vertical tiles have a border, 2 wide when chosen and 1 otherwise. For rows, the invalid
    // colour and zero width lead paintEvent to use NoPen.
    if (!m_vertical)
        return {};
    return m_chosen ? Neon::cyan() : Neon::cardBorder();
}

double ChoiceControl::borderWidth() const
{
    if (!m_vertical)
        return 0;
    return m_chosen ? 2 : 1;
}

QColor ChoiceControl::iconTint() const
{
    return m_chosen ? Neon::cyan() : Neon::white(0.6);
}

QColor ChoiceControl::titleColor() const
{
    return m_chosen ? QColor(Qt::white) : Neon::white(0.72);
}

void ChoiceControl::refresh()
{
    // The icon is rebuilt because its tint depends on m_chosen; it is 24 for tiles and 15 for
    // rows.
    m_icon = symbolImage(m_symbol, m_vertical ? 24 : 15, iconTint());
    // The value-change notice is built only while an assistive client is listening.
    if (QAccessible::isActive()) {
        QAccessibleValueChangeEvent event(this, accessibilityValue());
        QAccessible::updateAccessibility(&event);
    }
    update();
}

QSize ChoiceControl::sizeHint() const
{
    // These fonts match paintEvent's. Example: a 50-wide tile title gives max(74, 96) = 96; an
    // 80-wide row title gives 12 + 22 + 10 + 80 + 12 = 136.
    const QFont f = uiFont(m_vertical ? 12 : 14, QFont::DemiBold);
    const int textWidth = QFontMetrics(f).horizontalAdvance(m_title);
    if (m_vertical)
        return {std::max(textWidth + 24, 96), 84};
    return {12 + 22 + 10 + textWidth + 12, 40};
}

void ChoiceControl::paintEvent(QPaintEvent *)
{
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    p.setOpacity(drawnOpacity());
    const double radius = m_vertical ? 14 : 10;
    const double bw = borderWidth();
    // The half-width inset keeps the whole stroke inside the widget.
    const QRectF box = QRectF(rect()).adjusted(bw / 2, bw / 2, -bw / 2, -bw / 2);
    p.setPen(bw > 0 ? QPen(borderColor(), bw) : QPen(Qt::NoPen));
    p.setBrush(fillColor());
    p.drawRoundedRect(box, radius, radius);

    const QFont titleFont = uiFont(m_vertical ? 12 : 14, QFont::DemiBold);
    const QFontMetrics fm(titleFont);
    p.setFont(titleFont);
    p.setPen(titleColor());
    if (m_vertical) {
        // Symbol over title, both centred, spacing 8.
        const double iconSide = 24;
        // Example: with a height of 84 and a 16 px font height, the total is 48, so the symbol's
        // top is at 18 and the title's top at 50.
        const double total = iconSide + 8 + fm.height();
        const double top = (height() - total) / 2;
        if (!m_icon.isNull())
            p.drawPixmap(QPointF((width() - iconSide) / 2, top), m_icon);
        p.drawText(QRectF(4, top + iconSide + 8, width() - 8, fm.height()), Qt::AlignCenter, m_title);
    } else {
        // A fixed 22-wide icon slot keeps the titles of every row aligned,
        // also when a symbol is missing.
        const double slot = 22;
        if (!m_icon.isNull()) {
            const QSizeF size = m_icon.deviceIndependentSize();
            p.drawPixmap(QPointF(12 + (slot - size.width()) / 2, (height() - size.height()) / 2), m_icon);
        }
        const double x = 12 + slot + 10;
        p.drawText(QRectF(x, 0, width() - x - 8, height()), Qt::AlignLeft | Qt::AlignVCenter, m_title);
    }
    if (showsFocusRing()) {
        p.setBrush(Qt::NoBrush);
        p.setPen(QPen(Neon::cyan(), 1.5));
        p.drawRoundedRect(QRectF(rect()).adjusted(0.75, 0.75, -0.75, -0.75), radius, radius);
    }
}

void ChoiceControl::mousePressEvent(QMouseEvent *event)
{
    // Acts on the press itself, without waiting for the release.
    if (event->button() == Qt::LeftButton && isEnabled())
        emit triggered();
    // The press is accepted for every button, so it never reaches the parent.
    event->accept();
}

void ChoiceControl::keyPressEvent(QKeyEvent *event)
{
    // Space, Return and Enter act only while enabled; any other key goes to the base handler.
    if ((event->key() == Qt::Key_Space || event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter) &&
        isEnabled())
        emit triggered();
    else
        QWidget::keyPressEvent(event);
}

void ChoiceControl::changeEvent(QEvent *event)
{
    if (event->type() == QEvent::EnabledChange)
        update();
    QWidget::changeEvent(event);
}

// ---------------------------------------------------------------- SwatchButton

SwatchButton::SwatchButton(const QColor &color, const QString &name, int index, QWidget *parent)
    : KeyboardFocusRing(parent)
    , m_swatch(color)
    , m_name(name)
    , m_tag(index)
{
    installAccessibility();
    // Within the 36 square, the chosen ring sits 1.5 in, the focus ring 3.5 in and the 24-wide
    // colour disc 6 in.
    setFixedSize(36, 36);
    setToolTip(name);
    setAccessibleName(name);
    setCursor(Qt::PointingHandCursor);
    setFocusPolicy(Qt::TabFocus);
}

void SwatchButton::setChosen(bool chosen)
{
    m_chosen = chosen;
    // This is the same value announcement as ChoiceControl::refresh, sent only while an assistive
    // client is active.
    if (QAccessible::isActive()) {
        QAccessibleValueChangeEvent event(this, accessibilityValue());
        QAccessible::updateAccessibility(&event);
    }
    update();
}

QString SwatchButton::accessibilityValue() const
{
    return m_chosen ? AppLanguage::text("Selected") : QString();
}

void SwatchButton::paintEvent(QPaintEvent *)
{
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    if (!isEnabled())
        p.setOpacity(0.45);
    const QRectF bounds(rect());
    // The ring is drawn before the disc, which never overlaps it because of the disc's larger
    // inset.
    if (m_chosen) {
        p.setPen(QPen(Qt::white, 2.5));
        p.setBrush(Qt::NoBrush);
        p.drawEllipse(bounds.adjusted(1.5, 1.5, -1.5, -1.5));
    }
    p.setPen(Qt::NoPen);
    p.setBrush(m_swatch);
    p.drawEllipse(bounds.adjusted(6, 6, -6, -6));
    if (showsFocusRing()) {
        p.setPen(QPen(Neon::cyan(), 1.2));
        p.setBrush(Qt::NoBrush);
        p.drawEllipse(bounds.adjusted(3.5, 3.5, -3.5, -3.5));
    }
}

} // namespace veltrim

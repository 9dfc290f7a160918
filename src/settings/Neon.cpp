#include "settings/Neon.h"

#include <QApplication>
#include <QPainter>
#include <QProxyStyle>
#include <QStyleOption>
#include <QStyle>
#include <QStyleFactory>
#include <QWidget>

namespace veltrim::Neon {
namespace {
QColor rgb(double r, double g, double b)
{
    return QColor::fromRgbF(float(r), float(g), float(b), 1.0f);
}
} // namespace

const QColor &background()
{
    static const QColor c = rgb(0.035, 0.043, 0.055);
    return c;
}

const QColor &sidebar()
{
    static const QColor c = rgb(0.063, 0.075, 0.094);
    return c;
}

const QColor &card()
{
    static const QColor c = white(0.045);
    return c;
}

const QColor &cardBorder()
{
    static const QColor c = white(0.09);
    return c;
}

const QColor &cyan()
{
    static const QColor c = rgb(0.1, 0.89, 1.0);
    return c;
}

const QColor &text()
{
    static const QColor c = white(0.94);
    return c;
}

const QColor &muted()
{
    static const QColor c = white(0.56);
    return c;
}

QColor white(double alpha)
{
    return QColor::fromRgbF(1.0f, 1.0f, 1.0f, float(alpha));
}

namespace {
// An opaque colour as the given white looks over the window background, for
// palette roles whose painters do not blend.
QColor over(const QColor &base, double whiteAlpha)
{
    return QColor::fromRgbF(float(base.redF() + (1 - base.redF()) * whiteAlpha),
                            float(base.greenF() + (1 - base.greenF()) * whiteAlpha),
                            float(base.blueF() + (1 - base.blueF()) * whiteAlpha), 1.0f);
}
} // namespace

QPalette palette()
{
    QPalette p;
    const QColor window = background();
    const QColor button = over(window, 0.10);
    const QColor base = over(window, 0.06);
    const QColor textColor = over(window, 0.94);
    const QColor mutedColor = over(window, 0.56);
    for (QPalette::ColorGroup group : {QPalette::Active, QPalette::Inactive, QPalette::Disabled}) {
        p.setColor(group, QPalette::Window, window);
        p.setColor(group, QPalette::WindowText, textColor);
        p.setColor(group, QPalette::Base, base);
        p.setColor(group, QPalette::AlternateBase, over(window, 0.09));
        p.setColor(group, QPalette::Text, textColor);
        p.setColor(group, QPalette::Button, button);
        p.setColor(group, QPalette::ButtonText, textColor);
        p.setColor(group, QPalette::BrightText, Qt::white);
        p.setColor(group, QPalette::Highlight, cyan());
        p.setColor(group, QPalette::HighlightedText, QColor(8, 12, 16));
        p.setColor(group, QPalette::ToolTipBase, sidebar());
        p.setColor(group, QPalette::ToolTipText, textColor);
        p.setColor(group, QPalette::PlaceholderText, mutedColor);
        p.setColor(group, QPalette::Link, cyan());
        p.setColor(group, QPalette::Light, over(window, 0.18));
        p.setColor(group, QPalette::Midlight, over(window, 0.13));
        p.setColor(group, QPalette::Mid, over(window, 0.08));
        p.setColor(group, QPalette::Dark, over(window, 0.02));
        p.setColor(group, QPalette::Shadow, Qt::black);
    }
    // Disabled text is dimmed, not etched: Fusion draws a disabled menu
    // entry's text a second time in the light colour, one pixel down.
    p.setColor(QPalette::Disabled, QPalette::Light, window);
    p.setColor(QPalette::Disabled, QPalette::WindowText, over(window, 0.35));
    p.setColor(QPalette::Disabled, QPalette::Text, over(window, 0.35));
    p.setColor(QPalette::Disabled, QPalette::ButtonText, over(window, 0.35));
    p.setColor(QPalette::Disabled, QPalette::Button, over(window, 0.06));
    p.setColor(QPalette::Disabled, QPalette::Base, over(window, 0.03));
    p.setColor(QPalette::Disabled, QPalette::Highlight, over(window, 0.3));
    return p;
}

namespace {
// Fusion, but for the check box's box: Fusion outlines it in the window
// colour made darker, which on this near-black background leaves an
// unticked box a dark square on a dark window. It gets the light outline
// the other controls' edges have.
class Style : public QProxyStyle
{
public:
    Style()
        : QProxyStyle(QStyleFactory::create(QStringLiteral("Fusion")))
    {}

    void drawPrimitive(PrimitiveElement element, const QStyleOption *option, QPainter *painter,
                       const QWidget *widget) const override
    {
        QProxyStyle::drawPrimitive(element, option, painter, widget);
        if (element != PE_IndicatorCheckBox)
            return;
        const bool enabled = option->state & State_Enabled;
        const bool hovered = enabled && (option->state & State_MouseOver);
        painter->save();
        painter->setRenderHint(QPainter::Antialiasing, false);
        painter->setBrush(Qt::NoBrush);
        painter->setPen(white(!enabled ? 0.18 : hovered ? 0.55 : 0.38));
        painter->drawRect(option->rect.adjusted(0, 0, -1, -1));
        painter->restore();
    }
};
} // namespace

void apply(QWidget *window)
{
    // Fusion draws every standard control from the palette alone, so no
    // desktop theme leaks into the look. The whole program uses this look,
    // the palette included: the windows of their own that a window opens
    // (a pop-up's list, a file chooser, a context menu, a tool tip) take
    // the program's palette, not their window's.
    if (!dynamic_cast<Style *>(QApplication::style()))
        QApplication::setStyle(new Style);
    const QPalette dark = palette();
    if (QApplication::palette() != dark)
        QApplication::setPalette(dark);
    window->setPalette(dark);
    window->setAutoFillBackground(true);
}

} // namespace veltrim::Neon

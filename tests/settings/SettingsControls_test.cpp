/*
 * Tests the building blocks of the settings window: the real-valued slider, choice tiles and rows,
 * colour swatches, the segmented control, click style and symbol pictures, and the helpers that
 * fill views, build cards, lay out setting rows, make page headers and break status lines. Most
 * tests build a widget and drive it through calls, simulated mouse input or accessibility actions.
 * They then read back its state or grab its pixels. Two local helpers judge pictures by alpha
 * alone: one tells whether anything is drawn, the other sums coverage so shapes can be compared by
 * how much ink they use.
 */
#include "common/AppLanguage.h"
#include "platform/core/UserDefaults.h"
#include "settings/ClickStyleImage.h"
#include "settings/Neon.h"
#include "settings/SettingsBuilders.h"
#include "settings/SettingsControls.h"
#include "settings/SymbolImage.h"

#include <QAccessible>
#include <QAccessibleActionInterface>
#include <QApplication>
#include <QFontDatabase>
#include <QFontInfo>
#include <QFontMetricsF>
#include <QHBoxLayout>
#include <QLabel>
#include <QLayout>
#include <QSignalSpy>
#include <QTest>
#include <gtest/gtest.h>

#include "DigitWidths.h"

#include <cmath>
#include <memory>

using namespace veltrim;

namespace {

bool fullyTransparent(const QImage &image)
{
    // Returns at the first pixel with any coverage; an image with no pixels counts as transparent.
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x)
            if (qAlpha(image.pixel(x, y)) != 0)
                return false;
    return true;
}

// The amount of ink: the sum of every pixel's coverage.
long inkOf(const QImage &image)
{
    // Summed alpha: a fully covered 22 by 22 picture would give 22 * 22 * 255 = 123420, so a
    // dashed outline scores lower than a solid outline of the same shape.
    long n = 0;
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x)
            n += qAlpha(image.pixel(x, y));
    return n;
}

TEST(RealSlider, KeepsAStoredValueExactlyUntilTheUserMovesIt)
{
    // Range 50 to 220; stored values are clamped into it but otherwise kept as given.
    RealSlider slider(50, 220);
    QSignalSpy edited(&slider, &RealSlider::valueEdited);
    // 110.7 does not fall on a whole step, yet it reads back unchanged and emits no valueEdited.
    slider.setDoubleValue(110.7);
    EXPECT_DOUBLE_EQ(slider.doubleValue(), 110.7);
    EXPECT_EQ(edited.count(), 0) << "setting a value is silent";
    // Out-of-range values clamp: 300 becomes 220 and 10 becomes 50.
    slider.setDoubleValue(300);
    EXPECT_DOUBLE_EQ(slider.doubleValue(), 220);
    slider.setDoubleValue(10);
    EXPECT_DOUBLE_EQ(slider.doubleValue(), 50);

    slider.setDoubleValue(110.7);
    // A single step from 110.7 lands above it but below 115; it is the one user edit reported, and
    // the signal carries the new value.
    slider.triggerAction(QAbstractSlider::SliderSingleStepAdd);
    ASSERT_EQ(edited.count(), 1);
    EXPECT_GT(slider.doubleValue(), 110.7);
    EXPECT_LT(slider.doubleValue(), 115);
    EXPECT_DOUBLE_EQ(edited.at(0).at(0).toDouble(), slider.doubleValue());
    slider.triggerAction(QAbstractSlider::SliderToMaximum);
    EXPECT_DOUBLE_EQ(slider.doubleValue(), 220);
}

TEST(ChoiceControl, LooksFollowChosenForTilesAndRows)
{
    // The third argument picks the tile look (true, 84 high) or the row look (false, 40 high); the
    // last argument is the tag read back by tag().
    ChoiceControl tile(QStringLiteral("Region"), QStringLiteral("record.circle"), true, 2);
    ChoiceControl row(QStringLiteral("Effects"), QStringLiteral("cursorarrow.rays"), false, 0);
    EXPECT_EQ(tile.tag(), 2);
    EXPECT_EQ(tile.height(), 84);
    EXPECT_EQ(row.height(), 40);

    // An unchosen tile has a 1-pixel card border and no accessibility value.
    EXPECT_EQ(tile.borderWidth(), 1);
    EXPECT_EQ(tile.borderColor(), Neon::cardBorder());
    EXPECT_TRUE(tile.accessibilityValue().isEmpty());
    tile.setChosen(true);
    EXPECT_EQ(tile.borderWidth(), 2);
    EXPECT_EQ(tile.borderColor(), Neon::cyan());
    EXPECT_EQ(tile.iconTint(), Neon::cyan());
    EXPECT_EQ(tile.titleColor(), QColor(Qt::white));
    EXPECT_EQ(tile.accessibilityValue(), AppLanguage::text("Selected"));

    // A row has no border in either state, and its border colour is invalid rather than
    // transparent.
    for (bool chosen : {false, true}) {
        row.setChosen(chosen);
        EXPECT_EQ(row.borderWidth(), 0) << "a row never has a border";
        EXPECT_FALSE(row.borderColor().isValid());
    }
    // The loop ended with the row chosen, so this is the chosen fill; once unchosen the fill
    // becomes fully transparent.
    EXPECT_EQ(row.fillColor(), Neon::white(0.1));
    row.setChosen(false);
    EXPECT_EQ(row.fillColor().alpha(), 0);
    EXPECT_EQ(row.titleColor(), Neon::white(0.72));
}

TEST(ChoiceControl, DisabledIgnoresClicksAndAccessibilityPresses)
{
    ChoiceControl tile(QStringLiteral("Full screen"), QStringLiteral("record.circle"), true, 0);
    tile.resize(120, 84);
    tile.show();
    QSignalSpy triggered(&tile, &ChoiceControl::triggered);

    // Enabled: acts on the press itself, before any release.
    QTest::mousePress(&tile, Qt::LeftButton, {}, QPoint(20, 20));
    // The signal fires on the press; the release that follows adds nothing.
    EXPECT_EQ(triggered.count(), 1);
    QTest::mouseRelease(&tile, Qt::LeftButton, {}, QPoint(20, 20));
    EXPECT_EQ(triggered.count(), 1);
    // An accessibility press triggers the same way and reports success.
    EXPECT_TRUE(tile.accessibilityPerformPress());
    EXPECT_EQ(triggered.count(), 2);

    tile.setEnabled(false);
    // A disabled control is drawn at 0.45 opacity and ignores both a mouse press and an
    // accessibility press.
    EXPECT_DOUBLE_EQ(tile.drawnOpacity(), 0.45);
    QTest::mousePress(&tile, Qt::LeftButton, {}, QPoint(20, 20));
    EXPECT_FALSE(tile.accessibilityPerformPress());
    QAccessibleInterface *a11y = QAccessible::queryAccessibleInterface(&tile);
    ASSERT_NE(a11y, nullptr);
    ASSERT_NE(a11y->actionInterface(), nullptr);
    EXPECT_EQ(a11y->role(), QAccessible::Button);
    EXPECT_EQ(a11y->text(QAccessible::Name), QStringLiteral("Full screen"));
    // Through Qt's accessibility interface the control is a Button named by its title; the press
    // action is blocked while disabled and works again once enabled.
    a11y->actionInterface()->doAction(QAccessibleActionInterface::pressAction());
    EXPECT_EQ(triggered.count(), 2) << "a disabled control never acts";

    tile.setEnabled(true);
    a11y->actionInterface()->doAction(QAccessibleActionInterface::pressAction());
    EXPECT_EQ(triggered.count(), 3);
}

TEST(ChoiceControl, UnknownSymbolLeavesAnEmptyIconSlot)
{
    ChoiceControl known(QStringLiteral("A"), QStringLiteral("globe"), false, 0);
    ChoiceControl unknown(QStringLiteral("B"), QStringLiteral("no.such.symbol"), false, 1);
    // An unknown symbol gives a null icon, not a failure, and the comparison below shows it still
    // reserves the icon's width.
    EXPECT_FALSE(known.icon().isNull());
    EXPECT_TRUE(unknown.icon().isNull());
    // Both keep the same icon slot, so their titles line up.
    EXPECT_EQ(known.sizeHint().width() -
                  QFontMetrics(systemFont(14, QFont::DemiBold)).horizontalAdvance(QStringLiteral("A")),
              unknown.sizeHint().width() -
                  QFontMetrics(systemFont(14, QFont::DemiBold)).horizontalAdvance(QStringLiteral("B")));
}

TEST(SwatchButton, ChosenDrawsTheRingAndReadsSelected)
{
    SwatchButton swatch(QColor(255, 59, 48), QStringLiteral("Red"), 2);
    // The swatch is fixed at 36 by 36, with its name as both tool tip and accessible name.
    EXPECT_EQ(swatch.size(), QSize(36, 36));
    EXPECT_EQ(swatch.toolTip(), QStringLiteral("Red"));
    EXPECT_EQ(swatch.accessibleName(), QStringLiteral("Red"));
    EXPECT_EQ(swatch.tag(), 2);
    // Rendered onto a transparent image, so the unpainted margin reads as alpha 0.
    auto render = [&] {
        QImage image(36, 36, QImage::Format_ARGB32_Premultiplied);
        image.fill(Qt::transparent);
        swatch.render(&image, {}, {}, QWidget::RenderFlags());
        return image;
    };
    const QImage plain = render();
    // (2, 18) lies on the left edge, outside the colour dot but under the ring drawn once the
    // swatch is chosen; the centre (18, 18) shows the exact swatch colour.
    EXPECT_EQ(qAlpha(plain.pixel(2, 18)), 0) << "no ring while not chosen";
    EXPECT_EQ(plain.pixel(18, 18), QColor(255, 59, 48).rgba());
    swatch.setChosen(true);
    const QImage ringed = render();
    EXPECT_GT(qAlpha(ringed.pixel(2, 18)), 200);
    EXPECT_EQ(swatch.accessibilityValue(), AppLanguage::text("Selected"));
}

TEST(SegmentedControl, UserChoiceIsReportedProgrammaticChoiceIsNot)
{
    SegmentedControl segment({QStringLiteral("A"), QStringLiteral("B"), QStringLiteral("C")});
    segment.resize(segment.sizeHint());
    segment.show();
    QSignalSpy activated(&segment, &SegmentedControl::activated);
    // -1 means no segment is chosen.
    EXPECT_EQ(segment.selectedSegment(), -1);
    // A selection made in code never emits activated.
    segment.setSelectedSegment(1);
    EXPECT_EQ(activated.count(), 0);
    // An index past the three segments clears the choice instead of keeping segment 1.
    segment.setSelectedSegment(7);
    EXPECT_EQ(segment.selectedSegment(), -1);
    // A click at the centre of segment 2 is reported once, with its index, and selects that
    // segment.
    QTest::mouseClick(&segment, Qt::LeftButton, {}, segment.segmentRect(2).center());
    ASSERT_EQ(activated.count(), 1);
    EXPECT_EQ(activated.at(0).at(0).toInt(), 2);
    EXPECT_EQ(segment.selectedSegment(), 2);
    // While disabled, a click neither emits nor changes the selection.
    segment.setEnabled(false);
    QTest::mouseClick(&segment, Qt::LeftButton, {}, segment.segmentRect(0).center());
    EXPECT_EQ(activated.count(), 1);
    EXPECT_EQ(segment.selectedSegment(), 2);
}

TEST(ClickStyleImage, EachStyleDrawsItsOwnShape)
{
    // Pictures are 22 by 22 device-independent pixels, and the none style draws nothing for either
    // button.
    const QImage none = clickStyleImage(ClickEffect::none, false);
    EXPECT_EQ(none.deviceIndependentSize(), QSizeF(22, 22));
    EXPECT_TRUE(fullyTransparent(none));
    EXPECT_TRUE(fullyTransparent(clickStyleImage(ClickEffect::none, true)));

    const QImage ripple = clickStyleImage(ClickEffect::ripple, false);
    const QImage rippleRight = clickStyleImage(ClickEffect::ripple, true);
    EXPECT_FALSE(fullyTransparent(ripple));
    // The right-button ripple must carry less than 90 percent of the left one's ink.
    EXPECT_LT(inkOf(rippleRight), inkOf(ripple) * 0.9) << "the right button's outline is dashed";
    const QImage circle = clickStyleImage(ClickEffect::circle, false);
    const QImage labeled = clickStyleImage(ClickEffect::labeledCircle, false);
    EXPECT_NE(circle, labeled) << "the labelled circle carries its letter";
    // The right-button labelled circle must differ from the left one.
    EXPECT_NE(clickStyleImage(ClickEffect::labeledCircle, true), labeled) << "R, not L, and dashed";
    // All drawing is white.
    const QRgb centre = ripple.pixel(ripple.width() / 2, ripple.height() / 2);
    // At the centre pixel, red and blue equal alpha; the test takes this as proof the ink is
    // white.
    EXPECT_EQ(qRed(centre), qAlpha(centre));
    EXPECT_EQ(qBlue(centre), qAlpha(centre));
}

TEST(SymbolImage, KnownSymbolsAreTintedUnknownOnesAreEmpty)
{
    // An unknown name gives a null pixmap.
    EXPECT_TRUE(symbolImage(QStringLiteral("no.such.symbol"), 15, Qt::white).isNull());
    const QPixmap bell = symbolImage(QStringLiteral("bell"), 15, Neon::cyan());
    ASSERT_FALSE(bell.isNull());
    // The size is 15 in device-independent pixels, whatever the device pixel ratio.
    EXPECT_EQ(bell.deviceIndependentSize(), QSizeF(15, 15));
    const QImage image = bell.toImage();
    bool sawInk = false;
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x) {
            const QColor c = QColor::fromRgba(image.pixel(x, y));
            // Only nearly opaque pixels are checked, so anti-aliased edges with blended colour are
            // skipped; each one must match cyan within 3 per channel, and at least one must exist.
            if (c.alpha() > 250) {
                sawInk = true;
                EXPECT_NEAR(c.red(), Neon::cyan().red(), 3);
                EXPECT_NEAR(c.green(), Neon::cyan().green(), 3);
                EXPECT_NEAR(c.blue(), Neon::cyan().blue(), 3);
            }
        }
    EXPECT_TRUE(sawInk);
    // White parts of a drawing are holes: the centre of the filled question
    // mark circle's glyph stays see-through.
    const QImage help = symbolImage(QStringLiteral("questionmark.circle.fill"), 24, Qt::white, 1).toImage();
    // (3, 12), on the circle's left edge, is opaque; (12, 17), within the glyph, must be nearly
    // clear.
    EXPECT_GT(qAlpha(help.pixel(3, 12)), 200);
    EXPECT_LT(qAlpha(help.pixel(12, 17)), 60);
}

TEST(SymbolImage, EveryNamedSymbolOfThePagesExists)
{
    // Each symbol name used by the settings pages must resolve; a failure prints the missing name.
    for (const char *name :
         {"cursorarrow.rays", "record.circle", "questionmark.circle", "arrow.trianglehead.clockwise", "globe",
          "questionmark.circle.fill", "document.on.document", "checkmark", "exclamationmark.circle", "ant.fill",
          "magnifyingglass", "hand.tap.fill", "circle.dashed", "scribble.variable", "bell", "nosign"})
        EXPECT_TRUE(hasSymbol(QString::fromLatin1(name))) << name;
}

TEST(Filled, AnyViewTakesTheFillRadiusAndBorder)
{
    const QColor fill(200, 30, 40);
    const QColor border(20, 200, 60);
    // Each view is grabbed at 60 by 40 and converted to non-premultiplied ARGB32, so (30, 20) is
    // its centre and colours compare directly.
    auto pixelsOf = [](QWidget *view) {
        view->resize(60, 40);
        return view->grab().toImage().convertToFormat(QImage::Format_ARGB32);
    };
    // filled returns the widget it was given, with its own type, so the result goes straight into
    // a typed owner.
    std::unique_ptr<QLabel> label(filled(new QLabel, fill, 12, border));
    std::unique_ptr<QWidget> plain(filled(new QWidget, fill, 12));
    std::unique_ptr<FlippedView> flipped(filled(new FlippedView, fill, 12, border));
    EXPECT_EQ(flipped->fill(), fill);
    EXPECT_EQ(flipped->border(), border);
    for (QWidget *view : {static_cast<QWidget *>(label.get()), plain.get(), static_cast<QWidget *>(flipped.get())}) {
        SCOPED_TRACE(view->metaObject()->className());
        // A translucent background keeps the area outside the rounded corners transparent in the
        // grab.
        view->setAttribute(Qt::WA_TranslucentBackground);
        const QImage image = pixelsOf(view);
        EXPECT_EQ(QColor(image.pixel(30, 20)), fill) << "filled inside";
        // With radius 12, the corner pixel lies outside the rounded shape.
        EXPECT_LT(qAlpha(image.pixel(0, 0)), 128) << "the rounded corner stays clear";
    }
    // Filling again changes the fill, with one painter.
    filled(label.get(), border, 0);
    EXPECT_EQ(QColor(pixelsOf(label.get()).pixel(30, 20)), border);
    // There is still only one direct child after two fills, so the second fill adds no child
    // object.
    EXPECT_EQ(label->findChildren<QObject *>(QString(), Qt::FindDirectChildrenOnly).size(), 1);
}

TEST(Card, HeaderOnlyWithATitleAndRowsSpanTheCard)
{
    auto *accessory = new SwitchControl;
    // Without a title no header is built, even though a symbol and an accessory are given.
    std::unique_ptr<FlippedView> bare(
        card(std::nullopt, QStringLiteral("bell"), accessory, {new QLabel(QStringLiteral("row"))}));
    EXPECT_EQ(bare->findChild<QWidget *>(QStringLiteral("cardHeader")), nullptr);
    bare->resize(400, 100);
    bare->show();
    // Processing events lets the layout place the row before its geometry is read.
    QCoreApplication::processEvents();
    auto *row = bare->findChild<QLabel *>();
    ASSERT_NE(row, nullptr);
    // The margin is 18 on each side: the row starts at x 18 and is 400 - 36 wide.
    EXPECT_EQ(row->y(), 16) << "the first row sits 16 below the top";
    EXPECT_EQ(row->x(), 18);
    EXPECT_EQ(row->width(), 400 - 36);

    std::unique_ptr<FlippedView> titled(
        card(QStringLiteral("Drag trails"), QStringLiteral("no.such.symbol"), nullptr, {}));
    ASSERT_NE(titled->findChild<QWidget *>(QStringLiteral("cardHeader")), nullptr);
    // An unknown symbol leaves out the symbol label entirely.
    EXPECT_EQ(titled->findChild<QLabel *>(QStringLiteral("cardSymbol")), nullptr) << "an unknown symbol shows no icon";
    EXPECT_EQ(titled->fill(), Neon::card());
    EXPECT_EQ(titled->border(), Neon::cardBorder());
    // card uses the card fill and border colours and a radius of 16.
    EXPECT_EQ(titled->radius(), 16);
}

TEST(SettingRow, ValueLabelAndControlWidth)
{
    auto *value = new QLabel;
    auto *slider = new RealSlider(0, 1);
    std::unique_ptr<QWidget> row(settingRow(QStringLiteral("Size"), slider, value));
    // The label, the control and the value label make three items.
    EXPECT_EQ(row->layout()->count(), 3);
    // The value label is fixed at 64 wide and right aligned, so numbers of different lengths end
    // at the same edge.
    EXPECT_EQ(value->width(), 64);
    EXPECT_EQ(value->alignment() & Qt::AlignRight, Qt::AlignRight);
    std::unique_ptr<QWidget> plain(settingRow(QStringLiteral("Width"), new QLabel, nullptr, 120.0));
    // label, control and the spacer that keeps the fixed-width control at
    // its width
    EXPECT_EQ(plain->layout()->count(), 3);
    // The fixed control width of 120 is applied to the item at index 1.
    EXPECT_EQ(plain->layout()->itemAt(1)->widget()->width(), 120);
}

TEST(SettingRow, ValueLabelDigitsShareOneWidthWhateverTheSystemFont)
{
    // The system font as it comes, then each installed family whose digits
    // differ in width, as the program's font.
    const QFont original = QApplication::font();
    const QList<QFont> systemFonts = QList<QFont>{original} + test::fontsWithUnevenDigits(3);
    for (const QFont &font : systemFonts) {
        SCOPED_TRACE(font.family().toStdString());
        // The font is set for the whole application, so settingRow builds its value label with it.
        QApplication::setFont(font);
        auto *value = new QLabel;
        std::unique_ptr<QWidget> row(settingRow(QStringLiteral("Size"), new RealSlider(0, 1), value));
        // Whatever the application font, the value label's font must give every digit the same
        // width, at 13 px demibold.
        EXPECT_TRUE(test::digitsShareOneWidth(value->font())) << QFontInfo(value->font()).family().toStdString();
        EXPECT_EQ(value->font().weight(), QFont::DemiBold);
        EXPECT_EQ(value->font().pixelSize(), 13);
    }
    // EXPECT checks do not stop the loop, so this restore always runs and later tests see the
    // original font.
    QApplication::setFont(original);
}

TEST(PageHeader, TitleIsHeavyNotBlack)
{
    std::unique_ptr<QWidget> header(pageHeader(QStringLiteral("Effects"), QStringLiteral("Subtitle")));
    auto *title = header->findChild<QLabel *>(QStringLiteral("pageTitle"));
    ASSERT_NE(title, nullptr);
    // The title uses ExtraBold weight, not Black, at 28 px.
    EXPECT_EQ(title->font().weight(), QFont::ExtraBold);
    EXPECT_EQ(title->font().pixelSize(), 28);
}

} // namespace

namespace {

// A focus ring is drawn only while the focus came from the keyboard.
TEST(Controls, FocusRingShowsOnlyForKeyboardFocus)
{
    QWidget window;
    auto *layout = new QHBoxLayout(&window);
    // One of each focusable control, each given strong focus so both click focus and tab focus
    // apply.
    const std::vector<std::pair<const char *, QWidget *>> controls{
        {"switch", new SwitchControl},
        {"segments", new SegmentedControl({QStringLiteral("One"), QStringLiteral("Two")})},
        {"sidebar row", new ChoiceControl(QStringLiteral("Effects"), QStringLiteral("globe"), false, 0)},
        {"swatch", new SwatchButton(Qt::red, QStringLiteral("Red"), 0)},
    };
    for (const auto &[name, control] : controls) {
        control->setFocusPolicy(Qt::StrongFocus);
        layout->addWidget(control);
    }
    // The window must be active before setFocus takes effect; the wait fails the test if it never
    // becomes active.
    window.show();
    window.activateWindow();
    QApplication::setActiveWindow(&window);
    ASSERT_TRUE(QTest::qWaitForWindowActive(&window));
    // Events are processed before each grab, so the repaint after a focus change is in the
    // picture.
    auto picture = [](QWidget *w) {
        QCoreApplication::processEvents();
        return w->grab().toImage();
    };
    for (const auto &[name, control] : controls) {
        SCOPED_TRACE(name);
        const QImage plain = picture(control);
        // Focus with the mouse reason must leave the pixels as they were unfocused.
        control->setFocus(Qt::MouseFocusReason);
        ASSERT_TRUE(control->hasFocus());
        EXPECT_EQ(picture(control), plain) << "a click draws no ring";
        control->clearFocus();
        // Focus with the tab reason must change them.
        control->setFocus(Qt::TabFocusReason);
        EXPECT_NE(picture(control), plain) << "keyboard focus draws the ring";
        control->clearFocus();
        EXPECT_EQ(picture(control), plain) << "the ring goes with the focus";
    }
}

} // namespace

// A status line breaks where the text allows, except right after a hyphen,
// and elides in the middle only a piece that no line could hold.
TEST(StatusLine, BreaksAsTheTextAllowsButNotInsideAFileName)
{
    const QFontMetricsF metrics(systemFont(12));
    const QString sentence = QStringLiteral("Could not save access to this folder. Choose the folder again.");
    const QString japanese =
        QStringLiteral("このフォルダへのアクセスを保存できませんでした。もう一度フォルダを選択してください。");
    const QString file = QStringLiteral("Veltrim-Demo-20261217-144036-535.mp4");
    // Narrow is 60 percent of the file name's width, so no line can hold the whole name.
    const qreal narrow = metrics.horizontalAdvance(file) * 0.6;
    struct Case {
        const char *name;
        QString text;
        qreal width;
    };
    const Case cases[] = {
        {"a sentence", sentence, narrow},
        {"a sentence without spaces", japanese, narrow},
        {"a file name that fits a line", QStringLiteral("Saved: ") + file, metrics.horizontalAdvance(file) + 1},
        {"a file name that does not", QStringLiteral("Saved: ") + file, narrow},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // Every case must break into more than one line, and each line must fit the width.
        const QStringList lines = statusLines(c.text, metrics, c.width);
        EXPECT_GT(lines.size(), 1);
        for (const QString &line : lines)
            EXPECT_LE(metrics.horizontalAdvance(line), c.width) << line.toStdString();
        // U+2026 is the ellipsis, and it may appear only in the narrow file-name case.
        const bool elided =
            std::any_of(lines.begin(), lines.end(), [](const QString &l) { return l.contains(QChar(0x2026)); });
        EXPECT_EQ(elided, c.width == narrow && c.text.contains(file)) << lines.join(u'|').toStdString();
        // A file name is never split at its hyphens, so "Saved:" stands alone on the first line;
        // otherwise no text is lost, and joining the lines with a space, or with nothing for the
        // Japanese sentence that has no spaces, gives back the input.
        if (c.text.contains(file))
            EXPECT_EQ(lines.first(), QStringLiteral("Saved:")) << "the name is never broken";
        else
            EXPECT_EQ(lines.join(c.text.contains(u' ') ? QStringLiteral(" ") : QString()), c.text);
    }
    // Empty text gives one empty line, and text that fits stays a single line.
    EXPECT_EQ(statusLines(QString(), metrics, 100), QStringList{QString()});
    EXPECT_EQ(statusLines(sentence, metrics, 1000), QStringList{sentence});
}

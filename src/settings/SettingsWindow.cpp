/*
 * Builds the settings window and keeps its controls in step with a SettingsHost, the window's only
 * link to the rest of the program. createSettings assembles a sidebar and a list of pages in a
 * scrolling document, and showPage moves one page at a time into that document's layout; the
 * sidebar rows' tags are page indexes. A user edit writes to the host's EffectSettings and goes
 * through saveSettings, which stores the values, notifies the host and refreshes the labels. A
 * language change stores the choice and, once its signal has returned, rebuilds the whole window,
 * while follow…() calls push outside changes into the current controls.
 */
#include "settings/SettingsWindow.h"

#include "common/AppLanguage.h"
#include "platform/core/UserDefaults.h"
#include "settings/ClickStyleImage.h"
#include "common/EffectSettings.h"
#include "common/SettingsKeys.h"
#include "settings/Neon.h"
#include "settings/SettingsFormat.h"
#include "settings/SettingsHost.h"
#include "settings/SymbolImage.h"

#include <QAction>
#include <QCloseEvent>
#include <QComboBox>
#include <QFile>
#include <QFontDatabase>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QIcon>
#include <QPainter>
#include <QScreen>
#include <QScrollArea>
#include <QScrollBar>
#include <QSvgRenderer>
#include <QTimer>
#include <QVBoxLayout>

namespace veltrim {

// ---------------------------------------------------------------- window widget

SettingsWindowWidget::SettingsWindowWidget(QWidget *parent)
    : QWidget(parent, Qt::Window)
{
    setObjectName(QStringLiteral("settingsWindow"));
}

// Ignoring the event stops Qt from closing the window; it is hidden instead, and closeRequested
// reaches the host's windowClosed through the connection made in createSettings.
void SettingsWindowWidget::closeEvent(QCloseEvent *event)
{
    // The window lives for the whole run; closing it only hides it.
    event->ignore();
    hide();
    emit closeRequested();
}

// ---------------------------------------------------------------- helpers

namespace {

// Looked-up names of the effect colours and titles of the click styles.
QString colorName(int index)
{
    // Indexes 0 to 2 have their own names, and every other index, negative or too large, is named
    // Yellow; the order must match effectColors, whose positions become the swatch tags.
    switch (index) {
    case 0:
        return AppLanguage::text("Green");
    case 1:
        return AppLanguage::text("Blue");
    case 2:
        return AppLanguage::text("Red");
    default:
        return AppLanguage::text("Yellow");
    }
}

// ClickEffect::none and any value outside the listed ones fall through to the None tip.
QString styleToolTip(ClickEffect effect)
{
    switch (effect) {
    case ClickEffect::ripple:
        return AppLanguage::text("Ripple + translucent circle");
    case ClickEffect::circle:
        return AppLanguage::text("Translucent circle");
    case ClickEffect::labeledCircle:
        return AppLanguage::text("Circle with L/R");
    case ClickEffect::none:
        break;
    }
    return AppLanguage::text("None");
}

// Renders the program's SVG into an 84 by 84 pixmap with a device pixel ratio of 2, so it lays out
// at 42 by 42, the size the sidebar gives its label; a missing or unreadable file leads to the
// drawn fallback below.
QPixmap productIcon()
{
    const QString path = QStringLiteral(":/icons/veltrim.svg");
    if (QFile::exists(path)) {
        QSvgRenderer renderer(path);
        if (renderer.isValid()) {
            QPixmap pixmap(84, 84);
            pixmap.fill(Qt::transparent);
            QPainter p(&pixmap);
            p.setRenderHint(QPainter::Antialiasing);
            renderer.render(&p);
            p.end();
            pixmap.setDevicePixelRatio(2);
            return pixmap;
        }
    }
    // Without the program's icon: its symbol on a dark tile.
    QPixmap pixmap(84, 84);
    pixmap.fill(Qt::transparent);
    QPainter p(&pixmap);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(QPen(Neon::cyan(), 2));
    p.setBrush(Neon::white(0.06));
    p.drawRoundedRect(QRectF(2, 2, 80, 80), 18, 18);
    // An empty source rectangle draws the whole symbol pixmap, scaled into the 48 by 48 target.
    p.drawPixmap(QRectF(18, 18, 48, 48), symbolImage(QStringLiteral("cursorarrow.rays"), 24, Neon::cyan()), QRectF());
    p.end();
    pixmap.setDevicePixelRatio(2);
    return pixmap;
}

// A label whose text colour is a palette colour (used for notes).
QLabel *note(const QString &text, double size = 11)
{
    return makeLabel(text, size, QFont::Normal, Neon::muted(), true);
}

// When the symbol has no image the icon stays empty, so the button shows its text alone.
QIcon tintedIcon(const QString &symbol)
{
    QIcon icon;
    const QPixmap pixmap = symbolImage(symbol, 14, Neon::text());
    if (!pixmap.isNull())
        icon.addPixmap(pixmap);
    return icon;
}

} // namespace

// ---------------------------------------------------------------- SettingsWindow

SettingsWindow::SettingsWindow(SettingsHost &host, QObject *parent)
    : QObject(parent)
    , m_host(host)
{}

SettingsWindow::~SettingsWindow()
{
    // The window is created in createSettings with no parent, so deleting it here is what frees
    // it.
    delete settingsWindow.data();
}

// Item 0 of the language picker is Match System, so a chosen code maps to its position in
// AppLanguage::codes() plus one: the code at position 2 gives 3. With no choice, or a code not in
// the list (indexOf gives -1), the result is 0.
int SettingsWindow::languageIndex()
{
    const std::optional<QString> chosen = AppLanguage::chosen();
    if (!chosen)
        return 0;
    return int(AppLanguage::codes().indexOf(*chosen)) + 1;
}

void SettingsWindow::createSettings()
{
    // As tall as the main screen allows, within fixed bounds.
    const QScreen *screen = QGuiApplication::primaryScreen();
    // For an available height of 1050 the window is 760 tall; without a primary screen
    // settingsWindowHeight falls back to 760.
    const int height =
        settingsWindowHeight(screen ? std::optional<double>(screen->availableGeometry().height()) : std::nullopt);

    // The window: closing it only hides it, and tells the host.
    auto *window = new SettingsWindowWidget;
    window->setWindowTitle(AppLanguage::text("Veltrim Settings", "Subscription"));
    window->setWindowIcon(programIcon());
    window->resize(settingsWindowWidth, height);
    window->setMinimumSize(settingsWindowMinimumWidth, settingsWindowMinimumHeight);
    Neon::apply(window);
    // The window's close reaches the host only through this connection; a rebuild disconnects the
    // old window before hiding it.
    connect(window, &SettingsWindowWidget::closeRequested, this, [this] { m_host.windowClosed(); });
    settingsWindow = window;

    // Keyboard: the desktop's close shortcut closes the window like its
    // close button; the menu's own shortcuts work while the window is
    // active.
    auto *closeAction = new QAction(window);
    closeAction->setShortcuts(QKeySequence::Close);
    connect(closeAction, &QAction::triggered, window, &QWidget::close);
    window->addAction(closeAction);
    // Actions that have been deleted leave null guarded pointers, which are skipped.
    for (const QPointer<QAction> &action : std::as_const(windowActions)) {
        if (action)
            window->addAction(action);
    }

    // The values the controls start from, read afresh from the store.
    m_host.effectSettings().load();

    auto *content = new QHBoxLayout(window);
    content->setContentsMargins(0, 0, 0, 0);
    content->setSpacing(0);

    // The sidebar: page list, language choice and effects switch.
    content->addWidget(makeSidebar());

    // The page area: one page at a time in a scrolling document.
    auto *scroll = new QScrollArea;
    scroll->setObjectName(QStringLiteral("pageScroll"));
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setWidgetResizable(true);
    scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    scroll->setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    auto *document = new QWidget;
    document->setObjectName(QStringLiteral("settingsDocument"));
    auto *holder = new QVBoxLayout(document);
    // 30 at the sides and the bottom; the top keeps the page clear of the
    // window's top edge like the sidebar's product mark.
    holder->setContentsMargins(30, 28, 30, 30);
    holder->setSpacing(0);
    // The stretch is the layout's only item for now; showPage inserts the current page at index 0,
    // above it, so a short page sits at the top and the stretch takes the rest.
    holder->addStretch(1);
    scroll->setWidget(document);
    // Neither the viewport nor the document fills its background, so the window's own styling
    // shows behind the pages.
    scroll->viewport()->setAutoFillBackground(false);
    document->setAutoFillBackground(false);
    content->addWidget(scroll, 1);
    pageScroll = scroll;
    pageHolder = document;
    m_holderLayout = holder;

    // The pages in page order; a page the host does not supply yet (the
    // Record page before the recorder exists) is an empty one.
    pages.clear();
    // The order here fixes each page's index, and it must match the order of the sidebar entries
    // in makeSidebar, whose positions become row tags; both add the Updates page under the same
    // checksForReleases test.
    pages << makeEffectsPage();
    QWidget *record = m_host.makeRecordPage();
    pages << (record ? record : new QWidget);
    pages << makeSupportPage();
    if (m_host.checksForReleases())
        pages << makeUpdatesPage();
    // Every page becomes a hidden child of the document; only showPage puts one into the layout
    // and shows it.
    for (QWidget *page : pages) {
        page->setParent(document);
        page->hide();
    }

    // Every control shows the current values before anything is seen.
    m_host.pagesBuilt();
    // The labels are filled after the host's pagesBuilt and before the first page is shown, so
    // nothing appears with stale values.
    updateLabels();

    // The Effects page first, the window centred on the main screen.
    currentPage = 0;
    showPage(0);
    // For a screen whose available centre is (960, 540), a 920 by 760 window moves to (500, 160).
    if (screen)
        window->move(screen->availableGeometry().center() - QPoint(window->width() / 2, window->height() / 2));
    // windowBuilt is called last, once every control exists and the window has its place.
    m_host.windowBuilt();
}

QWidget *SettingsWindow::makeSidebar()
{
    auto *sidebar = filled(new FlippedView, Neon::sidebar(), 0);
    sidebar->setObjectName(QStringLiteral("sidebar"));
    sidebar->setFixedWidth(224);
    auto *v = new QVBoxLayout(sidebar);
    v->setContentsMargins(14, 24, 14, 16);
    v->setSpacing(0);

    // Top group: product mark, then one row per page.
    auto *mark = new QWidget;
    auto *markRow = new QHBoxLayout(mark);
    markRow->setContentsMargins(0, 0, 0, 0);
    markRow->setSpacing(10);
    auto *icon = new QLabel;
    icon->setPixmap(productIcon());
    icon->setFixedSize(42, 42);
    markRow->addWidget(icon);
    auto *names = new QVBoxLayout;
    names->setSpacing(1);
    names->addWidget(makeLabel(QStringLiteral("Veltrim"), 16, QFont::Bold, Neon::text()));
    names->addWidget(makeLabel(QStringLiteral("for Linux"), 12, QFont::Medium, Neon::muted()));
    markRow->addLayout(names);
    markRow->addStretch(1);

    auto *top = new QVBoxLayout;
    top->setSpacing(4);
    top->addWidget(mark);
    top->addSpacing(14);

    // Each entry's position becomes its row's tag, which showPage and navigate treat as a page
    // index, so the entries follow the page order of createSettings.
    struct Entry {
        QString title;
        const char *symbol;
    };
    QList<Entry> entries{{AppLanguage::text("Effects"), "cursorarrow.rays"},
                         {AppLanguage::text("Record"), "record.circle"},
                         {AppLanguage::text("Support"), "questionmark.circle"}};
    if (m_host.checksForReleases())
        entries.push_back({AppLanguage::text("Updates"), "arrow.trianglehead.clockwise"});
    navItems.clear();
    for (int i = 0; i < entries.size(); ++i) {
        auto *row = new ChoiceControl(entries[i].title, QString::fromLatin1(entries[i].symbol), false, i);
        connect(row, &ChoiceControl::triggered, this, [this, row] { navigate(row); });
        navItems << row;
        top->addWidget(row);
    }
    v->addLayout(top);
    v->addStretch(1);

    // Bottom group: language row and the effects card.
    auto *bottom = new QVBoxLayout;
    bottom->setSpacing(10);
    auto *languageRow = new QHBoxLayout;
    languageRow->setSpacing(8);
    auto *globe = new QLabel;
    globe->setPixmap(symbolImage(QStringLiteral("globe"), 16, Neon::muted()));
    languageRow->addWidget(globe);
    auto *picker = new PopUpButton;
    picker->setObjectName(QStringLiteral("languagePicker"));
    // Match System first, then the language names: an order languageIndex and languageChanged both
    // rely on when they turn an item into a code.
    picker->addItem(AppLanguage::text("Match System"));
    for (const QString &name : AppLanguage::names())
        picker->addItem(name);
    picker->setCurrentIndex(languageIndex());
    picker->setAccessibleName(AppLanguage::text("Language"));
    picker->setToolTip(AppLanguage::text("Language"));
    picker->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    // QComboBox::activated comes only from a user's choice, so the setCurrentIndex calls elsewhere
    // never start a language change.
    connect(picker, &QComboBox::activated, this, [this](int) { languageChanged(); });
    languagePicker = picker;
    languageRow->addWidget(picker, 1);
    bottom->addLayout(languageRow);

    auto *enabled = new SwitchControl;
    enabled->setObjectName(QStringLiteral("enabledSwitch"));
    // setChecked reports nothing; only the user's click reaches toggleEnabled, and updateLabels
    // later sets the switch from effectsEnabled().
    enabled->setChecked(m_host.effectsEnabled());
    enabled->setAccessibleName(AppLanguage::text("Show effects"));
    connect(enabled, &SwitchControl::clicked, this, [this] { m_host.toggleEnabled(); });
    enabledSwitch = enabled;
    QLabel *showEffects = makeLabel(AppLanguage::text("Show effects"), 13, QFont::DemiBold, Neon::text(), true);
    auto *switchRow = new QWidget;
    auto *sr = new QHBoxLayout(switchRow);
    sr->setContentsMargins(0, 0, 0, 0);
    sr->setSpacing(12);
    sr->addWidget(showEffects, 1);
    sr->addWidget(enabled, 0, Qt::AlignVCenter);
    bottom->addWidget(
        card(std::nullopt, std::nullopt, nullptr,
             {switchRow, note(AppLanguage::text("Works in every app, even when this window is closed."))}));
    v->addLayout(bottom);
    return sidebar;
}

void SettingsWindow::showPage(int index)
{
    // An index outside the page list is ignored and the current page stays.
    if (index < 0 || index >= pages.size())
        return;
    // Showing any page other than the Record page stops the host's microphone test.
    if (index != recordPage)
        m_host.stopMicrophoneTest();
    currentPage = index;
    // A sidebar row is chosen exactly when its tag equals the index, so at most one row is
    // highlighted.
    for (ChoiceControl *row : navItems)
        row->setChosen(row->tag() == index);
    if (m_holderLayout) {
        // Whatever page the layout holds is taken out and hidden; testing every page copes with
        // the first call, when none is in it.
        for (QWidget *page : pages) {
            if (m_holderLayout->indexOf(page) >= 0) {
                m_holderLayout->removeWidget(page);
                page->hide();
            }
        }
        // Index 0 puts the page above the stretch added in createSettings.
        m_holderLayout->insertWidget(0, pages[index]);
        pages[index]->show();
    }
    // Activating the layout settles the new page's geometry now, before the scroll position is
    // reset.
    if (settingsWindow && settingsWindow->layout())
        settingsWindow->layout()->activate();
    // Each page opens scrolled to its top.
    if (pageScroll)
        pageScroll->verticalScrollBar()->setValue(0);
}

void SettingsWindow::navigate(ChoiceControl *sender)
{
    if (sender)
        showPage(sender->tag());
}

void SettingsWindow::languageChanged()
{
    if (!languagePicker)
        return;
    // A busy recorder, a sheet on this window or an open region picker refuses the change; the
    // blocker keeps the picker's signals from firing while its index is set back.
    if (!m_host.recorderIdle() || attachedSheet() || m_host.regionSelectorOpen()) {
        // Refused silently: the choice snaps back.
        const QSignalBlocker block(languagePicker);
        languagePicker->setCurrentIndex(languageIndex());
        return;
    }
    const int index = languagePicker->currentIndex();
    // Item 0, or an index beyond the language list, removes the stored choice; item 3 stores the
    // code at position 2.
    if (index <= 0 || index > AppLanguage::codes().size())
        UserDefaults::standard().remove(SettingsKeys::appLanguage.key());
    else
        UserDefaults::standard().set(SettingsKeys::appLanguage.key(), AppLanguage::codes()[index - 1]);
    // applyToQt runs before the queued rebuild, which builds every text afresh.
    AppLanguage::applyToQt();
    m_host.stopMicrophoneTest();
    // The window that sent this signal is about to go away: rebuild once
    // control has left the pop-up's signal.
    if (!m_rebuildPending) {
        m_rebuildPending = true;
        QMetaObject::invokeMethod(this, &SettingsWindow::rebuildForLanguage, Qt::QueuedConnection);
    }
}

void SettingsWindow::rebuildForLanguage()
{
    // Cleared first so a later language change can queue its own rebuild.
    m_rebuildPending = false;
    // The page and frame are taken from the old window before createSettings replaces
    // settingsWindow and sets the page to 0.
    QPointer<SettingsWindowWidget> old = settingsWindow;
    const int page = currentPage;
    QRect frame;
    bool wasVisible = false;
    if (old) {
        frame = old->geometry();
        wasVisible = old->isVisible();
        // Nothing of the old window stays on screen or calls back; its
        // timers (preview, copy feedback) go with it.
        disconnect(old, nullptr, this, nullptr);
        old->setEnabled(false);
        old->hide();
        // deleteLater frees the window once control is back in the event loop, not in the middle
        // of this call.
        old->deleteLater();
    }
    createSettings();
    // The new window takes the old one's position and size instead of being centred again.
    if (old && frame.isValid())
        settingsWindow->setGeometry(frame);
    // Returns to the page that was open; if that index no longer exists, showPage ignores it and
    // the Effects page stays.
    showPage(page);
    m_host.languageChanged();
    // Since an old window is present whenever one was visible, the new window is shown, raised and
    // activated whenever a window existed before.
    if (wasVisible || old) {
        settingsWindow->show();
        settingsWindow->raise();
        settingsWindow->activateWindow();
    }
}

// Returns the first direct child dialog of the window that is visible and modal in any way;
// dialogs parented deeper, hidden or non-modal don't count, and a null window gives null.
QDialog *sheetAttachedTo(const QWidget *window)
{
    if (!window)
        return nullptr;
    const QList<QDialog *> dialogs = window->findChildren<QDialog *>(Qt::FindDirectChildrenOnly);
    for (QDialog *dialog : dialogs) {
        if (dialog->isVisible() && dialog->windowModality() != Qt::NonModal)
            return dialog;
    }
    return nullptr;
}

void beginSheetOn(QWidget *window, QDialog *dialog)
{
    if (!window || !dialog)
        return;
    // Reparenting to the window with the Dialog flag added keeps the dialog a separate top-level
    // window owned by it, rather than a plain child widget inside it.
    dialog->setParent(window, dialog->windowFlags() | Qt::Dialog);
    dialog->setWindowModality(Qt::WindowModal);
    // WindowModal blocks only this window, and open() returns at once instead of running a local
    // event loop.
    dialog->open();
}

QDialog *SettingsWindow::attachedSheet() const
{
    // languageChanged refuses a change while this returns a sheet.
    return sheetAttachedTo(settingsWindow);
}

void SettingsWindow::beginSheet(QDialog *dialog)
{
    beginSheetOn(settingsWindow, dialog);
}

// ---------------------------------------------------------------- Effects page

RealSlider *SettingsWindow::effectSlider(double minimum, double maximum, double value, const QString &accessibility)
{
    // The start value is set with setDoubleValue, which emits nothing, so building a slider stores
    // nothing.
    auto *slider = new RealSlider(minimum, maximum);
    slider->setDoubleValue(value);
    slider->setAccessibleName(accessibility);
    return slider;
}

SwitchControl *SettingsWindow::effectSwitch(bool on, const QString &accessibility)
{
    auto *control = new SwitchControl;
    control->setChecked(on);
    control->setAccessibleName(accessibility);
    return control;
}

// Segment i shows ClickEffect value i, so the segment index is the stored effect index that
// clickStyleChanged writes and updateLabels selects.
SegmentedControl *SettingsWindow::styleSegment(bool right)
{
    const QStringList labels{AppLanguage::text("Ripple"), AppLanguage::text("Circle"), AppLanguage::text("L/R circle"),
                             AppLanguage::text("None")};
    auto *segment = choiceSegment(labels, right ? AppLanguage::text("Right click") : AppLanguage::text("Left click"));
    for (int i = 0; i < 4; ++i) {
        const auto effect = static_cast<ClickEffect>(i);
        QPixmap image;
        // The None segment uses a symbol image when the symbol set has one and otherwise the drawn
        // click-style image, like the other segments.
        if (effect == ClickEffect::none)
            image = symbolImage(QStringLiteral("nosign"), 16, Qt::white);
        if (image.isNull())
            image = QPixmap::fromImage(clickStyleImage(effect, right));
        segment->setSegmentImage(i, image);
        segment->setSegmentToolTip(i, styleToolTip(effect));
    }
    connect(segment, &SegmentedControl::activated, this, [this, segment](int) { clickStyleChanged(segment); });
    return segment;
}

QWidget *SettingsWindow::makeEffectsPage()
{
    EffectSettings &fx = m_host.effectSettings();

    // The live preview, drawing with the same effect values the overlay reads.
    auto *preview = new EffectPreviewView;
    preview->setFixedHeight(236);
    // The lambda lets the preview read the effects switch each time it draws, rather than a state
    // captured now.
    preview->follow(fx, [this] { return m_host.effectsEnabled(); });
    previewView = preview;

    // The zoom card: the level segments, the switch and the instructions.
    QStringList levels;
    const QList<double> magnifications = m_host.zoomMagnifications();
    for (double level : magnifications)
        levels << zoomMagnificationTitle(level);
    auto *zoomSegment = choiceSegment(levels, AppLanguage::text("Zoom Magnification"));
    zoomSegment->setObjectName(QStringLiteral("zoomMagnificationSegment"));
    // indexOf needs an exact match: a level not in the list gives -1, which leaves no segment
    // selected.
    zoomSegment->setSelectedSegment(int(magnifications.indexOf(m_host.screenZoomMagnification())));
    connect(zoomSegment, &SegmentedControl::activated, this,
            [this, zoomSegment](int) { changeZoomMagnificationFromSettings(zoomSegment); });
    zoomMagnificationSegment = zoomSegment;

    auto *zoomSwitch = effectSwitch(m_host.screenZoomEnabled(), AppLanguage::text("Enable Screen Zoom"));
    zoomSwitch->setObjectName(QStringLiteral("screenZoomSwitch"));
    connect(zoomSwitch, &SwitchControl::clicked, this, [this] { m_host.toggleScreenZoom(); });
    screenZoomSwitch = zoomSwitch;

    QList<QWidget *> instructions;
    for (const QString &line : m_host.screenZoomInstructions())
        instructions << makeLabel(line, 12, QFont::Normal, Neon::muted(), true);
    QWidget *zoomCard = card(
        AppLanguage::text("Screen Zoom"), QStringLiteral("magnifyingglass"), zoomSwitch,
        {settingRow(AppLanguage::text("Zoom Magnification"), leadingRow({zoomSegment}, 12)), column(instructions, 4)});

    // The colour swatches, in the order the "color" setting indexes them.
    swatches.clear();
    QList<QWidget *> swatchWidgets;
    const auto &colors = effectColors();
    // Position i in effectColors becomes tag i, the value compared with colorIndex in updateLabels
    // and stored by colorChosen.
    for (int i = 0; i < int(colors.size()); ++i) {
        auto *swatch = new SwatchButton(colors[i].color, colorName(i), i);
        connect(swatch, &SwatchButton::clicked, this, [this, swatch] { colorChosen(swatch); });
        swatches << swatch;
        swatchWidgets << swatch;
    }

    // The click style of each button.
    leftSegment = styleSegment(false);
    leftSegment->setObjectName(QStringLiteral("leftSegment"));
    rightSegment = styleSegment(true);
    rightSegment->setObjectName(QStringLiteral("rightSegment"));

    // Size and duration: every step of a slider is stored at once.
    sizeSlider = effectSlider(EffectSettings::diameterRange.minimum, EffectSettings::diameterRange.maximum,
                              fx.diameter(), AppLanguage::text("Click effect size"));
    sizeSlider->setObjectName(QStringLiteral("sizeSlider"));
    connect(sizeSlider, &RealSlider::valueEdited, this, [this](double v) {
        m_host.effectSettings().setDiameter(v);
        saveSettings();
    });
    // The value labels start empty; updateLabels fills them once the pages are built.
    sizeLabel = new QLabel;
    durationSlider = effectSlider(EffectSettings::durationRange.minimum, EffectSettings::durationRange.maximum,
                                  fx.duration(), AppLanguage::text("Effect duration"));
    durationSlider->setObjectName(QStringLiteral("durationSlider"));
    connect(durationSlider, &RealSlider::valueEdited, this, [this](double v) {
        m_host.effectSettings().setDuration(v);
        saveSettings();
    });
    durationLabel = new QLabel;

    // The clicks card gathers colour, styles, size and duration.
    QWidget *clicksCard = card(AppLanguage::text("Clicks"), QStringLiteral("hand.tap.fill"), nullptr,
                               {settingRow(AppLanguage::text("Color"), leadingRow(swatchWidgets, 4)),
                                settingRow(AppLanguage::text("Left click"), leadingRow({leftSegment}, 12)),
                                settingRow(AppLanguage::text("Right click"), leadingRow({rightSegment}, 12)),
                                settingRow(AppLanguage::text("Size"), sizeSlider, sizeLabel),
                                settingRow(AppLanguage::text("Duration"), durationSlider, durationLabel),
                                note(AppLanguage::text("Right clicks are drawn with a dashed outline."))});

    // The spotlight: its switch shows or hides its size and opacity.
    pointerSwitch = effectSwitch(fx.spotlight(), AppLanguage::text("Pointer spotlight"));
    pointerSwitch->setObjectName(QStringLiteral("pointerSwitch"));
    // The switch only sets and saves the value; updateLabels then shows or hides pointerControls
    // to match.
    connect(pointerSwitch, &SwitchControl::clicked, this, [this](bool on) {
        m_host.effectSettings().setSpotlight(on);
        saveSettings();
    });
    pointerSizeSlider =
        effectSlider(EffectSettings::spotlightDiameterRange.minimum, EffectSettings::spotlightDiameterRange.maximum,
                     fx.spotlightDiameter(), AppLanguage::text("Spotlight size"));
    pointerSizeSlider->setObjectName(QStringLiteral("pointerSizeSlider"));
    connect(pointerSizeSlider, &RealSlider::valueEdited, this, [this](double v) {
        m_host.effectSettings().setSpotlightDiameter(v);
        saveSettings();
    });
    pointerOpacitySlider =
        effectSlider(EffectSettings::spotlightOpacityRange.minimum, EffectSettings::spotlightOpacityRange.maximum,
                     fx.spotlightOpacity(), AppLanguage::text("Spotlight opacity"));
    pointerOpacitySlider->setObjectName(QStringLiteral("pointerOpacitySlider"));
    connect(pointerOpacitySlider, &RealSlider::valueEdited, this, [this](double v) {
        m_host.effectSettings().setSpotlightOpacity(v);
        saveSettings();
    });
    pointerSizeLabel = new QLabel;
    pointerOpacityLabel = new QLabel;
    pointerControls = column({settingRow(AppLanguage::text("Size"), pointerSizeSlider, pointerSizeLabel),
                              settingRow(AppLanguage::text("Opacity"), pointerOpacitySlider, pointerOpacityLabel)},
                             14);
    QWidget *spotlightCard =
        card(AppLanguage::text("Pointer spotlight"), QStringLiteral("circle.dashed"), pointerSwitch,
             {note(AppLanguage::text("A soft circle follows the pointer, even between clicks.")), pointerControls});

    // The drag trails: their switch shows or hides the width and the
    // keep switch.
    trailSwitch = effectSwitch(fx.trails(), AppLanguage::text("Drag trails"));
    trailSwitch->setObjectName(QStringLiteral("trailSwitch"));
    // As with the spotlight, updateLabels shows or hides trailOptions from the saved value.
    connect(trailSwitch, &SwitchControl::clicked, this, [this](bool on) {
        m_host.effectSettings().setTrails(on);
        saveSettings();
    });
    retainTrailSwitch = effectSwitch(fx.keepTrails(), AppLanguage::text("Keep until the next click"));
    retainTrailSwitch->setObjectName(QStringLiteral("retainTrailSwitch"));
    connect(retainTrailSwitch, &SwitchControl::clicked, this, [this](bool on) {
        m_host.effectSettings().setKeepTrails(on);
        saveSettings();
    });
    trailWidthSlider = effectSlider(EffectSettings::trailWidthRange.minimum, EffectSettings::trailWidthRange.maximum,
                                    fx.trailWidth(), AppLanguage::text("Drag trail width"));
    trailWidthSlider->setObjectName(QStringLiteral("trailWidthSlider"));
    connect(trailWidthSlider, &RealSlider::valueEdited, this, [this](double v) {
        m_host.effectSettings().setTrailWidth(v);
        saveSettings();
    });
    trailWidthLabel = new QLabel;
    trailOptions = column({settingRow(AppLanguage::text("Width"), trailWidthSlider, trailWidthLabel),
                           settingRow(AppLanguage::text("Keep until the next click"), switchCell(retainTrailSwitch))},
                          14);
    QWidget *trailsCard =
        card(AppLanguage::text("Drag trails"), QStringLiteral("scribble.variable"), trailSwitch,
             {note(AppLanguage::text("Drags draw a line that fades from its oldest end.")), trailOptions});

    // The event read-out, in a fixed-width font so the numbers do not jump.
    // Every build starts it afresh: a press read out before a change of
    // language would stay in the old language until the next press.
    eventLabel = makeLabel(AppLanguage::text("Click in another app to see the detected event here."), 11, QFont::Normal,
                           Neon::muted(), true);
    QFont mono = QFontDatabase::systemFont(QFontDatabase::FixedFont);
    mono.setPixelSize(11);
    eventLabel->setFont(mono);
    // Its identifier for tools that look for it; screen readers read its text.
    eventLabel->setObjectName(QStringLiteral("lastMouseEvent"));
    // Selectable by mouse so the read-out can be copied.
    eventLabel->setTextInteractionFlags(Qt::TextSelectableByMouse);

    // The page, top to bottom.
    auto *page = column(
        {pageHeader(AppLanguage::text("Effects"),
                    AppLanguage::text(
                        "Choose how clicks, drags and the pointer look. The preview updates as you change settings.")),
         preview, zoomCard, clicksCard, spotlightCard, trailsCard, eventLabel},
        18);
    page->setObjectName(QStringLiteral("effectsPage"));
    return page;
}

void SettingsWindow::updateLabels()
{
    // Every control is tested before use, so this call does nothing for a control that does not
    // exist.
    const EffectSettings &fx = m_host.effectSettings();
    if (pointerControls)
        pointerControls->setVisible(fx.spotlight());
    if (pointerSizeLabel)
        pointerSizeLabel->setText(pointsLabel(fx.spotlightDiameter()));
    if (pointerOpacityLabel)
        pointerOpacityLabel->setText(percentLabel(fx.spotlightOpacity()));
    if (trailOptions)
        trailOptions->setVisible(fx.trails());
    if (trailWidthLabel)
        trailWidthLabel->setText(pointsLabel(fx.trailWidth()));
    if (sizeLabel)
        sizeLabel->setText(pointsLabel(fx.diameter()));
    if (durationLabel)
        durationLabel->setText(secondsLabel(fx.duration()));
    // With an in-range colorIndex exactly one swatch is chosen; an index outside the tags leaves
    // none chosen.
    for (SwatchButton *swatch : std::as_const(swatches))
        swatch->setChosen(swatch->tag() == fx.colorIndex());
    // setSelectedSegment reports nothing, so refreshing the segments does not start
    // clickStyleChanged again.
    if (leftSegment)
        leftSegment->setSelectedSegment(fx.leftEffectIndex());
    if (rightSegment)
        rightSegment->setSelectedSegment(fx.rightEffectIndex());
    if (enabledSwitch)
        enabledSwitch->setChecked(m_host.effectsEnabled());
    // The preview reads the values itself when it draws.
    if (previewView)
        previewView->update();
}

// The order matters: the values are stored, the sliders reread what was stored, the host drops
// trails and drag positions, the labels follow, and pointer tracking starts or stops from the
// saved spotlight switch.
void SettingsWindow::saveSettings()
{
    EffectSettings &fx = m_host.effectSettings();
    fx.save();
    // Trail width and spotlight size are stored whole: the sliders show the
    // stored value.
    if (trailWidthSlider)
        trailWidthSlider->setDoubleValue(fx.trailWidth());
    // setDoubleValue emits nothing, so neither slider's correction sends valueEdited back into
    // saveSettings.
    if (pointerSizeSlider)
        pointerSizeSlider->setDoubleValue(fx.spotlightDiameter());
    m_host.effectSettingsSaved();
    updateLabels();
    m_host.updatePointerTracking();
}

void SettingsWindow::colorChosen(SwatchButton *sender)
{
    if (!sender)
        return;
    // The swatch's tag is its colour index.
    m_host.effectSettings().setColorIndex(sender->tag());
    saveSettings();
}

void SettingsWindow::clickStyleChanged(SegmentedControl *sender)
{
    if (!sender)
        return;
    // Any sender other than the left segment is taken as the right one; the selected segment index
    // is the effect index.
    if (sender == leftSegment)
        m_host.effectSettings().setLeftEffectIndex(sender->selectedSegment());
    else
        m_host.effectSettings().setRightEffectIndex(sender->selectedSegment());
    saveSettings();
}

// Called when the zoom changes outside this window; both setters are silent, so nothing loops back
// to the host.
void SettingsWindow::followScreenZoom()
{
    if (screenZoomSwitch)
        screenZoomSwitch->setChecked(m_host.screenZoomEnabled());
    // A level not in zoomMagnifications gives -1 and leaves no segment selected.
    if (zoomMagnificationSegment)
        zoomMagnificationSegment->setSelectedSegment(
            int(m_host.zoomMagnifications().indexOf(m_host.screenZoomMagnification())));
}

void SettingsWindow::showEventText(const QString &text)
{
    if (eventLabel)
        eventLabel->setText(text);
}

// Does nothing when the Updates page was not built; makeUpdatesPage calls it once for the starting
// state.
void SettingsWindow::followReleaseControls(const QString &title, bool enabled)
{
    if (!updateCheckButton)
        return;
    updateCheckButton->setText(title);
    updateCheckButton->setEnabled(enabled);
}

void SettingsWindow::changeZoomMagnificationFromSettings(SegmentedControl *sender)
{
    if (!sender)
        return;
    const int index = sender->selectedSegment();
    const QList<double> levels = m_host.zoomMagnifications();
    // An index of -1 (no segment) or one beyond the host's level list changes nothing.
    if (index >= 0 && index < levels.size())
        m_host.setZoomMagnification(levels[index]);
}

// ---------------------------------------------------------------- Support page

QWidget *SettingsWindow::makeSupportPage()
{
    auto *copy = pushButton();
    copy->setObjectName(QStringLiteral("copySupportAddress"));
    // resetCopyButton gives the button its starting text and icon, the same state the feedback
    // timer restores.
    resetCopyButton(copy);
    connect(copy, &QPushButton::clicked, this, [this, copy] { copySupportAddress(copy); });
    copyButton = copy;
    auto *helpRow = new QWidget;
    auto *h = new QHBoxLayout(helpRow);
    h->setContentsMargins(0, 0, 0, 0);
    h->setSpacing(12);
    // The looked-up sentence gets the host's support address in place of its %@.
    h->addWidget(
        note(formatted(AppLanguage::text("Questions, problems or ideas? Write to %@ and we will get back to you."),
                       m_host.supportAddress()),
             12),
        1);
    h->addWidget(copy, 0, Qt::AlignVCenter);
    QWidget *helpCard =
        card(AppLanguage::text("Need help?"), QStringLiteral("questionmark.circle.fill"), nullptr, {helpRow});

    usageSwitch = effectSwitch(m_host.sendCrashReports(), AppLanguage::text("Send crash reports"));
    usageSwitch->setObjectName(QStringLiteral("usageSwitch"));
    connect(usageSwitch, &SwitchControl::clicked, this, [this] { usageChanged(); });
    QWidget *crashCard =
        card(AppLanguage::text("Send crash reports"), QStringLiteral("ant.fill"), usageSwitch,
             {note(AppLanguage::text("When the app crashes, sends the crash details to the developer."))});

    auto *page = column({pageHeader(AppLanguage::text("Support"),
                                    AppLanguage::text("Get help, and choose what the app may send to the developer.")),
                         helpCard, crashCard},
                        18);
    page->setObjectName(QStringLiteral("supportPage"));
    return page;
}

void SettingsWindow::resetCopyButton(QPushButton *button)
{
    button->setText(AppLanguage::text("Copy email address"));
    button->setIcon(tintedIcon(QStringLiteral("document.on.document")));
    button->setEnabled(true);
}

void SettingsWindow::copySupportAddress(QPushButton *sender)
{
    if (!sender)
        return;
    // Success is judged by copyToClipboard, which compares what the clipboard holds after writing.
    const bool copied = m_host.copyToClipboard(m_host.supportAddress());
    if (copied) {
        sender->setText(AppLanguage::text("Email address copied"));
        sender->setIcon(tintedIcon(QStringLiteral("checkmark")));
    } else {
        sender->setText(AppLanguage::text("Could not copy the email address"));
        sender->setIcon(tintedIcon(QStringLiteral("exclamationmark.circle")));
    }
    // Disabled while the outcome shows, so the button can't be pressed again during the two
    // seconds.
    sender->setEnabled(false);
    // The timer belongs to the button: a rebuilt window's button is new and
    // ready at once, and the old one's timer dies with it. A precise timer:
    // a coarse one of two seconds may end the outcome a tenth of a second
    // early.
    QPointer<QPushButton> button = sender;
    // Giving the button as the timer's context cancels the timer if the button is deleted; the
    // guarded pointer checks again before the reset.
    QTimer::singleShot(2000, Qt::PreciseTimer, sender, [this, button] {
        if (button)
            resetCopyButton(button);
    });
}

void SettingsWindow::usageChanged()
{
    // The switch is read after its click, so the host gets the new state.
    if (usageSwitch)
        m_host.setSendCrashReports(usageSwitch->isChecked());
}

// ---------------------------------------------------------------- Updates page

QWidget *SettingsWindow::makeUpdatesPage()
{
    auto *check = pushButton();
    check->setObjectName(QStringLiteral("updateCheckButton"));
    connect(check, &QPushButton::clicked, this, [this] { m_host.showUpdateCheck(); });
    updateCheckButton = check;
    // The button's starting title and enabled state come from the host's releaseControls; later
    // changes arrive through followReleaseControls.
    const SettingsHost::ReleaseControls controls = m_host.releaseControls();
    followReleaseControls(controls.title, controls.checkEnabled);

    QList<QWidget *> firstRows;
    // The version row appears only when the host knows the installed release, showing the version
    // with the build in parentheses.
    if (const auto release = m_host.installedRelease()) {
        QLabel *version = makeLabel(formatted(AppLanguage::text("Installed version %@"),
                                              release->version + QStringLiteral(" (") + release->build + u')'),
                                    13, QFont::Normal, Neon::muted(), true);
        version->setObjectName(QStringLiteral("installedVersion"));
        firstRows << version;
    }
    firstRows << leadingRow({check}, 12);
    QWidget *first = card(std::nullopt, std::nullopt, nullptr, firstRows);

    auto *notifications = pushButton(AppLanguage::text("Update Notifications…", "Subscription"));
    notifications->setObjectName(QStringLiteral("updateNotificationsButton"));
    connect(notifications, &QPushButton::clicked, this, [this] { m_host.configureUpdateNotifications(); });
    // The notifications button is disabled when the host says they are unavailable;
    // followReleaseControls does not touch it.
    notifications->setEnabled(controls.notificationsAvailable);
    updateNotificationsButton = notifications;
    QWidget *second = card(AppLanguage::text("Update Notifications"), QStringLiteral("bell"), nullptr,
                           {leadingRow({notifications}, 12)});

    // The Updates page has a title alone, with no line under it like the other pages' headers.
    QLabel *title = makeLabel(AppLanguage::text("Updates"), 28, QFont::ExtraBold, Neon::text());
    title->setObjectName(QStringLiteral("pageTitle"));
    auto *page = column({title, first, second}, 18);
    page->setObjectName(QStringLiteral("updatesPage"));
    return page;
}

} // namespace veltrim

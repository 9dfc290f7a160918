// The editor's construction, window, controls and playback. The edit list,
// masks and overlays are in RecordingEditorEdits.cpp; opening, saving,
// exporting and closing in RecordingEditorFiles.cpp.
#include "editor/RecordingEditor.h"

#include "common/AppLanguage.h"
#include "editor/EditorGeometry.h"
#include "editor/EditorLog.h"
#include "editor/EditorSymbols.h"
#include "editor/EditorTitles.h"
#include "editor/RecordingEditorExport.h"
#include "editor/RecordingEditorWindow.h"
#include "settings/Neon.h"
#include "settings/SettingsBuilders.h"

#include <QAction>
#include <QApplication>
#include <QCloseEvent>
#include <QComboBox>
#include <QFile>
#include <QFileInfo>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QPushButton>
#include <QScreen>
#include <QScrollArea>
#include <QStyleOptionButton>
#include <QStylePainter>
#include <QTimer>
#include <QVBoxLayout>

#include <malloc.h>

#include <algorithm>
#include <cmath>

namespace veltrim {

namespace {

// The editor's player runs many threads (mpv's decoders, demuxer and
// output, the GL driver's rasterisers), and the C library gives threads
// pools of memory of their own, up to eight per core, which keep what is
// freed in them: after the editor closed, half a gigabyte stayed with the
// program. Two pools for all threads from the first editor on let that
// memory go back when the editor closes (at the cost of threads waiting
// for each other in the allocator now and then, which the editor's and the
// export's work, allocating in large pieces and reusing them, barely does).
void limitMemoryPools()
{
    // The static makes mallopt run once per process, however many editors are opened; its result
    // is not acted on.
    static const bool limited = mallopt(M_ARENA_MAX, 2) == 1;
    Q_UNUSED(limited);
}

} // namespace

// ------------------------------------------------------------ window

void RecordingEditorWindow::closeDirectly()
{
    // m_direct is true only during this close, so closeEvent skips the shouldClose question; it is
    // reset afterwards so later closes ask again.
    m_direct = true;
    close();
    m_direct = false;
}

void RecordingEditorWindow::closeEvent(QCloseEvent *event)
{
    // Without a shouldClose callback, or when it agrees, the close goes ahead and willClose runs
    // after the event is accepted.
    if (!m_direct && shouldClose && !shouldClose()) {
        event->ignore();
        return;
    }
    event->accept();
    if (willClose)
        willClose();
}

bool RecordingTimeField::event(QEvent *event)
{
    // A line edit claims Ctrl+Z even with nothing to undo; then let the
    // window's Undo have it.
    if (event->type() == QEvent::ShortcutOverride) {
        // Ignoring the override and returning false lets the key reach the window's Ctrl+Z action
        // instead of the line edit.
        auto *key = static_cast<QKeyEvent *>(event);
        if (key->matches(QKeySequence::Undo) && !isUndoAvailable()) {
            event->ignore();
            return false;
        }
    }
    return QLineEdit::event(event);
}

QSize EditorButton::minimumSizeHint() const
{
    // Room for the symbol and a few letters.
    const QSize full = sizeHint();
    // With a 16-pixel symbol the button may shrink to 72 pixels, but never below what it would
    // need otherwise if that is less.
    return {std::min(full.width(), iconSize().width() + 56), full.height()};
}

void EditorButton::paintEvent(QPaintEvent *)
{
    QStylePainter painter(this);
    QStyleOptionButton option;
    initStyleOption(&option);
    if (width() < sizeHint().width() && !option.text.isEmpty()) {
        // The text loses as many pixels as the button is short: text 120 wide, size hint 200 and
        // width 170 leave 90 pixels, clamped at 0.
        const int room =
            std::max(0, option.fontMetrics.horizontalAdvance(option.text) - (sizeHint().width() - width()));
        option.text = option.fontMetrics.elidedText(option.text, Qt::ElideRight, room);
    }
    painter.drawControl(QStyle::CE_PushButton, option);
}

// ------------------------------------------------------------ building

namespace {

QWidget *editorPanel(const QList<QWidget *> &views, int spacing)
{
    auto *panel = filled(new FlippedView, Neon::sidebar(), 10, Neon::cardBorder());
    auto *stack = new QVBoxLayout(panel);
    stack->setContentsMargins(12, 10, 12, 10);
    stack->setSpacing(spacing);
    for (QWidget *view : views)
        stack->addWidget(view);
    return panel;
}

QWidget *horizontal(const QList<QWidget *> &views, int spacing, Qt::Alignment alignment = Qt::AlignVCenter)
{
    auto *row = new QWidget;
    auto *h = new QHBoxLayout(row);
    h->setContentsMargins(0, 0, 0, 0);
    h->setSpacing(spacing);
    // A null entry becomes a stretch: {a, nullptr, b} keeps a on the left and pushes b to the
    // right edge.
    for (QWidget *view : views) {
        if (view)
            h->addWidget(view, 0, alignment);
        else
            h->addStretch(1);
    }
    return row;
}

QWidget *laneRow(QWidget *label, QWidget *lane)
{
    // A fixed label width lines up the lanes of every row with each other.
    label->setFixedWidth(174);
    lane->setSizePolicy(QSizePolicy::Expanding, lane->sizePolicy().verticalPolicy());
    auto *row = new QWidget;
    auto *h = new QHBoxLayout(row);
    h->setContentsMargins(0, 0, 0, 0);
    h->setSpacing(10);
    h->addWidget(label, 0, Qt::AlignVCenter);
    h->addWidget(lane, 1, Qt::AlignVCenter);
    return row;
}

// The system font; its digits are of equal width, so clocks do not jitter.
QFont monospacedDigits(double size, QFont::Weight weight)
{
    return systemFont(size, weight);
}

} // namespace

RecordingEditor::RecordingEditor(const QString &source, const RecordingMediaFacts &media,
                                 const QList<RecordingEdit> &edits, Services services)
    : source(source)
    , duration(media.duration)
    , media(media)
    , edits(edits)
    , savedEdits(edits)
    , m_player(std::move(services.player))
    , m_platform(std::move(services.platform))
    , m_exporter(std::move(services.exporter))
{
    // Runs before the player is used, so its threads start under the two-pool limit.
    limitMemoryPools();
    // The player's item first: when it cannot be built, nothing else is.
    playback = RecordingEditTimeline::of(RecordingEditPlan::keptRanges(duration, edits));
    m_player->replaceItem(playbackItem(playback.ranges));

    m_window = new RecordingEditorWindow;
    // Closing only hides the window; the editor's destructor deletes it.
    m_window->setAttribute(Qt::WA_DeleteOnClose, false);
    QPointer<RecordingEditor> self(this);
    // Once the editor is gone, the callback answers false, so the window refuses to close.
    m_window->shouldClose = [self] { return self && self->windowShouldClose(); };
    m_window->willClose = [self] {
        if (self)
            self->windowWillClose();
    };

    // The preview takes its picture view from the player, so it is built after the player's item
    // is set.
    preview = new RecordingEditPreview(*m_player, media.displaySize);
    timeline = new RecordingRealSlider;
    timeline->setMaximum(playback.duration);
    timeline->setValue(0);
    markers = new RecordingRangeMarkers(timeline);

    // screenSize may be empty when there is no screen; windowSize then picks the size.
    const QSize size = EditorGeometry::windowSize(m_platform->screenSize());
    m_window->resize(size);
    updateWindowTitle();
    Neon::apply(m_window);
    m_window->setMinimumSize(850, 560);

    watchExports();
    buildControls();
    // Fills the edit list and the dependent controls from the edits given at construction.
    updateEdits(std::nullopt);
}

RecordingEditor::RecordingEditor()
    : duration(0)
{}

RecordingEditor::~RecordingEditor()
{
    // Stops the refreshes so refreshPlayback cannot run on a half-destroyed editor.
    if (m_timer)
        m_timer->stop();
    // An export still running goes with the editor: its job stops (its
    // render folder goes with it) and the copy rendered so far is removed.
    if (m_export) {
        // Moved out of m_export first, so the editor no longer points at the export while its job
        // is being torn down.
        const std::unique_ptr<Export> running = std::move(m_export);
        running->job.reset();
        if (!running->temporary.isEmpty())
            QFile::remove(running->temporary);
    }
    // The picture's view goes first: it draws with the player's resources.
    delete m_window;
    // The player goes only after the window, so nothing is left drawing with it.
    m_player.reset();
    // What the player, its decoders and the picture's drawing freed goes back
    // to the system rather than staying with the program.
    malloc_trim(0);
}

QWidget *RecordingEditor::window() const
{
    return m_window;
}

void RecordingEditor::setButtonAppearance(QPushButton *button, const QString &title, const QString &symbol,
                                          bool symbolOnly)
{
    // A symbol-only button keeps the title as its tooltip and accessible name.
    button->setText(symbolOnly ? QString() : title);
    button->setToolTip(title);
    button->setAccessibleName(title);
    button->setIcon(editorSymbol(symbol, Neon::text()));
}

QPushButton *RecordingEditor::makeButton(const QString &title, const QString &symbol)
{
    // The dark look of the settings window's buttons.
    QPushButton *look = pushButton();
    auto *button = new EditorButton;
    button->setStyleSheet(look->styleSheet());
    button->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
    delete look;
    setButtonAppearance(button, title, symbol);
    // Clicking a button does not take keyboard focus from the field being edited.
    button->setFocusPolicy(Qt::TabFocus);
    return button;
}

void RecordingEditor::buildControls()
{
    const auto act = [this](QPushButton *button, void (RecordingEditor::*action)()) {
        // Each button calls its member function through the pointer captured with this.
        connect(button, &QPushButton::clicked, this, [this, action] { (this->*action)(); });
    };

    // Plain views.
    playbackTime = makeLabel({}, 12, QFont::Normal, Neon::muted());
    playbackTime->setFont(monospacedDigits(12, QFont::Normal));
    selectionTime = makeLabel({}, 12, QFont::Medium, Neon::text());
    selectionTime->setFont(monospacedDigits(12, QFont::Medium));
    status = makeLabel({}, 12, QFont::Normal, Neon::muted(), true);
    status->setMinimumHeight(18);
    // Ignored horizontally, so a long status message wraps instead of widening the window; at most
    // two lines are shown.
    status->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    status->setMaximumHeight(2 * status->fontMetrics().lineSpacing() + 4);
    changes = new QComboBox;
    changes->setAccessibleName(AppLanguage::text("Edits"));
    changes->setSizeAdjustPolicy(QComboBox::AdjustToMinimumContentsLengthWithIcon);
    changes->setMinimumContentsLength(8);
    connect(changes, &QComboBox::activated, this, [this] { jumpToEdit(); });
    editDetails = makeLabel({}, 12, QFont::Normal, Neon::muted(), true);
    editDetails->setMaximumHeight(2 * editDetails->fontMetrics().lineSpacing() + 4);
    placementStart = new RecordingTimeField;
    placementEnd = new RecordingTimeField;
    for (QLineEdit *field : {placementStart, placementEnd}) {
        field->setFont(monospacedDigits(12, QFont::Normal));
        field->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
        field->setPlaceholderText(QStringLiteral("00:00.00"));
        field->setFixedWidth(86);
        // A start or end time is applied when the field loses focus or Return is pressed.
        connect(field, &QLineEdit::editingFinished, this, [this, field] { applyPlacementTime(field); });
    }
    placementStart->setAccessibleName(AppLanguage::text("Overlay start"));
    placementEnd->setAccessibleName(AppLanguage::text("Overlay end"));
    opacityTitle = makeLabel({}, 12, QFont::Normal, Neon::text());
    opacityTitle->setFont(monospacedDigits(12, QFont::Normal));
    opacitySlider = new RecordingOpacitySlider;
    opacitySlider->setAccessibleName(AppLanguage::text("Overlay opacity"));
    opacitySlider->setFilledColor(Neon::cyan());
    connect(opacitySlider, &RecordingRealSlider::valueEdited, this, [this] { adjustOpacity(); });
    opacityControl = horizontal({opacityTitle, opacitySlider}, 8);
    placementTip = makeLabel({}, 12, QFont::Normal, Neon::muted(), true);
    placementTip->setMaximumHeight(3 * placementTip->fontMetrics().lineSpacing() + 4);

    // Buttons.
    textButton = makeButton(AppLanguage::text("Add text…"), QStringLiteral("textformat"));
    imageButton = makeButton(AppLanguage::text("Add image…"), QStringLiteral("photo"));
    maskButton = makeButton(AppLanguage::text("Draw a mask"), QStringLiteral("eye.slash"));
    projectButton = makeButton(AppLanguage::text("Save project…"), QStringLiteral("folder"));
    exportButton = makeButton(AppLanguage::text("Export video…"), QStringLiteral("square.and.arrow.up"));
    // The accent bezel of the one button that makes the result.
    exportButton->setStyleSheet(QStringLiteral(
        "QPushButton { background: rgb(26,227,255); color: rgb(8,12,16); border: 1px solid rgb(26,227,255);"
        " border-radius: 7px; padding: 5px 12px; font-size: 13px; }"
        "QPushButton:hover { background: rgb(90,236,255); }"
        "QPushButton:pressed { background: rgb(20,180,205); }"
        "QPushButton:disabled { background: rgba(26,227,255,60); color: rgba(8,12,16,140); }"));
    // The icon is tinted dark to match the light accent background.
    exportButton->setIcon(editorSymbol(QStringLiteral("square.and.arrow.up"), QColor(8, 12, 16)));
    removeButton = makeButton(AppLanguage::text("Delete edit"), QStringLiteral("trash"));
    editTextButton = makeButton(AppLanguage::text("Edit text…"), QStringLiteral("pencil"));
    playButton = makeButton(AppLanguage::text("Play"), QStringLiteral("play.fill"));
    markStartButton = makeButton(AppLanguage::text("Mark start"), QStringLiteral("flag.fill"));
    markStartButton->setIcon(editorSymbol(QStringLiteral("flag.fill"), systemOrange(), false));
    clearStartButton = pushButton();
    setButtonAppearance(clearStartButton, AppLanguage::text("Clear start point"), QStringLiteral("xmark.circle"), true);
    markEndButton = makeButton(AppLanguage::text("Mark end"), QStringLiteral("flag.checkered"));
    markEndButton->setIcon(editorSymbol(QStringLiteral("flag.checkered"), systemOrange(), false));
    clearEndButton = pushButton();
    setButtonAppearance(clearEndButton, AppLanguage::text("Clear end point"), QStringLiteral("xmark.circle"), true);
    selectAllButton = makeButton(AppLanguage::text("Entire video"), QStringLiteral("arrow.left.and.right"));
    cutButton = makeButton(AppLanguage::text("Cut selected time"), QStringLiteral("scissors"));
    undoButton = makeButton(AppLanguage::text("Undo"), QStringLiteral("arrow.uturn.backward"));
    closeButton = makeButton(AppLanguage::text("Close"), QStringLiteral("xmark"));

    act(textButton, &RecordingEditor::addText);
    act(imageButton, &RecordingEditor::addImage);
    act(maskButton, &RecordingEditor::toggleMask);
    act(projectButton, &RecordingEditor::saveProject);
    act(exportButton, &RecordingEditor::save);
    act(removeButton, &RecordingEditor::removeEdit);
    act(editTextButton, &RecordingEditor::editText);
    act(playButton, &RecordingEditor::togglePlayback);
    act(markStartButton, &RecordingEditor::markStart);
    act(clearStartButton, &RecordingEditor::clearStart);
    act(markEndButton, &RecordingEditor::markEnd);
    act(clearEndButton, &RecordingEditor::clearEnd);
    act(selectAllButton, &RecordingEditor::selectAll);
    act(cutButton, &RecordingEditor::addCut);
    // The button passes false and the Ctrl+Z shortcut passes true, so undoLastEdit can tell them
    // apart.
    connect(undoButton, &QPushButton::clicked, this, [this] { undoLastEdit(false); });
    // Goes through the window's close, so unsaved edits are asked about as they are for any other
    // close.
    connect(closeButton, &QPushButton::clicked, m_window, &QWidget::close);
    connect(timeline, &RecordingRealSlider::valueEdited, this, [this] { scrub(); });

    // The play button keeps one width whatever its title.
    {
        QPushButton *pause = makeButton(AppLanguage::text("Pause"), QStringLiteral("pause.fill"));
        // Measured against a temporary Pause button, so switching the title never changes the
        // width.
        playButton->setFixedWidth(std::max(playButton->sizeHint().width(), pause->sizeHint().width()));
        delete pause;
    }

    // Row 1: tools.
    QWidget *tools =
        editorPanel({horizontal({textButton, imageButton, maskButton, nullptr, projectButton, exportButton}, 8)}, 0);

    // Row 2: the preview and the side panel.
    preview->setMinimumHeight(145);
    preview->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Expanding);
    QLabel *editsTitle = makeLabel(AppLanguage::text("Edits"), 15, QFont::Bold, Neon::text());
    QLabel *startTitle = makeLabel(AppLanguage::text("Overlay start"), 12, QFont::Normal, Neon::text());
    QLabel *endTitle = makeLabel(AppLanguage::text("Overlay end"), 12, QFont::Normal, Neon::text());
    placementSettings = new QWidget;
    {
        auto *v = new QVBoxLayout(placementSettings);
        v->setContentsMargins(0, 0, 0, 0);
        v->setSpacing(8);
        v->addWidget(horizontal({startTitle, nullptr, placementStart}, 8));
        v->addWidget(horizontal({endTitle, nullptr, placementEnd}, 8));
        v->addWidget(opacityControl);
        v->addWidget(placementTip);
    }
    QWidget *side = editorPanel(
        {horizontal({editsTitle, nullptr, removeButton}, 5), changes, editTextButton, editDetails, placementSettings},
        6);
    // editorPanel always builds a QVBoxLayout, so the cast holds; the stretch keeps the controls
    // at the top of the panel.
    static_cast<QVBoxLayout *>(side->layout())->addStretch(1);
    auto *sideScroll = new QScrollArea;
    sideScroll->setWidget(side);
    sideScroll->setWidgetResizable(true);
    sideScroll->setFrameShape(QFrame::NoFrame);
    sideScroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    sideScroll->setFixedWidth(266);
    sideScroll->viewport()->setAutoFillBackground(false);
    side->setAutoFillBackground(false);
    QWidget *work = new QWidget;
    {
        auto *h = new QHBoxLayout(work);
        h->setContentsMargins(0, 0, 0, 0);
        h->setSpacing(12);
        h->addWidget(preview, 1);
        h->addWidget(sideScroll);
    }

    // Row 3: the timeline.
    tracksView = new FlippedView;
    tracks = new QVBoxLayout(tracksView);
    tracks->setContentsMargins(0, 0, 0, 0);
    tracks->setSpacing(3);
    tracks->setAlignment(Qt::AlignTop);
    tracksScroll = new QScrollArea;
    tracksScroll->setWidget(tracksView);
    tracksScroll->setWidgetResizable(true);
    tracksView->setAutoFillBackground(false);
    tracksScroll->setFrameShape(QFrame::NoFrame);
    tracksScroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    tracksScroll->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    // The tracks scroll inside a fixed height, so adding tracks does not grow the window.
    tracksScroll->setFixedHeight(121);
    tracksScroll->viewport()->setAutoFillBackground(false);
    QLabel *timelineTitle = makeLabel(AppLanguage::text("Timeline"), 15, QFont::Bold, Neon::text());
    timeline->setAccessibleName(AppLanguage::text("Playback position"));
    timeline->setFilledColor(Neon::muted());
    QWidget *marks = new QWidget;
    {
        auto *h = new QHBoxLayout(marks);
        h->setContentsMargins(0, 0, 0, 0);
        h->setSpacing(0);
        h->addWidget(markStartButton);
        h->addSpacing(3);
        h->addWidget(clearStartButton);
        h->addSpacing(8);
        h->addWidget(markEndButton);
        h->addSpacing(3);
        h->addWidget(clearEndButton);
        h->addSpacing(8);
        h->addWidget(selectAllButton);
        h->addSpacing(8);
        h->addWidget(cutButton);
        h->addStretch(1);
        h->addSpacing(8);
        h->addWidget(selectionTime);
    }
    QWidget *timelinePanel = editorPanel(
        {horizontal({timelineTitle, nullptr, playbackTime, playButton}, 10),
         laneRow(makeLabel(AppLanguage::text("Playback position"), 12, QFont::Medium, Neon::text()), timeline),
         laneRow(makeLabel(AppLanguage::text("Edit range"), 12, QFont::Medium, Neon::text()), markers), tracksScroll,
         marks},
        6);
    timelinePanel->setAccessibleName(AppLanguage::text("Timeline"));

    // Row 4: the footer.
    QWidget *footer = new QWidget;
    {
        auto *h = new QHBoxLayout(footer);
        h->setContentsMargins(0, 0, 0, 0);
        h->setSpacing(12);
        h->addWidget(undoButton);
        h->addWidget(status, 1);
        h->addWidget(closeButton);
        for (QPushButton *b : {undoButton, closeButton})
            b->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    }

    auto *stack = new QVBoxLayout(m_window);
    stack->setContentsMargins(16, 12, 16, 10);
    stack->setSpacing(12);
    stack->addWidget(tools);
    stack->addWidget(work, 1);
    stack->addWidget(timelinePanel);
    stack->addWidget(footer);

    // The three keys, acting while the window is active.
    const auto shortcut = [this](const QKeySequence &keys, QPushButton *button) {
        auto *action = new QAction(m_window);
        action->setShortcut(keys);
        action->setShortcutContext(Qt::WindowShortcut);
        m_window->addAction(action);
        if (button) {
            // A key only does what a click would, and nothing while the button is disabled.
            connect(action, &QAction::triggered, button, [button] {
                if (button->isEnabled())
                    button->click();
            });
        }
        return action;
    };
    saveAction = shortcut(QKeySequence(Qt::CTRL | Qt::Key_S), projectButton);
    closeAction = shortcut(QKeySequence(Qt::CTRL | Qt::Key_W), closeButton);
    undoAction = shortcut(QKeySequence(Qt::CTRL | Qt::Key_Z), nullptr);
    connect(undoAction, &QAction::triggered, this, [this] {
        // The shortcut still acts while a line edit has focus, even with the Undo button disabled.
        if (undoButton->isEnabled() || qobject_cast<QLineEdit *>(QApplication::focusWidget()))
            undoLastEdit(true);
    });

    // The preview's gestures.
    QPointer<RecordingEditor> self(this);
    // The preview's callbacks check the QPointer, so a late gesture after the editor is gone does
    // nothing.
    preview->didPlace = [self](const RecordingRect &rect) {
        if (self)
            self->placeMask(rect);
    };
    preview->didAdjust = [self](const RecordingRect &rect, const RecordingEditGesturePtr &gesture) {
        if (self)
            self->adjustPlacement(rect, gesture);
    };
    preview->didHitMask = [self](QPointF point) {
        if (self)
            self->hitMask(point);
    };

    editingControls = {markStartButton, clearStartButton, markEndButton, clearEndButton, selectAllButton,
                       timeline,        playButton,       cutButton,     maskButton,     textButton,
                       imageButton,     changes,          removeButton,  editTextButton, placementStart,
                       placementEnd,    opacitySlider,    projectButton, undoButton,     closeButton};
}

void RecordingEditor::updateWindowTitle()
{
    // The project file's name is shown once there is one; otherwise the recording's.
    const QString file = QFileInfo(projectFile ? *projectFile : source).fileName();
    QString name = file;
    // "[*]" is the window's placeholder for its unsaved mark.
    name.replace(QStringLiteral("[*]"), QStringLiteral("[*][*]"));
    m_window->setWindowTitle(AppLanguage::text("Video Editor") + QStringLiteral(" \u2014 ") + name +
                             QStringLiteral("[*]"));
    // The mark shows whenever the edits differ from the last saved ones, so undoing back to them
    // clears it.
    m_window->setWindowModified(edits != savedEdits);
}

void RecordingEditor::markEdited()
{
    m_window->setWindowModified(edits != savedEdits);
}

void RecordingEditor::endEditing()
{
    // Losing focus makes a time field emit editingFinished, so a half-typed value is applied.
    if (QWidget *focus = m_window->focusWidget())
        focus->clearFocus();
}

void RecordingEditor::pausePlayback()
{
    // Also cancels a pending play-after-seek, so a seek still running ends paused.
    playAfterSeek = false;
    m_player->pause();
}

// ------------------------------------------------------------ showing and refreshing

void RecordingEditor::show()
{
    // Centres the window only on its first show, which is the one before the timer exists.
    if (!m_timer) {
        QScreen *screen = m_window->screen() ? m_window->screen() : QGuiApplication::primaryScreen();
        if (screen) {
            const QRect area = screen->availableGeometry();
            m_window->move(area.center() - QPoint(m_window->width() / 2, m_window->height() / 2));
        }
    }
    m_window->show();
    m_window->raise();
    m_window->activateWindow();
    if (m_timer)
        return;
    m_timer = new QTimer(this);
    m_timer->setTimerType(Qt::PreciseTimer);
    // Refreshes 30 times a second (1000 / 30 is 33 ms).
    m_timer->setInterval(1000 / 30);
    connect(m_timer, &QTimer::timeout, this, &RecordingEditor::refreshPlayback);
    m_timer->start();
    // Runs after this turn of the event loop, once the window is shown, and moves the playhead to
    // the start of the selected placement.
    QTimer::singleShot(0, this, [this] {
        const std::optional<int> selected = selectedPlacement();
        if (!selected || !m_timer)
            return;
        m_window->layout()->activate();
        updatePlacementControls(true);
        seekPlayback(EditorTime::insideStart(displayedRange(edits[*selected].range())), false);
        preview->update();
    });
}

RecordingEditRange RecordingEditor::playbackSelection() const
{
    // An unset start mark means 0 and an unset end mark means the recording's duration.
    return displayedRange({startMark.value_or(0), endMark.value_or(duration)});
}

double RecordingEditor::currentPosition() const
{
    // While a seek is pending, the target is reported, so the slider does not jump back to the old
    // time before the seek lands.
    if (seekTarget)
        return *seekTarget;
    const double time = m_player->currentTime();
    // A NaN or infinite time from the player reads as 0; anything else is clamped to the edited
    // length.
    if (!std::isfinite(time))
        return 0;
    return std::clamp(time, 0.0, playback.duration);
}

bool RecordingEditor::isPlaying() const
{
    // A pending play-after-seek already counts as playing, so the button shows Pause during the
    // seek.
    return playAfterSeek || !m_player->isPaused();
}

void RecordingEditor::refreshPlayback()
{
    const double position = currentPosition();
    timeline->setValue(position);
    for (RecordingPlacementTrack *track : std::as_const(placementTracks))
        track->setPlayhead(position);
    const QString clockText =
        EditorTime::clock(position) + QStringLiteral(" / ") + EditorTime::clock(playback.duration);
    // Text is set only when it changes, since this runs 30 times a second.
    if (playbackTime->text() != clockText)
        playbackTime->setText(clockText);

    const bool playing = isPlaying();
    const QString title = playing ? AppLanguage::text("Pause") : AppLanguage::text("Play");
    if (playButton->text() != title)
        setButtonAppearance(playButton, title, playing ? QStringLiteral("pause.fill") : QStringLiteral("play.fill"));

    // The position is in edited time; edit ranges are in recording time, so it is converted first.
    // The test is half-open: a range from 2 to 5 holds 2 but not 5.
    const double at = sourceTime(position);
    const auto holds = [at](const RecordingEditRange &range) { return range.start <= at && at < range.end; };
    QList<RecordingRect> masks;
    QList<RecordingGraphic> graphics;
    for (const RecordingEdit &edit : std::as_const(edits)) {
        if (edit.isMask() && holds(edit.maskValue().range))
            masks.append(edit.maskValue().rect);
        else if (edit.isOverlay() && holds(edit.overlayValue().range))
            graphics.append(edit.overlayValue().graphic);
    }
    // Updated only on change, since updateGraphics rescales every picture.
    if (masks != preview->masks) {
        preview->masks = masks;
        preview->updateMasking();
    }
    if (graphics != preview->graphics) {
        preview->graphics = graphics;
        preview->updateGraphics();
    }

    std::optional<RecordingEditPreview::Placement> handles;
    const std::optional<int> selected = selectedPlacement();
    // Handles appear only while paused, not drawing a mask, not exporting, and when the selected
    // edit is visible at the playhead.
    if (!playing && !preview->drawing() && !exportTask && selected && holds(edits[*selected].range())) {
        const RecordingEdit &edit = edits[*selected];
        handles = edit.isMask() ? RecordingEditPreview::Placement::ofMask(edit.maskValue().rect)
                                : RecordingEditPreview::Placement::ofGraphic(edit.overlayValue().graphic);
    }
    preview->setSelectedPlacement(handles);
}

// ------------------------------------------------------------ seeking and playing

void RecordingEditor::seekPlayback(double to, bool play)
{
    // Each seek takes a new number; a completion from an older seek sees a different number and is
    // ignored. Seek A gets 5 and seek B gets 6, so A's report returns early.
    const int generation = ++seekGeneration;
    // A non-finite time seeks to 0, and any time is kept within the edited length.
    const double target = std::clamp(std::isfinite(to) ? to : 0.0, 0.0, playback.duration);
    seekTarget = target;
    playAfterSeek = play;
    QPointer<RecordingEditor> self(this);
    m_player->seek(target, [self, generation](bool finished) {
        // Handled on a later turn of the main loop, whatever thread or moment
        // the player reports from.
        QTimer::singleShot(0, self, [self, generation, finished] {
            // Only the latest seek clears seekTarget and acts on the marks and play requests
            // queued for it.
            if (!self || self->seekGeneration != generation)
                return;
            self->seekTarget.reset();
            // The flags are read and cleared in one step, so each request acts once.
            const bool play = std::exchange(self->playAfterSeek, false);
            // A seek dropped for a new item leaves nothing to mark.
            if (std::exchange(self->markStartAfterSeek, false) && finished)
                self->markStart();
            if (std::exchange(self->markEndAfterSeek, false) && finished)
                self->markEnd();
            // Plays only when the seek completed; a dropped seek leaves the player paused.
            if (finished && play)
                self->m_player->play();
            self->refreshPlayback();
        });
    });
    // The slider and clock show the target at once, before the seek finishes.
    refreshPlayback();
}

void RecordingEditor::togglePlayback()
{
    if (playAfterSeek || !m_player->isPaused()) {
        pausePlayback();
        refreshPlayback();
        return;
    }
    stopDrawing();
    const double position = currentPosition();
    // Within 0.03 s of the end, Play starts again from the beginning.
    if (position >= playback.duration - 0.03)
        seekPlayback(0, true);
    else if (!seekTarget)
        m_player->play();
    else
        playAfterSeek = true;
    refreshPlayback();
}

void RecordingEditor::scrub()
{
    // Dragging the slider stops playback and seeks to the new value, paused.
    pausePlayback();
    seekPlayback(timeline->value(), false);
}

EditPlaybackItem RecordingEditor::playbackItem(const QList<RecordingEditRange> &ranges) const
{
    // Laid out by the same composition as the export's.
    EditPlaybackItem item = EditPlaybackItem::of(media.tracks, duration, ranges, media.displaySize);
    item.source = source;
    return item;
}

void RecordingEditor::replacePlayback(const RecordingEditTimeline &next)
{
    // The item is built from the new ranges before the player is touched.
    const EditPlaybackItem item = playbackItem(next.ranges);
    pausePlayback();
    m_player->replaceItem(item);
    // From here on, the position clamp and the slider's maximum use the new edited length.
    playback = next;
    timeline->setMaximum(next.duration);
}

} // namespace veltrim

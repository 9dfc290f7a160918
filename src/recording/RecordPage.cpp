/*
 * Builds the settings window's Record page as a column of cards, each made by one private method
 * that stores its controls in the page's public pointers, and also paints the two small widgets
 * the page uses: a level bar and a pair of step arrows. The constructor builds every card in page
 * order and then selects the segments from the stored choices; the pickers stay empty until
 * show(). show() copies a RecordPageModel into those pointers, so every card must exist before it
 * runs. It blocks the signals of the switches and the stop-key picker while setting them, and
 * fillPicker does the same for the display and microphone pickers. The automatic-stop fields are
 * the one exception to plain copying: text the user is typing survives show() until
 * takeTypedAutoStop() takes it.
 */
#include "recording/RecordPage.h"

#include "common/AppLanguage.h"
#include "recording/RecordingStartHotKey.h"
#include "settings/Neon.h"
#include "settings/SettingsBuilders.h"
#include "settings/SettingsFormat.h"
#include "settings/SymbolImage.h"

#include <QDir>
#include <QHBoxLayout>
#include <QIntValidator>
#include <QMouseEvent>
#include <QPainter>
#include <QSignalBlocker>
#include <QVBoxLayout>

#include <algorithm>
#include <cmath>

namespace veltrim {

namespace {

// Small muted text, used for the page's hints and for the labels that show() fills in later.
QLabel *note(const QString &text)
{
    return makeLabel(text, 11, QFont::Normal, Neon::muted(), true);
}

// The object name lets the owner or a style sheet find the button with findChild or an id
// selector.
QPushButton *button(const QString &title, const QString &name)
{
    QPushButton *b = pushButton(title);
    b->setObjectName(name);
    return b;
}

// A large button filled with a colour, with its symbol before the title.
QPushButton *bigButton(const QString &title, const QString &symbol, const QColor &fill, QFont::Weight weight)
{
    auto *b = new QPushButton(title);
    b->setIcon(QIcon(symbolImage(symbol, 15, Qt::white)));
    b->setFont(systemFont(15, weight));
    b->setMinimumHeight(34);
    b->setCursor(Qt::PointingHandCursor);
    // The hover and disabled backgrounds are derived from the same fill: 15% lighter on hover, and
    // much darker with half-transparent white text when disabled, so one colour argument styles
    // all three states.
    b->setStyleSheet(QStringLiteral("QPushButton { background: %1; color: white; border: none; border-radius: 7px;"
                                    " padding: 6px 16px; }"
                                    "QPushButton:hover { background: %2; }"
                                    "QPushButton:disabled { background: %3; color: rgba(255,255,255,110); }")
                         .arg(fill.name(), fill.lighter(115).name(), fill.darker(260).name()));
    return b;
}

// A pop-up of the page: like every pop-up of the settings window it changes
// only in its opened list (the wheel scrolls the page), and its list is
// drawn dark.
QComboBox *picker(const QString &accessibility, const QString &name)
{
    auto *p = new PopUpButton;
    p->setObjectName(name);
    p->setAccessibleName(accessibility);
    // With this policy the pop-up is sized for about 18 characters plus an icon and does not grow
    // to fit a long device name, so a long entry cannot widen the page.
    p->setSizeAdjustPolicy(QComboBox::AdjustToMinimumContentsLengthWithIcon);
    p->setMinimumContentsLength(18);
    return p;
}

SwitchControl *switchControl(bool on, const QString &accessibility, const QString &name)
{
    auto *s = new SwitchControl;
    // The state is set before the owner connects anything, so this change reaches no slot.
    s->setChecked(on);
    s->setAccessibleName(accessibility);
    s->setObjectName(name);
    return s;
}

} // namespace

// ---------------------------------------------------------------- LevelMeter

LevelMeter::LevelMeter(QWidget *parent)
    : QWidget(parent)
{
    // Matches the width of sizeHint(); only the height is fixed, so the bar can stretch sideways.
    setMinimumWidth(110);
    setFixedHeight(14);
    setAccessibleName(AppLanguage::text("Microphone input level"));
}

void LevelMeter::setValue(double dB)
{
    // A non-finite level, such as minus infinity for silence, shows as an empty bar, and finite
    // values are clamped: 3 dB draws as 0 and −80 dB as −60. An unchanged value skips the repaint.
    const double value = std::isfinite(dB) ? std::clamp(dB, minimum, maximum) : minimum;
    if (value == m_value)
        return;
    m_value = value;
    update();
}

void LevelMeter::paintEvent(QPaintEvent *)
{
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    // The half-pixel inset puts the one-pixel border on pixel centres, so it is drawn sharp and
    // not smeared over two pixels.
    const QRectF track = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
    p.setPen(Neon::cardBorder());
    p.setBrush(Neon::sidebar());
    p.drawRoundedRect(track, 3, 3);
    // The level maps linearly onto the bar: −30 dB gives (−30 + 60) / 60 = 0.5, half the width. At
    // −60 the fraction is 0 and only the empty track is drawn.
    const double fraction = (m_value - minimum) / (maximum - minimum);
    if (fraction <= 0)
        return;
    // The colour comes from the highest threshold reached: −5 dB is amber because it is at least
    // −9 but below −2, and −1 dB is red.
    const QColor colour = m_value >= critical  ? QColor(235, 64, 52)
                          : m_value >= warning ? QColor(242, 178, 36)
                                               : QColor(52, 199, 89);
    p.setPen(Qt::NoPen);
    p.setBrush(colour);
    // The fill sits one pixel inside the track on every side, and only its width is scaled by the
    // fraction.
    p.drawRoundedRect(QRectF(track.left() + 1, track.top() + 1, (track.width() - 2) * fraction, track.height() - 2), 2,
                      2);
}

// ---------------------------------------------------------------- Stepper

Stepper::Stepper(int value, QWidget *parent)
    : QWidget(parent)
{
    // Goes through the clamp, so a stored 75 shows as 59.
    setValue(value);
    setFixedSize(16, 26);
    setCursor(Qt::PointingHandCursor);
}

void Stepper::setValue(int value)
{
    // Every value is clamped to 0…59, both here and in mousePressEvent; m_value never leaves that
    // range.
    value = std::clamp(value, 0, 59);
    if (value == m_value)
        return;
    m_value = value;
    update();
}

void Stepper::paintEvent(QPaintEvent *)
{
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(Neon::cardBorder());
    p.setBrush(Neon::sidebar());
    p.drawRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), 4, 4);
    p.setPen(Qt::NoPen);
    const double cx = width() / 2.0, h = height() / 2.0;
    // The upper arrow points up and is greyed when the value is already 59 or the widget is
    // disabled. The lower arrow below is greyed at 0 in the same way.
    p.setBrush(isEnabled() && m_value < 59 ? Neon::text() : Neon::muted());
    p.drawPolygon(QPolygonF({QPointF(cx - 4, h - 3), QPointF(cx + 4, h - 3), QPointF(cx, h - 8)}));
    p.setBrush(isEnabled() && m_value > 0 ? Neon::text() : Neon::muted());
    p.drawPolygon(QPolygonF({QPointF(cx - 4, h + 3), QPointF(cx + 4, h + 3), QPointF(cx, h + 8)}));
}

void Stepper::mousePressEvent(QMouseEvent *event)
{
    // Other mouse buttons go to QWidget's default handling, so they neither step nor emit.
    if (event->button() != Qt::LeftButton)
        return QWidget::mousePressEvent(event);
    // No wrapping: the ends stay where they are.
    const int next = std::clamp(m_value + (event->position().y() < height() / 2.0 ? 1 : -1), 0, 59);
    if (next == m_value)
        return;
    m_value = next;
    update();
    // Only a change made by the user is emitted; setValue() stays silent, so show() can set the
    // arrows without echoing the value back.
    emit stepped(m_value);
}

// ---------------------------------------------------------------- The page

RecordPage::RecordPage(const RecordingPreferences &choices, QWidget *parent)
    : QWidget(parent)
{
    setObjectName(QStringLiteral("recordPage"));
    auto *v = new QVBoxLayout(this);
    v->setContentsMargins(0, 0, 0, 0);
    v->setSpacing(18);
    v->addWidget(pageHeader(AppLanguage::text("Record a demo"),
                            AppLanguage::text("Record your screen with the pointer effects included.")));
    // The cards appear in this order, and each call fills the pointers that show() later
    // dereferences.
    v->addWidget(actionCard());
    v->addWidget(targetCard());
    v->addWidget(cameraCard(choices));
    v->addWidget(soundCard(choices));
    v->addWidget(qualityCard());
    v->addWidget(startStopCard(choices));
    v->addWidget(saveCard());
    // clang-format off
    v->addWidget(note(AppLanguage::text("Saves an MP4 with your pointer effects. Global stop shortcuts need a key combination no other program holds; the Stop button always works.")));
    // clang-format on

    // The page opens on the stored choices.
    resolutionSegment->setSelectedSegment(std::clamp(choices.resolutionIndex, 0, 2));
    // Any index other than 1 falls back to the first segment: a stored 7 shows 30 fps.
    frameRateSegment->setSelectedSegment(choices.frameRateIndex == 1 ? 1 : 0);
    // Out-of-range indices land on the nearest end: a stored 5 selects the third segment (10 sec),
    // and −1 selects the first.
    countdownSegment->setSelectedSegment(std::clamp(choices.countdownIndex, 0, 2));
}

QWidget *RecordPage::actionCard()
{
    recordButton = bigButton(AppLanguage::text("Start Recording"), QStringLiteral("record.circle.fill"),
                             QColor(255, 59, 48), QFont::Bold);
    recordButton->setObjectName(QStringLiteral("recordButton"));
    recordingLabel = makeStatusLine(AppLanguage::text("Ready to record"), 12, Neon::muted());
    recordingLabel->setObjectName(QStringLiteral("recordingLabel"));
    // An ignored horizontal policy lets a long status text be cut off instead of widening the row
    // and pushing the indicator button out.
    recordingLabel->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    indicatorPositionButton =
        button(AppLanguage::text("Move Recording Indicator…"), QStringLiteral("indicatorPositionButton"));
    auto *first = new QWidget;
    auto *h = new QHBoxLayout(first);
    h->setContentsMargins(0, 0, 0, 0);
    h->setSpacing(14);
    h->addWidget(recordButton);
    // The stretch gives the label all spare width, which keeps the record button at the left and
    // the indicator button at the right.
    h->addWidget(recordingLabel, 1);
    h->addWidget(indicatorPositionButton);

    editRecordingButton = bigButton(AppLanguage::text("Edit Recording…"), QStringLiteral("scissors"),
                                    QColor(0, 122, 255), QFont::DemiBold);
    editRecordingButton->setObjectName(QStringLiteral("editRecordingButton"));
    // The action card has no title or symbol, just its two rows.
    return card(std::nullopt, std::nullopt, nullptr, {first, leadingRow({editRecordingButton}, 12)});
}

QWidget *RecordPage::targetCard()
{
    // The position in each array is the tile's tag, and show() chooses the tile whose tag equals
    // the mode view's chosenTile.
    const char *symbols[] = {"display", "macwindow", "rectangle.dashed"};
    const QString titles[] = {AppLanguage::text("Full screen"), AppLanguage::text("Single window"),
                              AppLanguage::text("Region")};
    auto *tileRow = new QWidget;
    auto *h = new QHBoxLayout(tileRow);
    h->setContentsMargins(0, 0, 0, 0);
    h->setSpacing(10);
    // Clearing first keeps captureTiles to exactly the three tiles of this build.
    captureTiles.clear();
    for (int tag = 0; tag < 3; ++tag) {
        auto *tile = new ChoiceControl(titles[tag], QString::fromLatin1(symbols[tag]), true, tag);
        tile->setObjectName(QStringLiteral("captureTile%1").arg(tag));
        captureTiles << tile;
        h->addWidget(tile, 1);
    }

    // Empty until show() fills it from the model's display entries.
    screenPicker = picker(AppLanguage::text("Display to capture"), QStringLiteral("screenPicker"));
    screenRow = settingRow(AppLanguage::text("Display"), screenPicker);

    chooseRegionButton = button(AppLanguage::text("Select Region…"), QStringLiteral("chooseRegionButton"));
    regionLabel = note(QString());
    regionLabel->setObjectName(QStringLiteral("regionLabel"));
    regionControls = new QWidget;
    auto *r = new QHBoxLayout(regionControls);
    r->setContentsMargins(0, 0, 0, 0);
    r->setSpacing(12);
    r->addWidget(chooseRegionButton);
    r->addWidget(regionLabel, 1);

    // Filled by show() from the mode view's note.
    targetNote = note(QString());
    targetNote->setObjectName(QStringLiteral("targetNote"));
    return card(AppLanguage::text("What to record"), QStringLiteral("rectangle.dashed.badge.record"), nullptr,
                {tileRow, screenRow, regionControls, targetNote});
}

QWidget *RecordPage::cameraCard(const RecordingPreferences &choices)
{
    recordingCameraSwitch = switchControl(choices.cameraEnabled, AppLanguage::text("Include camera"),
                                          QStringLiteral("recordingCameraSwitch"));
    cameraSettingsButton = button(AppLanguage::text("Adjust Camera…"), QStringLiteral("cameraSettingsButton"));
    // This reflects only the stored choice; show() then enables the button from
    // model.cameraSettingsEnabled().
    cameraSettingsButton->setEnabled(choices.cameraEnabled);
    return card(AppLanguage::text("Camera"), QStringLiteral("video.fill"), nullptr,
                {settingRow(AppLanguage::text("Include camera"),
                            leadingRow({recordingCameraSwitch, cameraSettingsButton}, 12))});
}

QWidget *RecordPage::soundCard(const RecordingPreferences &choices)
{
    microphonePicker = picker(AppLanguage::text("Microphone to record"), QStringLiteral("microphonePicker"));
    microphoneTestButton = button(AppLanguage::text("Test microphone"), QStringLiteral("microphoneTestButton"));
    microphoneLevel = new LevelMeter;
    microphoneLevel->setObjectName(QStringLiteral("microphoneLevel"));
    auto *levelRow = new QWidget;
    auto *h = new QHBoxLayout(levelRow);
    h->setContentsMargins(0, 0, 0, 0);
    h->setSpacing(12);
    h->addWidget(microphoneTestButton);
    // The meter takes the spare width and is centred vertically beside the taller button.
    h->addWidget(microphoneLevel, 1, Qt::AlignVCenter);
    microphoneTestStatus = note(QString());
    microphoneTestStatus->setObjectName(QStringLiteral("microphoneTestStatus"));
    // Stays hidden until showMicrophoneTest() is asked to show a status.
    microphoneTestStatus->hide();
    systemAudioCheckbox =
        switchControl(choices.systemAudio, AppLanguage::text("System audio"), QStringLiteral("systemAudioCheckbox"));
    return card(AppLanguage::text("Sound"), QStringLiteral("mic.fill"), nullptr,
                {settingRow(AppLanguage::text("Microphone"), microphonePicker),
                 settingRow(AppLanguage::text("Microphone input level"), levelRow), microphoneTestStatus,
                 settingRow(AppLanguage::text("System audio"), switchCell(systemAudioCheckbox)),
                 note(AppLanguage::text("System audio includes sound playing anywhere on this computer."))});
}

QWidget *RecordPage::qualityCard()
{
    // The segment order gives indices 0 to 2, the range that the constructor and show() clamp the
    // stored resolution index to.
    resolutionSegment =
        choiceSegment({AppLanguage::text("Full HD"), AppLanguage::text("4K"), AppLanguage::text("Original resolution")},
                      AppLanguage::text("Resolution"));
    resolutionSegment->setObjectName(QStringLiteral("resolutionSegment"));
    // The rates are shown as they stand in every language.
    frameRateSegment =
        choiceSegment({QStringLiteral("30 fps"), QStringLiteral("60 fps")}, AppLanguage::text("Frame rate"));
    frameRateSegment->setObjectName(QStringLiteral("frameRateSegment"));
    return card(AppLanguage::text("Quality"), QStringLiteral("sparkles.tv"), nullptr,
                {settingRow(AppLanguage::text("Resolution"), leadingRow({resolutionSegment}, 12)),
                 settingRow(AppLanguage::text("Frame rate"), leadingRow({frameRateSegment}, 12)),
                 note(AppLanguage::text("Recording quality depends on the source resolution."))});
}

QWidget *RecordPage::startStopCard(const RecordingPreferences &choices)
{
    const QString seconds = AppLanguage::text("%d sec");
    // Each call copies the translated text before replacing, so count(5) gives "5 sec" in English
    // while `seconds` keeps its "%d". Segments 0, 1 and 2 are 3, 5 and 10 seconds.
    const auto count = [&seconds](int n) { return QString(seconds).replace(QStringLiteral("%d"), QString::number(n)); };
    countdownSegment = choiceSegment({count(3), count(5), count(10)}, AppLanguage::text("Countdown"));
    countdownSegment->setObjectName(QStringLiteral("countdownSegment"));

    autoStopSegment =
        choiceSegment({AppLanguage::text("Off"), AppLanguage::text("Set time")}, AppLanguage::text("Auto stop"));
    autoStopSegment->setObjectName(QStringLiteral("autoStopSegment"));
    // Segment 1, "Set time", stands for automatic stop on.
    autoStopSegment->setSelectedSegment(choices.autoStopOn ? 1 : 0);
    // Builds one number's field and stepper and returns them through the reference parameters. The
    // stepper clamps the value to 0…59; the field shows the number as given.
    const auto part = [](int value, const QString &accessibility, QLineEdit *&field, Stepper *&stepper) {
        field = new QLineEdit(QString::number(value));
        field->setFont(systemFont(13, QFont::DemiBold));
        field->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
        field->setFixedWidth(40);
        field->setAccessibleName(accessibility);
        stepper = new Stepper(value);
        stepper->setAccessibleName(accessibility);
    };
    const QString autoStop = AppLanguage::text("Auto stop");
    // Raw pointers are used here because the lambda's reference parameters cannot bind to the
    // QPointer members; the members are assigned from them afterwards.
    QLineEdit *minutesField = nullptr, *secondsField = nullptr;
    Stepper *minutesStepper = nullptr, *secondsStepper = nullptr;
    part(choices.autoStopMinutes, autoStop + QStringLiteral(" (") + AppLanguage::text("min") + u')', minutesField,
         minutesStepper);
    part(choices.autoStopSeconds, autoStop + QStringLiteral(" (") + AppLanguage::text("sec") + u')', secondsField,
         secondsStepper);
    minutesField->setObjectName(QStringLiteral("autoStopMinutesField"));
    secondsField->setObjectName(QStringLiteral("autoStopSecondsField"));
    autoStopMinutesField = minutesField;
    autoStopSecondsField = secondsField;
    autoStopMinutesStepper = minutesStepper;
    autoStopSecondsStepper = secondsStepper;
    autoStopTimeControls = new QWidget;
    auto *t = new QHBoxLayout(autoStopTimeControls);
    t->setContentsMargins(0, 0, 0, 0);
    t->setSpacing(4);
    t->addWidget(minutesField);
    t->addWidget(minutesStepper);
    t->addWidget(makeLabel(AppLanguage::text("min"), 13, QFont::Normal, Neon::muted()));
    t->addSpacing(14);
    t->addWidget(secondsField);
    t->addWidget(secondsStepper);
    t->addWidget(makeLabel(AppLanguage::text("sec"), 13, QFont::Normal, Neon::muted()));
    // The minutes and seconds show only while automatic stop is on; show() repeats this rule.
    autoStopTimeControls->setVisible(choices.autoStopOn);

    startKeyPicker = picker(AppLanguage::text("Start shortcut"), QStringLiteral("startKeyPicker"));
    startKeyPicker->addItems(recordingStartShortcutEntries());
    // The selection uses the shortcut's enum value as the row, so the entries are expected in the
    // enum's order.
    startKeyPicker->setCurrentIndex(int(choices.startShortcut()));
    startKeyNote = note(QString());
    startKeyNote->setObjectName(QStringLiteral("startKeyNote"));

    stopKeyPicker = picker(AppLanguage::text("Stop shortcut"), QStringLiteral("stopKeyPicker"));
    // This order sets the meaning of stopKeyIndex: 0 is double Escape, 1 is F8 and 2 is
    // Command-Escape, hence the clamp to 0…2 below.
    for (RecordingStopKey key : {RecordingStopKey::doubleEscape, RecordingStopKey::f8, RecordingStopKey::commandEscape})
        stopKeyPicker->addItem(AppLanguage::text(recordingStopKeyTitle(key)));
    stopKeyPicker->setCurrentIndex(std::clamp(choices.stopKeyIndex, 0, 2));

    return card(AppLanguage::text("Start and stop"), QStringLiteral("keyboard"), nullptr,
                {settingRow(AppLanguage::text("Countdown"), leadingRow({countdownSegment}, 12)),
                 settingRow(AppLanguage::text("Auto stop"), leadingRow({autoStopSegment, autoStopTimeControls}, 14)),
                 settingRow(AppLanguage::text("Start shortcut"), startKeyPicker, nullptr, 260), startKeyNote,
                 settingRow(AppLanguage::text("Stop shortcut"), stopKeyPicker, nullptr, 260)});
}

QWidget *RecordPage::saveCard()
{
    directoryLabel = makeLabel(QString(), 12, QFont::Normal, Neon::text(), true);
    directoryLabel->setObjectName(QStringLiteral("directoryLabel"));
    // As with the status line, a long folder path is cut off instead of widening the card.
    directoryLabel->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    chooseDirectoryButton = button(AppLanguage::text("Choose Save Folder…"), QStringLiteral("chooseDirectoryButton"));
    auto *row = new QWidget;
    auto *h = new QHBoxLayout(row);
    h->setContentsMargins(0, 0, 0, 0);
    h->setSpacing(12);
    h->addWidget(directoryLabel, 1);
    h->addWidget(chooseDirectoryButton);
    return card(AppLanguage::text("Save"), QStringLiteral("folder.fill"), nullptr, {row});
}

void RecordPage::show(const RecordPageModel &model)
{
    const RecordingPreferences &choices = model.choices;
    // The mode view decides which tile is chosen, which of the display and region rows show, and
    // the note under them.
    const CaptureModeView view = model.modeView();
    for (ChoiceControl *tile : std::as_const(captureTiles))
        tile->setChosen(tile->tag() == view.chosenTile);
    screenRow->setVisible(view.showsDisplayRow);
    regionControls->setVisible(view.showsRegionControls);
    regionLabel->setText(model.regionLabel());
    targetNote->setText(view.note);
    // Choosing a region, the save folder and the indicator position are allowed only while the
    // recorder is idle.
    chooseRegionButton->setEnabled(model.recorderIdle);

    // Both pickers are rebuilt only when their entries changed, so an unchanged list keeps its
    // items.
    fillPicker(screenPicker, model.targets.displayEntries(), model.targets.displayIndex());
    fillPicker(microphonePicker, model.targets.microphoneEntries(), model.targets.microphoneIndex());

    {
        // The blocker lives only inside this brace block, so the switch's signal is silenced just
        // while it is set from the model. The owner does not see this as a user change.
        const QSignalBlocker block(recordingCameraSwitch);
        recordingCameraSwitch->setChecked(choices.cameraEnabled);
    }
    cameraSettingsButton->setEnabled(model.cameraSettingsEnabled());
    {
        const QSignalBlocker block(systemAudioCheckbox);
        systemAudioCheckbox->setChecked(choices.systemAudio);
    }
    // The same clamps as in the constructor, applied again because the choices may have changed
    // since.
    resolutionSegment->setSelectedSegment(std::clamp(choices.resolutionIndex, 0, 2));
    frameRateSegment->setSelectedSegment(choices.frameRateIndex == 1 ? 1 : 0);
    countdownSegment->setSelectedSegment(std::clamp(choices.countdownIndex, 0, 2));
    autoStopSegment->setSelectedSegment(choices.autoStopOn ? 1 : 0);
    autoStopTimeControls->setVisible(choices.autoStopOn);
    // A field being typed into keeps its text until it is taken.
    if (!autoStopMinutesField->isModified())
        autoStopMinutesField->setText(QString::number(choices.autoStopMinutes));
    if (!autoStopSecondsField->isModified())
        autoStopSecondsField->setText(QString::number(choices.autoStopSeconds));
    // The steppers follow the stored values even while their fields hold untaken text; setValue()
    // clamps and emits nothing.
    autoStopMinutesStepper->setValue(choices.autoStopMinutes);
    autoStopSecondsStepper->setValue(choices.autoStopSeconds);
    {
        // Only the stop picker is blocked here; the segments above are set without blockers.
        const QSignalBlocker block(stopKeyPicker);
        stopKeyPicker->setCurrentIndex(std::clamp(choices.stopKeyIndex, 0, 2));
    }

    const SaveFolderLine folder = saveFolderLine(model.saveFolder, QDir::homePath());
    directoryLabel->setText(folder.text);
    directoryLabel->setToolTip(folder.toolTip);
    chooseDirectoryButton->setEnabled(model.recorderIdle);

    const RecordPageButtons buttons = model.buttons();
    recordButton->setEnabled(buttons.record);
    editRecordingButton->setEnabled(buttons.edit);
    // The record and edit buttons follow the model's button rules, while the indicator button uses
    // the same idle rule as the region and folder buttons.
    indicatorPositionButton->setEnabled(model.recorderIdle);
}

void RecordPage::showMicrophoneTest(const QString &buttonTitle, double level, bool statusVisible, const QString &status)
{
    microphoneTestButton->setText(buttonTitle);
    // The level passes through LevelMeter's clamp, so a non-finite level shows as an empty bar.
    microphoneLevel->setValue(level);
    microphoneTestStatus->setText(status);
    microphoneTestStatus->setVisible(statusVisible);
}

QString RecordPage::autoStopText(RecordingPreferences::AutoStopPart part) const
{
    // The raw text, taken or not and not checked as a number.
    return part == RecordingPreferences::minutes ? autoStopMinutesField->text() : autoStopSecondsField->text();
}

std::optional<QString> RecordPage::takeTypedAutoStop(RecordingPreferences::AutoStopPart part)
{
    QLineEdit *field = part == RecordingPreferences::minutes ? autoStopMinutesField : autoStopSecondsField;
    if (!field->isModified())
        return std::nullopt;
    // Clearing the mark hands the field back to show(), which will write the stored number over it
    // next time. The text returned may be empty.
    field->setModified(false);
    return field->text();
}

void fillPicker(QComboBox *picker, const QStringList &entries, std::optional<int> index)
{
    // A null pointer, such as a QPointer whose picker was destroyed, is ignored.
    if (!picker)
        return;
    const QSignalBlocker block(picker);
    QStringList current;
    for (int i = 0; i < picker->count(); ++i)
        current << picker->itemText(i);
    // The entries are compared as texts, and the list is rebuilt only when they differ. An
    // unchanged list is not cleared and filled again.
    if (current != entries) {
        picker->clear();
        picker->addItems(entries);
    }
    // Only an index inside the new entries is selected: with three entries, index 3, a negative
    // index or no index all give −1, an empty selection.
    picker->setCurrentIndex(index && *index >= 0 && *index < entries.size() ? *index : -1);
}

} // namespace veltrim

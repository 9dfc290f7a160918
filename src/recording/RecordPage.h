#pragma once

// The settings window's Record page: every choice of a recording and the
// buttons that start one, open the editor, place the indicator, choose a
// region, adjust the camera, test the microphone and choose the save folder.
// Built from the settings window's building blocks; it holds no state of its
// own. The owner connects the controls' signals and copies the page model
// into it after every change.
//
//   auto *page = new RecordPage(choices);
//   connect(page->recordButton, &QPushButton::clicked, this, &RecordingController::startRecording);
//   ...
//   page->show(model);          // tiles, rows, pickers, buttons, folder line
//   page->showMicrophoneTest(test.buttonTitle(), test.level(), test.statusVisible(), test.statusText());

#include "recording/RecordPageModel.h"
#include "settings/SettingsControls.h"

#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QList>
#include <QPointer>
#include <QPushButton>
#include <QWidget>

namespace veltrim {

// The microphone level in dB from −60 to 0: green, amber from −9, red from −2.
class LevelMeter : public QWidget
{
    Q_OBJECT
public:
    explicit LevelMeter(QWidget *parent = nullptr);
    static constexpr double minimum = -60, maximum = 0, warning = -9, critical = -2;
    double value() const { return m_value; }
    void setValue(double dB);
    QSize sizeHint() const override { return {110, 14}; }

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    double m_value = minimum;
};

// Up and down arrows over a whole number from 0 to 59, beside its field.
class Stepper : public QWidget
{
    Q_OBJECT
public:
    explicit Stepper(int value, QWidget *parent = nullptr);
    int value() const { return m_value; }
    // Clamps to 0…59; emits nothing.
    void setValue(int value);
    QSize sizeHint() const override { return {16, 26}; }

signals:
    // The user stepped.
    void stepped(int value);

protected:
    void paintEvent(QPaintEvent *event) override;
    void mousePressEvent(QMouseEvent *event) override;

private:
    int m_value = 0;
};

class RecordPage : public QWidget
{
    Q_OBJECT
public:
    // Built on the stored choices; the pickers stay empty until show().
    explicit RecordPage(const RecordingPreferences &choices, QWidget *parent = nullptr);

    // Copies the model into the controls without sending their signals.
    void show(const RecordPageModel &model);
    void showMicrophoneTest(const QString &buttonTitle, double level, bool statusVisible, const QString &status);
    // Reads the automatic-stop fields as the user left them.
    QString autoStopText(RecordingPreferences::AutoStopPart part) const;
    // The text typed into an automatic-stop field since it was last taken
    // (none when nothing was typed); taking it lets show() write the field
    // again. Until then show() leaves the field as typed.
    std::optional<QString> takeTypedAutoStop(RecordingPreferences::AutoStopPart part);

    // Action card.
    QPointer<QPushButton> recordButton;
    QPointer<QLabel> recordingLabel;
    QPointer<QPushButton> indicatorPositionButton;
    QPointer<QPushButton> editRecordingButton;
    // What to record.
    QList<ChoiceControl *> captureTiles;
    QPointer<QWidget> screenRow;
    QPointer<QComboBox> screenPicker;
    QPointer<QWidget> regionControls;
    QPointer<QPushButton> chooseRegionButton;
    QPointer<QLabel> regionLabel;
    QPointer<QLabel> targetNote;
    // Camera.
    QPointer<SwitchControl> recordingCameraSwitch;
    QPointer<QPushButton> cameraSettingsButton;
    // Sound.
    QPointer<QComboBox> microphonePicker;
    QPointer<QPushButton> microphoneTestButton;
    QPointer<LevelMeter> microphoneLevel;
    QPointer<QLabel> microphoneTestStatus;
    QPointer<SwitchControl> systemAudioCheckbox;
    // Quality.
    QPointer<SegmentedControl> resolutionSegment;
    QPointer<SegmentedControl> frameRateSegment;
    // Start and stop.
    QPointer<SegmentedControl> countdownSegment;
    QPointer<SegmentedControl> autoStopSegment;
    QPointer<QWidget> autoStopTimeControls;
    QPointer<QLineEdit> autoStopMinutesField;
    QPointer<QLineEdit> autoStopSecondsField;
    QPointer<Stepper> autoStopMinutesStepper;
    QPointer<Stepper> autoStopSecondsStepper;
    QPointer<QComboBox> startKeyPicker;
    QPointer<QLabel> startKeyNote;
    QPointer<QComboBox> stopKeyPicker;
    // Save.
    QPointer<QLabel> directoryLabel;
    QPointer<QPushButton> chooseDirectoryButton;

private:
    QWidget *actionCard();
    QWidget *targetCard();
    QWidget *cameraCard(const RecordingPreferences &choices);
    QWidget *soundCard(const RecordingPreferences &choices);
    QWidget *qualityCard();
    QWidget *startStopCard(const RecordingPreferences &choices);
    QWidget *saveCard();
};

// Fills a pop-up with entries (only when they changed) and selects one
// (none: -1), without sending its signals.
void fillPicker(QComboBox *picker, const QStringList &entries, std::optional<int> index);

} // namespace veltrim

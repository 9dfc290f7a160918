#pragma once

// The camera sheet: a window-modal dialog on the settings window where the
// user picks the camera, the inset's shape, size and place and the
// background blur, over a live preview. It edits a copy of the settings
// and hands it back only when closed with Done.
//
//   auto *sheet = new CameraSettingsSheet(RecordingCameraSettings::load(defaults), targetSize,
//                                         screenHeight, settingsWindow);
//   sheet->present([&](std::optional<RecordingCameraSettings> result) {
//       if (result) result->save(defaults);     // Done; Cancel or Escape: none
//   });
//
// Everything runs on the main thread except the camera's start, which waits
// for the first picture on a pool thread and reports back here; a preview
// that was replaced (another camera chosen, a camera plugged in or out)
// drops its late failure. The preview is refreshed every 0.05 s from the
// camera's newest picture.

#include "camera/CameraBackend.h"
#include "camera/CameraPlacementView.h"
#include "camera/RecordingCamera.h"
#include "camera/RecordingCameraSettings.h"

#include <QDialog>
#include <QSizeF>
#include <QTimer>

#include <functional>
#include <memory>
#include <optional>

class QCheckBox;
class QComboBox;
class QLabel;
class QPushButton;

namespace veltrim {

class RealSlider;
class SegmentedControl;

class CameraSettingsSheet : public QDialog
{
public:
    using Completion = std::function<void(const std::optional<RecordingCameraSettings> &)>;

    // targetSize: the capture target's size, none when the window to record
    // is chosen only at the start (then the canvas is 16:9). screenHeight:
    // the visible height of the parent's screen.
    CameraSettingsSheet(const RecordingCameraSettings &settings, const std::optional<QSizeF> &targetSize,
                        double screenHeight, QWidget *parent,
                        std::shared_ptr<CameraBackend> backend = CameraBackend::shared());
    ~CameraSettingsSheet() override;

    // Shows the sheet on its parent and starts the preview; the completion
    // runs once when it ends.
    void present(Completion completion);

    // The preview's height for a screen: between 180 and 405 points.
    static double previewHeight(double screenHeight);
    // The shape's 18 x 18 icon.
    static QPixmap shapeIcon(RecordingCameraShape shape);

    const RecordingCameraSettings &options() const { return m_options; }
    CameraPlacementView *preview() const { return m_preview; }
    QComboBox *devicePicker() const { return m_devicePicker; }
    QComboBox *shapePicker() const { return m_shapePicker; }
    SegmentedControl *previewMode() const { return m_previewMode; }
    QCheckBox *blurCheckbox() const { return m_blur; }
    RealSlider *sizeSlider() const { return m_sizeSlider; }
    QWidget *placementControls() const { return m_placementControls; }
    QLabel *statusLabel() const { return m_status; }
    QLabel *windowHint() const { return m_windowHint; }
    std::shared_ptr<RecordingCamera> camera() const { return m_camera; }
    bool previewTicking() const { return m_previewTimer.isActive(); }

    void refreshDevices();
    void startPreview();
    void deviceChanged();
    void shapeChanged(int index);
    void previewModeChanged(int index);
    void blurChanged(bool on);
    void sizeChanged();
    void cancel();
    void accept() override; // Done
    // The 0.05 s tick: the newest picture into the preview, the status line.
    void previewTick();

protected:
    void showEvent(QShowEvent *event) override;

private:
    void ended(int code);

    std::shared_ptr<CameraBackend> m_backend;
    RecordingCameraSettings m_options;
    QComboBox *m_devicePicker = nullptr;
    QComboBox *m_shapePicker = nullptr;
    SegmentedControl *m_previewMode = nullptr;
    QCheckBox *m_blur = nullptr;
    RealSlider *m_sizeSlider = nullptr;
    CameraPlacementView *m_preview = nullptr;
    QWidget *m_placementControls = nullptr;
    QLabel *m_windowHint = nullptr;
    QLabel *m_status = nullptr;

    std::shared_ptr<RecordingCamera> m_camera;
    RecordingCamera::Cancel m_previewTask;
    QTimer m_previewTimer;
    std::unique_ptr<CameraDeviceWatch> m_deviceWatch;
    std::optional<QString> m_error;
    Completion m_completion;
    bool m_ended = false;
};

} // namespace veltrim

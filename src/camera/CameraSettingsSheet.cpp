/*
 * The constructor builds the controls and ties each one to a handler that edits m_options, the
 * sheet's own copy of the settings. present then fills the device list, starts a preview camera
 * and the 50 ms tick, and watches for cameras coming and going. startPreview replaces any running
 * camera: it flags the old attempt's shared atomic as cancelled and starts the new camera on the
 * camera work pool, and only a failure comes back, queued to the main thread. previewTick pulls
 * the newest picture and the status text. When the dialog finishes, ended tears all of this down
 * once and hands the completion the copy on Done, or nothing otherwise.
 */
#include "camera/CameraSettingsSheet.h"

#include "common/AppLanguage.h"
#include "camera/CameraInsetDrawing.h"
#include "camera/CameraLog.h"
#include "camera/CameraWork.h"
#include "platform/x11/X11.h"
#include "settings/Neon.h"
#include "settings/SettingsBuilders.h"
#include "settings/SettingsControls.h"

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPointer>
#include <QPushButton>
#include <QVBoxLayout>

#include <utility>

namespace veltrim {
namespace {

// Width in points of the content column; the hints and the preview are held to it so everything
// lines up.
constexpr int contentWidth = 506;

QString shapeTitle(RecordingCameraShape shape)
{
    // Each shape maps to its translated picker title; the empty fallback is reached only by a
    // value outside these cases.
    switch (shape) {
    case RecordingCameraShape::rectangle:
        return AppLanguage::text("Rectangle");
    case RecordingCameraShape::circle:
        return AppLanguage::text("Circle");
    case RecordingCameraShape::portrait:
        return AppLanguage::text("Portrait rectangle");
    case RecordingCameraShape::heart:
        return AppLanguage::text("Heart");
    case RecordingCameraShape::star:
        return AppLanguage::text("Star");
    }
    return {};
}

// Stops a preview camera and lets go of it on a pool thread: destroying a
// camera waits for the camera thread, which may be busy opening the next
// camera, and the main thread must not wait for that.
void release(std::shared_ptr<RecordingCamera> camera)
{
    // A null camera has nothing to stop or let go of.
    if (!camera)
        return;
    // The stop itself runs at once on the calling thread; only the final reset, which may wait,
    // moves to the pool.
    camera->stop();
    // The pointer is moved into the task so the caller keeps no reference, and the lambda is
    // mutable so reset can drop it on the pool thread.
    cameraWork().start([camera = std::move(camera)]() mutable { camera.reset(); });
}

QLabel *hint(const QString &text)
{
    QLabel *label = makeLabel(text, 12, QFont::Normal, Neon::muted(), true);
    label->setMaximumWidth(contentWidth);
    return label;
}

} // namespace

double CameraSettingsSheet::previewHeight(double screenHeight)
{
    // Screen height less 305 points for the rest of the sheet, clamped to 180..405: 1080 gives
    // 775, so 405; 600 gives 295; 400 gives 95, so 180.
    return std::min(405.0, std::max(180.0, screenHeight - 305));
}

QPixmap CameraSettingsSheet::shapeIcon(RecordingCameraShape shape)
{
    QPixmap icon(18, 18);
    icon.fill(Qt::transparent);
    QPainter painter(&icon);
    painter.setRenderHint(QPainter::Antialiasing);
    // The area less 2 points each way; the shape at its proportions inside,
    // centred, drawn y up like every inset outline.
    const double a = shape.aspect();
    // Fits the shape into 16 x 16 at its aspect: wide shapes take the full width and tall ones the
    // full height, so aspect 2 gives 16 x 8 and aspect 0.75 gives 12 x 16.
    const double w = std::min(16 * a, 16.0), h = w / a;
    // Centred on (9, 9), the middle of the 18 x 18 pixmap.
    const QRectF r(9 - w / 2, 9 - h / 2, w, h);
    // The path is built y up; yUpToRows(18) turns it into pixmap rows before filling.
    painter.fillPath(yUpToRows(18).map(shape.path(r)), Neon::text());
    return icon;
}

CameraSettingsSheet::CameraSettingsSheet(const RecordingCameraSettings &settings,
                                         const std::optional<QSizeF> &targetSize, double screenHeight, QWidget *parent,
                                         std::shared_ptr<CameraBackend> backend)
    : QDialog(parent, Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint)
    , m_backend(std::move(backend))
    , m_options(settings)
{
    setWindowTitle(AppLanguage::text("Camera settings"));
    // Window-modal: only the parent window is blocked, not the rest of the application.
    setWindowModality(Qt::WindowModal);
    Neon::apply(this);

    m_devicePicker = new PopUpButton;
    m_devicePicker->setAccessibleName(AppLanguage::text("Camera"));
    // An ignored horizontal policy keeps a long camera name from widening the fixed-width column.
    m_devicePicker->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Fixed);
    // activated fires only on a user's choice, so setCurrentIndex in refreshDevices does not
    // restart the preview.
    connect(m_devicePicker, &QComboBox::activated, this, [this] { deviceChanged(); });

    m_shapePicker = new PopUpButton;
    m_shapePicker->setAccessibleName(AppLanguage::text("Camera shape"));
    for (RecordingCameraShape::Value shape : RecordingCameraShape::allCases)
        m_shapePicker->addItem(QIcon(shapeIcon(shape)), shapeTitle(shape));
    // The rows follow allCases, so this relies on int(shape) being the shape's position there, the
    // same position shapeChanged reads back.
    m_shapePicker->setCurrentIndex(int(m_options.shape()));
    connect(m_shapePicker, &QComboBox::activated, this, [this](int index) { shapeChanged(index); });

    m_previewMode =
        new SegmentedControl({AppLanguage::text("Large preview"), AppLanguage::text("Recording placement")});
    // The sheet opens on the large preview, which is why the placement controls start hidden
    // below.
    m_previewMode->setSelectedSegment(0);
    m_previewMode->setSelectedSegmentColor(Neon::cyan());
    connect(m_previewMode, &SegmentedControl::activated, this, [this](int index) { previewModeChanged(index); });

    m_blur = new QCheckBox(AppLanguage::text("Blur background"));
    m_blur->setChecked(m_options.blurBackground);
    // clicked, not toggled: setChecked above does not call blurChanged, and only the user's clicks
    // do.
    connect(m_blur, &QCheckBox::clicked, this, [this](bool on) { blurChanged(on); });

    m_sizeSlider = new RealSlider(RecordingCameraSettings::minimumSize, RecordingCameraSettings::maximumSize);
    m_sizeSlider->setDoubleValue(m_options.size);
    m_sizeSlider->setAccessibleName(AppLanguage::text("Camera size"));
    connect(m_sizeSlider, &RealSlider::valueEdited, this, [this] { sizeChanged(); });

    // The canvas aspect is the target's width over its height, e.g. 1920 x 1200 gives 1.6, or 16:9
    // when there is no target or a side is not positive.
    const double aspect = targetSize && targetSize->width() > 0 && targetSize->height() > 0
                              ? targetSize->width() / targetSize->height()
                              : 16.0 / 9.0;
    m_preview = new CameraPlacementView(m_options, aspect);
    m_preview->setFixedSize(contentWidth, int(previewHeight(screenHeight)));
    // The QPointer guard makes a move reported after the sheet is gone write nothing.
    m_preview->moved = [self = QPointer<CameraSettingsSheet>(this)](double x, double y) {
        if (self) {
            self->m_options.x = x;
            self->m_options.y = y;
        }
    };

    m_status = hint(AppLanguage::text("Starting camera…"));
    // Room stays reserved when the status is empty, so the fixed-size dialog does not jump as the
    // text comes and goes.
    m_status->setMinimumHeight(32);
    m_status->setAlignment(Qt::AlignLeft | Qt::AlignTop);

    QPushButton *cancelButton = pushButton(AppLanguage::text("Cancel"));
    connect(cancelButton, &QPushButton::clicked, this, [this] { cancel(); });
    QPushButton *doneButton = pushButton(AppLanguage::text("Done"));
    // Return means Done wherever the focus is (Escape cancels a dialog by
    // itself): no button takes the default role by getting focus.
    cancelButton->setAutoDefault(false);
    doneButton->setAutoDefault(false);
    doneButton->setDefault(true);
    connect(doneButton, &QPushButton::clicked, this, [this] { accept(); });

    const QString dragHint =
        AppLanguage::text("Drag the camera to move it. Use the arrow keys when the preview is focused.");
    QList<QWidget *> placement{hint(dragHint), settingRow(AppLanguage::text("Camera size"), m_sizeSlider)};
    // With no target yet, a further hint says the layout follows the window chosen at recording
    // time.
    if (!targetSize) {
        m_windowHint = hint(AppLanguage::text("The layout adapts to the window you choose when recording starts."));
        placement << m_windowHint;
    }
    m_placementControls = column(placement, 8);
    // Shown only while the Recording placement segment is selected; see previewModeChanged.
    m_placementControls->setVisible(false);

    auto *buttons = new QWidget;
    auto *buttonRow = new QHBoxLayout(buttons);
    buttonRow->setContentsMargins(0, 0, 0, 0);
    buttonRow->setSpacing(10);
    buttonRow->addStretch(1);
    buttonRow->addWidget(cancelButton);
    buttonRow->addWidget(doneButton);

    QWidget *content =
        column({settingRow(AppLanguage::text("Camera"), m_devicePicker),
                settingRow(AppLanguage::text("Camera shape"), m_shapePicker), leadingRow({m_previewMode}, 12),
                leadingRow({m_blur}, 12), m_preview, m_placementControls, m_status, buttons},
               12);
    content->setFixedWidth(contentWidth);
    auto *outer = new QVBoxLayout(this);
    outer->setContentsMargins(20, 18, 20, 18);
    outer->addWidget(content);
    // The dialog takes its layout's size and cannot be resized, and it grows or shrinks as the
    // placement controls are shown or hidden.
    outer->setSizeConstraint(QLayout::SetFixedSize);

    // The 0.05 s refresh; a precise timer keeps the ticks evenly spaced.
    m_previewTimer.setInterval(50);
    m_previewTimer.setTimerType(Qt::PreciseTimer);
    connect(&m_previewTimer, &QTimer::timeout, this, [this] { previewTick(); });
    // finished comes from Done, Cancel and Escape alike, so ended is the one place where teardown
    // happens.
    connect(this, &QDialog::finished, this, [this](int code) { ended(code); });
}

CameraSettingsSheet::~CameraSettingsSheet()
{
    // Any start still running sees the flag and gives up; the camera is let go of on the pool so
    // destruction does not wait on the main thread.
    if (m_previewTask)
        *m_previewTask = true;
    release(std::exchange(m_camera, nullptr));
}

void CameraSettingsSheet::showEvent(QShowEvent *event)
{
    // A sheet has a title and nothing else: no button to close, minimise or
    // maximise it (Cancel and Done end it). Before the window is mapped, so
    // the window manager decorates it so from the start.
    x11::setTitleBarOnly(quint32(winId()));
    QDialog::showEvent(event);
}

void CameraSettingsSheet::present(Completion completion)
{
    // The completion is stored before anything can end the sheet.
    m_completion = std::move(completion);
    m_devicePicker->setFocus();
    show();
    refreshDevices();
    startPreview();
    // The preview is restarted both here and when devices change, and the tick reads whichever
    // camera is current.
    m_previewTimer.start();
    // The watch lives in m_deviceWatch; ended drops it, and that stops these calls.
    m_deviceWatch = m_backend->watchDevices([self = QPointer<CameraSettingsSheet>(this)] {
        // Only while the sheet is still shown on its parent.
        if (self && !self->m_ended && self->isVisible()) {
            self->refreshDevices();
            self->startPreview();
        }
    });
}

void CameraSettingsSheet::refreshDevices()
{
    m_devicePicker->clear();
    // Row 0 carries no data, so choosing it makes deviceChanged clear the device ID.
    m_devicePicker->addItem(AppLanguage::text("Default camera"));
    for (const CameraDevice &device : m_backend->devices())
        m_devicePicker->addItem(device.localizedName, device.uniqueID);
    if (m_options.deviceID) {
        // Each device row holds its uniqueID as data; the stored ID is matched against it.
        const int index = m_devicePicker->findData(*m_options.deviceID);
        if (index >= 0) {
            m_devicePicker->setCurrentIndex(index);
        } else {
            // The stored camera is not plugged in: kept, so the choice survives.
            m_devicePicker->addItem(AppLanguage::text("Camera unavailable"), *m_options.deviceID);
            // This row carries the stored ID, so leaving it selected keeps that ID in m_options.
            m_devicePicker->setCurrentIndex(m_devicePicker->count() - 1);
        }
    } else {
        m_devicePicker->setCurrentIndex(0);
    }
}

void CameraSettingsSheet::startPreview()
{
    // The old attempt is flagged first, so its failure, if any, is dropped when it arrives.
    if (m_previewTask)
        *m_previewTask = true;
    release(std::exchange(m_camera, nullptr));
    // The new camera gets the current blur choice from m_options.
    auto camera = std::make_shared<RecordingCamera>(m_options.blurBackground, m_backend);
    m_camera = camera;
    // Cleared along with the image, so the tick shows the waiting text until pictures or a new
    // error arrive.
    m_error.reset();
    m_preview->setImage(std::nullopt);

    // A fresh flag for each attempt; the failure report compares it with m_previewTask to tell
    // whether it is still current.
    auto cancel = std::make_shared<std::atomic<bool>>(false);
    m_previewTask = cancel;
    // Copies, so the pool task reads no member of the sheet.
    const std::optional<QString> deviceID = m_options.deviceID;
    const QPointer<CameraSettingsSheet> self(this);
    std::shared_ptr<CameraBackend> backend = m_backend;
    // The task shares the camera, so the camera outlives the start that
    // runs on it even when the sheet lets go of it meanwhile. The failure
    // report holds no camera: the attempt is known by its cancel flag, and
    // the last reference to a camera is never dropped on the main thread.
    cameraWork().start([self, camera, cancel, deviceID, backend] {
        // The camera starts only once access is confirmed; either failure takes the same reporting
        // path.
        Result<void> started = backend->confirmAccess();
        if (started)
            started = camera->start(deviceID, cancel);
        // On success nothing is reported, and the tick picks up the pictures.
        if (started)
            return; // the tick shows the pictures
        const Error error = started.error();
        // Queued to the application object so the report runs on the main thread; the sheet itself
        // is checked through the QPointer.
        QMetaObject::invokeMethod(
            qApp,
            [self, cancel, error] {
                // A replaced or abandoned attempt fails silently.
                if (!self || self->m_previewTask != cancel || *cancel || RecordingCamera::isCancellation(error))
                    return;
                qCDebug(lcCamera) << "Camera preview failed:" << error.message;
                self->m_error = error.message;
                // The failed camera is only stopped and stays in m_camera until the next
                // startPreview or ended lets go of it.
                if (self->m_camera)
                    self->m_camera->stop();
            },
            Qt::QueuedConnection);
    });
}

void CameraSettingsSheet::previewTick()
{
    // With no camera the preview is cleared.
    m_preview->setImage(m_camera ? m_camera->latestImage() : std::nullopt);
    QString text;
    // The error wins; otherwise the waiting text shows while no picture has come, and the status
    // is empty once one has.
    if (m_error)
        text = *m_error;
    else if (!m_preview->image())
        text = AppLanguage::text("Waiting for camera video…");
    // The label is set only when the text changes, not on every 50 ms tick.
    if (m_status->text() != text)
        m_status->setText(text);
}

void CameraSettingsSheet::deviceChanged()
{
    const QVariant data = m_devicePicker->currentData();
    // Only camera rows carry a string; the default row clears the ID and starts the default
    // camera.
    if (data.typeId() == QMetaType::QString)
        m_options.deviceID = data.toString();
    else
        m_options.deviceID.reset();
    startPreview();
}

void CameraSettingsSheet::shapeChanged(int index)
{
    // Rejects an index outside allCases, such as -1 from an empty picker.
    if (index < 0 || index >= int(RecordingCameraShape::allCases.size()))
        return;
    // The choice is stored as its raw value, then the preview is redrawn with it.
    m_options.savedShape = RecordingCameraShape(RecordingCameraShape::allCases[std::size_t(index)]).rawValue();
    m_preview->setSettings(m_options);
}

void CameraSettingsSheet::previewModeChanged(int index)
{
    // Segment 1 is Recording placement and segment 0 the large preview.
    const bool placement = index == 1;
    m_preview->setShowingPlacement(placement);
    m_preview->setAccessibleName(placement ? AppLanguage::text("Camera placement preview")
                                           : AppLanguage::text("Camera video preview"));
    m_placementControls->setVisible(placement);
}

void CameraSettingsSheet::blurChanged(bool on)
{
    m_options.blurBackground = on;
    // The running camera changes its blur live without a restart; later cameras take it from
    // m_options in startPreview.
    if (m_camera)
        m_camera->setBlurBackground(on);
}

void CameraSettingsSheet::sizeChanged()
{
    // The preview redraws at the new size at once.
    m_options.size = m_sizeSlider->doubleValue();
    m_preview->setSettings(m_options);
}

void CameraSettingsSheet::cancel()
{
    // Only a shown sheet is finished, so a call after it has ended does nothing.
    if (isVisible())
        done(QDialog::Rejected);
}

void CameraSettingsSheet::accept()
{
    if (isVisible())
        done(QDialog::Accepted);
}

void CameraSettingsSheet::ended(int code)
{
    // Guards against a second finished signal: the teardown and the completion run once.
    if (m_ended)
        return;
    m_ended = true;
    // The result is taken before teardown; only Done yields settings.
    const std::optional<RecordingCameraSettings> result =
        code == QDialog::Accepted ? std::optional(m_options) : std::nullopt;
    if (m_previewTask)
        *m_previewTask = true;
    m_previewTask.reset();
    m_previewTimer.stop();
    // Dropping the watch stops the device callbacks.
    m_deviceWatch.reset();
    release(std::exchange(m_camera, nullptr));
    m_preview->setImage(std::nullopt);
    // The completion runs last, after the camera, timer and watch are all gone.
    if (m_completion)
        m_completion(result);
}

} // namespace veltrim

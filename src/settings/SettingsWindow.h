#pragma once

#include "settings/EffectPreviewView.h"
#include "settings/SettingsBuilders.h"
#include "settings/SettingsControls.h"

#include <QDialog>
#include <QList>
#include <QObject>
#include <QPointer>
#include <QPushButton>
#include <QWidget>

class QAction;
class QComboBox;
class QScrollArea;
class QVBoxLayout;

namespace veltrim {

class SettingsHost;

// The sheet open on a window: a visible modal dialog that is a direct child
// of it; null when there is none.
QDialog *sheetAttachedTo(const QWidget *window);
// Opens a dialog as a sheet of a window (window-modal, parented to it).
void beginSheetOn(QWidget *window, QDialog *dialog);

// The settings window as a top-level widget: an ordinary decorated window
// that closing only hides.
class SettingsWindowWidget : public QWidget
{
    Q_OBJECT
public:
    explicit SettingsWindowWidget(QWidget *parent = nullptr);

signals:
    void closeRequested();

protected:
    void closeEvent(QCloseEvent *event) override;
};

// The paged settings window: sidebar with the page list, the language choice
// and the effects switch; the Effects, Record, Support and (in the build that
// checks for releases) Updates pages. Its controls edit the host's effect
// values and store every change at once. A change of display language
// rebuilds the whole window in place.
class SettingsWindow : public QObject
{
    Q_OBJECT
public:
    enum Page { effectsPage = 0, recordPage = 1, supportPage = 2, updatesPage = 3 };

    explicit SettingsWindow(SettingsHost &host, QObject *parent = nullptr);
    ~SettingsWindow() override;

    // Builds (or rebuilds) the window and all its pages, hidden.
    void createSettings();
    // Shows a page; an index with no page is ignored.
    void showPage(int index);
    // Action of the sidebar rows.
    void navigate(ChoiceControl *sender);
    // Action of the language choice: stores the choice and rebuilds the
    // window, or, while a recording runs, a sheet is open or the region
    // picker is open, puts the choice back and changes nothing.
    void languageChanged();

    // Refreshes everything derived from the effect values.
    void updateLabels();
    // Stores the effect values and lets the program follow them.
    void saveSettings();
    void colorChosen(SwatchButton *sender);
    void clickStyleChanged(SegmentedControl *sender);
    void changeZoomMagnificationFromSettings(SegmentedControl *sender);
    // The zoom card shows the host's switch and level.
    void followScreenZoom();
    // The event read-out shows a text.
    void showEventText(const QString &text);
    // The Updates page's check button takes a title and an enabled state.
    void followReleaseControls(const QString &title, bool enabled);
    void copySupportAddress(QPushButton *sender);
    void usageChanged();

    // The open sheet: a visible window-modal dialog on the window.
    QDialog *attachedSheet() const;
    // Opens a dialog as a sheet of the window.
    void beginSheet(QDialog *dialog);

    // Index of the selected language item (0: follow the system).
    static int languageIndex();

    // Actions whose shortcuts work while the window is active (the status
    // menu's "Settings…" and quit items); every build adds them to the new
    // window.
    QList<QPointer<QAction>> windowActions;

    // ----- the window and its controls (replaced at every build) -----
    QPointer<SettingsWindowWidget> settingsWindow;
    QPointer<SwitchControl> enabledSwitch;
    QList<ChoiceControl *> navItems;
    QList<QWidget *> pages;
    QPointer<QWidget> pageHolder;
    QPointer<QScrollArea> pageScroll;
    QPointer<QComboBox> languagePicker;
    int currentPage = 0;

    // Effects page.
    QPointer<EffectPreviewView> previewView;
    QPointer<SegmentedControl> zoomMagnificationSegment;
    QPointer<SwitchControl> screenZoomSwitch;
    QList<SwatchButton *> swatches;
    QPointer<SegmentedControl> leftSegment;
    QPointer<SegmentedControl> rightSegment;
    QPointer<RealSlider> sizeSlider;
    QPointer<RealSlider> durationSlider;
    QPointer<QLabel> sizeLabel;
    QPointer<QLabel> durationLabel;
    QPointer<SwitchControl> pointerSwitch;
    QPointer<RealSlider> pointerSizeSlider;
    QPointer<RealSlider> pointerOpacitySlider;
    QPointer<QLabel> pointerSizeLabel;
    QPointer<QLabel> pointerOpacityLabel;
    QPointer<QWidget> pointerControls;
    QPointer<SwitchControl> trailSwitch;
    QPointer<RealSlider> trailWidthSlider;
    QPointer<QLabel> trailWidthLabel;
    QPointer<SwitchControl> retainTrailSwitch;
    QPointer<QWidget> trailOptions;
    QPointer<QLabel> eventLabel;

    // Support page.
    QPointer<SwitchControl> usageSwitch;
    QPointer<QPushButton> copyButton;

    // Updates page.
    QPointer<QPushButton> updateCheckButton;
    QPointer<QPushButton> updateNotificationsButton;

private:
    QWidget *makeSidebar();
    QWidget *makeEffectsPage();
    QWidget *makeSupportPage();
    QWidget *makeUpdatesPage();
    SegmentedControl *styleSegment(bool right);
    RealSlider *effectSlider(double minimum, double maximum, double value, const QString &accessibility);
    SwitchControl *effectSwitch(bool on, const QString &accessibility);
    void rebuildForLanguage();
    void resetCopyButton(QPushButton *button);

    SettingsHost &m_host;
    QPointer<QVBoxLayout> m_holderLayout;
    bool m_rebuildPending = false;
};

} // namespace veltrim

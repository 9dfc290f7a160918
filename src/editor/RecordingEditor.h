#pragma once

// The recording editor: one window over one recording, in which the user
// plays and scrubs the recording as it will look after its cuts, marks a
// range and cuts it out, draws masks, adds text and picture overlays, moves,
// resizes and times them, undoes, saves the edits as a project and exports
// the edited copy.
//
//   RecordingEditor::open(path, {}, this, [this](Result<std::unique_ptr<RecordingEditor>> editor) {
//       if (!editor) { show(editor.error().message); return; }
//       (*editor)->closed = [this] { recordingEditor.reset(); };
//       recordingEditor = std::move(*editor);
//       recordingEditor->show();
//   });
//   ...
//   if (recordingEditor && recordingEditor->exportTask) refuseToQuit();
//
// Edits, marks and cuts are kept in source time; the player, the slider, the
// clock, the tracks and typed times use edited time (EditorTime). Every
// change of the edit list first records an undo step, then updates the
// window's unsaved mark (the window-modified flag). The editor reports the
// outcome of everything it does in its status line.
//
// The player, the desktop (questions, file choosers, reveal) and the
// exporter come in as interfaces, so the whole editor runs in tests with
// fakes; open() uses the real ones.

#include "edit/RecordingEdit.h"
#include "editor/EditExport.h"
#include "editor/EditPlayer.h"
#include "editor/EditUndoHistory.h"
#include "editor/EditorPlatform.h"
#include "editor/EditorTime.h"
#include "editor/RecordingEditPreview.h"
#include "editor/RecordingMediaFacts.h"
#include "editor/RecordingTimelineControls.h"
#include "platform/core/Result.h"

#include <QFuture>
#include <QFutureWatcher>
#include <QMap>
#include <QObject>
#include <QPointer>
#include <QPromise>
#include <QString>

#include <functional>
#include <memory>
#include <optional>

class QAction;
class QComboBox;
class QLabel;
class QLineEdit;
class QPushButton;
class QScrollArea;
class QTimer;
class QVBoxLayout;
class QWidget;

namespace veltrim {

class RecordingEditorWindow;
class RecordingTimeField;

class RecordingEditor : public QObject
{
    Q_OBJECT
public:
    // What the editor works with besides the recording.
    struct Services {
        std::unique_ptr<EditPlayer> player;
        std::shared_ptr<EditorPlatform> platform;
        // Makes the job of one export (EditExportRenderJob::starter() for
        // real); none: exports fail with "Could not start saving the video.".
        EditExportStarter exporter;
    };

    // What opening learns of a file before any window exists: the
    // recording (for a project, the one the project names), its media, the
    // edit list (a project's restored edits, else none) and the project
    // file.
    struct Loaded {
        QString source;
        RecordingMediaFacts media;
        QList<RecordingEdit> edits;
        std::optional<QString> projectFile;
    };
    // Reads a recording, or a project file (recognised by its extension, in
    // any letter case) with the recording it names, and checks them.
    // Blocking file I/O, on any thread. Throws EditError with the reason to
    // show.
    static Loaded load(const QString &path);

    using Loader = std::function<Loaded(const QString &path)>;
    using Opened = std::function<void(Result<std::unique_ptr<RecordingEditor>>)>;

    // Opens a recording or a project into a new editor whose window is
    // built but not shown, without holding the main thread: the file is
    // read (load) on a thread of its own (a file system that hangs keeps
    // only that thread; the application waits for it only when it goes,
    // before its teardown), then the editor is built on the main thread
    // and handed to `opened` there, or the failure, whose message is the
    // reason to show. `opened` runs once, after this call has returned,
    // unless `context` (which may be null) has been destroyed by then.
    // `accessDirectory` is accepted for callers that hold access to a
    // folder; Linux grants file access without it.
    static void open(const QString &path, const QString &accessDirectory, QObject *context, Opened opened);
    // The same with the given services and reader (tests pass fakes).
    static void open(const QString &path, const QString &accessDirectory, QObject *context, Opened opened,
                     std::function<Services()> services, Loader loader = &RecordingEditor::load);

    // The player, desktop and exporter the program uses.
    static Services defaultServices();

    // Builds the editor and its hidden window over a recording that has
    // been checked (probeRecording) and its edit list (restored edits count
    // as saved). Throws EditError when the player's item cannot be built.
    RecordingEditor(const QString &source, const RecordingMediaFacts &media, const QList<RecordingEdit> &edits,
                    Services services);
    // An editor without a recording, window or player, for the
    // application's tests of rules that read only `exportTask` and `closed`;
    // nothing else may be called on it.
    RecordingEditor();
    ~RecordingEditor() override;

    // Shows and activates the window and starts the playback refresh.
    void show();

    // Present exactly while an export runs; quitting is refused meanwhile.
    // Cancelling it cancels the export.
    std::optional<QFuture<void>> exportTask;
    // Fired once after the window has closed (on the next turn of the event
    // loop, so the owner may delete the editor from it).
    std::function<void()> closed;

    // ----- The recording and the project
    const QString source;
    const double duration;
    const RecordingMediaFacts media;
    std::optional<QString> projectFile;

    // ----- Edits, marks and history
    QList<RecordingEdit> edits;
    QList<RecordingEdit> savedEdits;
    EditUndoHistory undoHistory;
    std::optional<double> startMark; // source seconds; none: the start
    std::optional<double> endMark;   // none: the end
    RecordingEditTimeline playback;  // what the player holds now

    // ----- Playback state
    std::optional<double> seekTarget; // edited time of the seek in flight
    int seekGeneration = 0;
    bool playAfterSeek = false;
    // Marks asked for while a seek is in flight: set once it lands, on the
    // frame it shows (the time asked may lie inside that frame).
    bool markStartAfterSeek = false;
    bool markEndAfterSeek = false;

    // ----- The window and its controls (owned by the window)
    QWidget *window() const;
    EditPlayer *player() const { return m_player.get(); }
    RecordingEditPreview *preview = nullptr;
    RecordingRealSlider *timeline = nullptr;
    RecordingRangeMarkers *markers = nullptr;
    QWidget *tracksView = nullptr;
    QVBoxLayout *tracks = nullptr;
    QScrollArea *tracksScroll = nullptr;
    QMap<int, RecordingPlacementTrack *> placementTracks;
    QMap<int, QPushButton *> placementLabels;
    QLabel *playbackTime = nullptr;
    QLabel *selectionTime = nullptr;
    QLabel *status = nullptr;
    QComboBox *changes = nullptr;
    QLabel *editDetails = nullptr;
    QWidget *placementSettings = nullptr;
    QLineEdit *placementStart = nullptr;
    QLineEdit *placementEnd = nullptr;
    QLabel *opacityTitle = nullptr;
    RecordingOpacitySlider *opacitySlider = nullptr;
    QWidget *opacityControl = nullptr;
    QLabel *placementTip = nullptr;
    QPushButton *editTextButton = nullptr;
    QPushButton *projectButton = nullptr;
    QPushButton *cutButton = nullptr;
    QPushButton *maskButton = nullptr;
    QPushButton *textButton = nullptr;
    QPushButton *imageButton = nullptr;
    QPushButton *undoButton = nullptr;
    QPushButton *removeButton = nullptr;
    QPushButton *playButton = nullptr;
    QPushButton *exportButton = nullptr;
    QPushButton *clearStartButton = nullptr;
    QPushButton *clearEndButton = nullptr;
    QPushButton *markStartButton = nullptr;
    QPushButton *markEndButton = nullptr;
    QPushButton *selectAllButton = nullptr;
    QPushButton *closeButton = nullptr;
    // The controls disabled while an export runs.
    QList<QWidget *> editingControls;
    // Ctrl+S, Ctrl+Z, Ctrl+W.
    QAction *saveAction = nullptr;
    QAction *undoAction = nullptr;
    QAction *closeAction = nullptr;

    // ----- Window
    void updateWindowTitle();
    // Whether a question or file chooser of the editor is open.
    bool hasSheet() const { return m_sheetOpen; }

    // ----- Time mapping (over `playback`)
    double displayedTime(double source) const { return EditorTime::displayedTime(playback, source); }
    RecordingEditRange displayedRange(const RecordingEditRange &range) const
    {
        return EditorTime::displayedRange(playback, range);
    }
    double sourceTime(double edited) const { return EditorTime::sourceTime(playback, edited); }
    double sourceEndTime(double edited) const { return EditorTime::sourceEndTime(playback, edited); }
    // The marked range in edited time.
    RecordingEditRange playbackSelection() const;
    // The position in edited time: the pending seek's target, else the
    // player's time clamped to the playback (not finite: 0).
    double currentPosition() const;
    double sourcePosition() const { return sourceTime(currentPosition()); }

    // ----- Playback
    void refreshPlayback();
    void seekPlayback(double to, bool play);
    // Loads the player with new kept ranges; throws EditError when the item
    // cannot be built, changing nothing.
    void replacePlayback(const RecordingEditTimeline &timeline);
    void togglePlayback();
    void scrub();
    bool isPlaying() const;

    // ----- Edit list, marks, cuts, undo
    void updateEdits(std::optional<int> selected);
    void updateSelection();
    void markStart();
    void markEnd();
    void clearStart();
    void clearEnd();
    void selectAll();
    void addCut();
    void recordUndo(RecordingEditGesture *gesture = nullptr);
    // `fromKey`: Ctrl+Z, which first undoes typing in a time field.
    void undoLastEdit(bool fromKey = false);
    void jumpToEdit();
    void selectEdit(int index);
    void removeEdit();
    // The selected index of the edit list (-1: none).
    int selectedIndex() const;

    // ----- Masks and overlays
    // The selected edit when it is a mask or an overlay.
    std::optional<int> selectedPlacement() const;
    void updatePlacementControls(bool revealSelected);
    void updateOpacityLabel();
    void stopDrawing();
    void toggleMask();
    void placeMask(const RecordingRect &rect);
    void addText();
    void editText();
    void requestText(const QString &text, const QString &validationMessage, std::optional<int> editing);
    void addImage();
    void addOverlay(const RecordingBitmap &picture, const RecordingOverlay::Content &content,
                    const RecordingRect &rect);
    // The caps of a project file, applied when an edit is made: false (with
    // the reason in the status line) when the list holds as many edits as a
    // project can, or when the overlays of `next` would not fit the pixel
    // budget of a project being opened.
    bool roomForAnotherEdit();
    bool overlaysFit(const QList<RecordingEdit> &next);
    void adjustPlacement(const RecordingRect &rect, const RecordingEditGesturePtr &gesture);
    void hitMask(QPointF point);
    void adjustTiming(EditorTime::Boundary boundary, double time, bool finished,
                      const RecordingEditGesturePtr &gesture);
    void applyPlacementTime(QLineEdit *field);
    void adjustOpacity();

    // ----- Saving, export, closing
    void saveProject();
    void presentProjectSave(std::function<void()> completion);
    void writeProject(const QString &to, std::function<void()> completion);
    // The export button: cancels a running export, or asks where to export.
    void save();
    void exportTo(const QString &destination);
    // Ends a running export as its Cancel button does (a copy already being
    // put in place is let finish) and calls `then` once it has ended and
    // cleaned up; at once without an export.
    void cancelExport(std::function<void()> then);
    // The folder prefix of an export's own files in the cache folder.
    static QString exportFolderPrefix() { return QStringLiteral("Veltrim-Edit-"); }
    // Removes what exports of earlier runs left in the cache folder (a run
    // that crashed or was killed): export and render folders no running copy
    // of the program uses.
    static void removeLeftovers();
    // Whether the window may close now; may ask first and call `then` later.
    bool canClose(std::function<void()> then);
    // Whether the program may quit as far as this editor goes: as
    // canClose(), except that a question or chooser of the editor that is
    // open keeps the quit only while there are unsaved edits, and then
    // brings the window forward with it.
    bool canQuit(std::function<void()> then);
    bool windowShouldClose();
    void windowWillClose();

    // The fixed placements of new overlays.
    static constexpr RecordingRect textPlacement{0.15, 0.07, 0.7, 0.24};
    static constexpr RecordingRect picturePlacement{0.25, 0.35, 0.5, 0.4};

private:
    // The player's item of kept ranges.
    EditPlaybackItem playbackItem(const QList<RecordingEditRange> &ranges) const;
    void buildControls();
    QPushButton *makeButton(const QString &title, const QString &symbol);
    void setButtonAppearance(QPushButton *button, const QString &title, const QString &symbol, bool symbolOnly = false);
    void rebuildTracks();
    void markEdited();
    void endEditing();
    void pausePlayback();
    // Seeks to a frame inside the edit unless the position already shows it.
    void showEdit(int index);
    void watchExports();
    void runExport();
    void finishExport(const std::optional<EditError> &error);
    // The words for an export's failure: a system error about a file of the
    // export's own names the user's destination instead, and a full disk the
    // folder that has no room left.
    struct Export;
    QString exportFailureText(const EditError &error, const Export &job) const;
    void publishExport();
    void openSheet() { m_sheetOpen = true; }
    void closeSheet() { m_sheetOpen = false; }

    std::unique_ptr<EditPlayer> m_player;
    std::shared_ptr<EditorPlatform> m_platform;
    EditExportStarter m_exporter;
    RecordingEditorWindow *m_window = nullptr;
    QTimer *m_timer = nullptr;
    bool m_sheetOpen = false;
    bool m_closing = false;

    // The running export.
    std::unique_ptr<Export> m_export;
    QFutureWatcher<void> m_exportWatcher;
};

} // namespace veltrim

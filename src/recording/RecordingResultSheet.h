#pragma once

// The outcome of a recording, shown on the settings window: a window-modal
// dialog "Demo video saved" with the file's path and the buttons "Close",
// "Show in Folder" and "Edit Recording…", or "Recording could not be
// completed" with the failure text exactly as the recorder gave it.
//
//   switch (recordingResultAction(pendingQuit, url, error)) { ... }
//   auto *sheet = RecordingResultSheet::saved(path, settingsWindow, &reveal,
//                                             [this](const QString &file) { editRecording(file); });
//   sheet->answered = [this](int) { recordingResultAlert = nullptr; };
//   sheet->present();
//   ...
//   sheet->endWithResponse(RecordingResultSheet::endedByStart);   // a new start ends it
//
// The answers carry the response codes 1000 (Close), 1001 (Show in Folder),
// 1002 (Edit Recording…); a sheet ended by a new start answers −1001, which
// does nothing more. The dialog deletes itself once answered.

#include "platform/x11/FileReveal.h"
#include "recording/RecordingRecovery.h"

#include <QDialog>
#include <QString>
#include <QStringList>
#include <QUrl>

#include <functional>
#include <optional>

class QLabel;
class QPushButton;

namespace veltrim {

using FileRevealOutcome = FileReveal::Outcome;

class RecordingResultSheet : public QDialog
{
    Q_OBJECT
public:
    enum Response : int { close = 1000, showInFolder = 1001, editRecording = 1002, endedByStart = -1001 };

    static RecordingResultSheet *saved(const QString &path, QWidget *parent, FileReveal *reveal,
                                       std::function<void(const QString &)> edit);
    static RecordingResultSheet *failed(const QString &message, QWidget *parent);
    // What a start gave back: "Recording recovered" with the files saved
    // now (those the program left unsaved, those whose saving had failed),
    // the files moved as they are, and the folders where recordings wait for
    // room ("Recording not saved yet" when that is all); the buttons "Close"
    // and, when a file is named, "Show in Folder" (which shows the first
    // one). A start ends it as it ends the saved sheet.
    static RecordingResultSheet *recovered(const RecordingRecovery::Outcome &outcome, QWidget *parent,
                                           FileReveal *reveal);

    // Runs once with the response, before its action (reveal, edit).
    std::function<void(int response)> answered;
    // How "Show in Folder" went (it may answer after the sheet is gone):
    // the file shown by the file manager, its folder opened instead, or
    // neither.
    std::function<void(FileRevealOutcome)> revealed;

    // Shows the sheet, modal to its parent window only.
    void present();
    // Ends the sheet as if answered with `response`.
    void endWithResponse(int response);

    bool isSavedSheet() const { return m_saved; }
    QString message() const;
    QString informativeText() const;
    QList<QPushButton *> buttons() const { return m_buttons; }

protected:
    void reject() override;
    void paintEvent(QPaintEvent *event) override;

private:
    RecordingResultSheet(const QString &message, const QString &informative, QWidget *parent);
    QPushButton *addButton(const QString &title, int response);

    bool m_saved = false;
    bool m_ended = false;
    QString m_path;
    FileReveal *m_reveal = nullptr;
    std::function<void(const QString &)> m_edit;
    QLabel *m_message = nullptr;
    QLabel *m_informative = nullptr;
    QList<QPushButton *> m_buttons;
};

// What the result handler does with the recorder's report.
enum class RecordingResultAction {
    answerQuit,    // a quit waits: let it go, show nothing
    showCancelled, // "Recording cancelled" in the status line
    showFailure,   // the failure sheet
    showSaved,     // the saved sheet
};
// A failure that arrives while the program quits is written to the log with
// its text (which lists the files kept for recovery), since nothing shows it.
RecordingResultAction recordingResultAction(bool pendingQuit, const std::optional<QUrl> &url,
                                            const std::optional<QString> &error);
// "Saved: <file name>" for the status line; "Recording cancelled".
QString savedStatusText(const QUrl &url);
QString cancelledStatusText();

} // namespace veltrim

/*
 * Builds the result dialog shown on the settings window and decides what the result handler does
 * with the recorder's report. The private constructor lays out a bold title, a selectable
 * plain-text body and an empty button row. The factories saved, failed and recovered fill the
 * sheet's fields and add buttons through addButton. Every button, and reject, ends in
 * endWithResponse, which acts once: it calls `answered`, then for a saved or recovered sheet
 * reveals or edits m_path, then closes with done. The free functions at the end pick the handler's
 * action and build the status-line texts.
 */
#include "recording/RecordingResultSheet.h"

#include "common/AppLanguage.h"
#include "platform/x11/FileReveal.h"
#include "recording/RecordingLog.h"
#include "settings/Neon.h"

#include <QDir>
#include <QFileInfo>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPushButton>
#include <QVBoxLayout>

namespace veltrim {

RecordingResultSheet::RecordingResultSheet(const QString &message, const QString &informative, QWidget *parent)
    : QDialog(parent)
{
    setWindowTitle(message);
    setWindowModality(Qt::WindowModal);
    setAttribute(Qt::WA_DeleteOnClose);
    Neon::apply(this);
    setMinimumWidth(440);

    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(24, 22, 24, 18);
    layout->setSpacing(10);
    m_message = new QLabel(message, this);
    QFont font = m_message->font();
    font.setPixelSize(15);
    font.setBold(true);
    m_message->setFont(font);
    layout->addWidget(m_message);
    m_informative = new QLabel(informative, this);
    m_informative->setWordWrap(true);
    // Plain text, so a path or failure text containing markup characters is shown literally
    // instead of being read as rich text.
    m_informative->setTextFormat(Qt::PlainText);
    m_informative->setTextInteractionFlags(Qt::TextSelectableByMouse);
    layout->addWidget(m_informative);
    layout->addSpacing(8);
    // The button row must stay the layout's last item, because addButton finds it as item count −
    // 1; anything added after it would break that lookup.
    auto *row = new QHBoxLayout;
    row->addStretch(1);
    layout->addLayout(row);
}

QPushButton *RecordingResultSheet::addButton(const QString &title, int response)
{
    auto *button = new QPushButton(title, this);
    // The first button stands rightmost, the others to its left in order.
    static_cast<QHBoxLayout *>(layout()->itemAt(layout()->count() - 1)->layout())->insertWidget(1, button);
    // The response is captured by value, so each button answers with its own code; clicks after
    // the first are dropped by m_ended.
    connect(button, &QPushButton::clicked, this, [this, response] { endWithResponse(response); });
    m_buttons << button;
    return button;
}

RecordingResultSheet *RecordingResultSheet::saved(const QString &path, QWidget *parent, FileReveal *reveal,
                                                  std::function<void(const QString &)> edit)
{
    auto *sheet = new RecordingResultSheet(AppLanguage::text("Demo video saved"), path, parent);
    // m_saved lets endWithResponse act on Show in Folder and Edit Recording…; a failed sheet
    // leaves it false.
    sheet->m_saved = true;
    sheet->m_path = path;
    sheet->m_reveal = reveal;
    sheet->m_edit = std::move(edit);
    // Each button is inserted just after the stretch, so the row reads Edit Recording…, Show in
    // Folder, Close from left to right; Close is the default, so Enter closes.
    QPushButton *close = sheet->addButton(AppLanguage::text("Close"), Response::close);
    sheet->addButton(AppLanguage::text("Show in Folder"), Response::showInFolder);
    sheet->addButton(AppLanguage::text("Edit Recording…"), Response::editRecording);
    close->setDefault(true);
    return sheet;
}

RecordingResultSheet *RecordingResultSheet::failed(const QString &message, QWidget *parent)
{
    // The recorder's failure text is already in the display language.
    auto *sheet = new RecordingResultSheet(AppLanguage::text("Recording could not be completed"), message, parent);
    sheet->addButton(AppLanguage::text("OK"), Response::close)->setDefault(true);
    return sheet;
}

RecordingResultSheet *RecordingResultSheet::recovered(const RecordingRecovery::Outcome &outcome, QWidget *parent,
                                                      FileReveal *reveal)
{
    QStringList lines;
    // Blank line between blocks, then the heading and each file on its own line; folder paragraphs
    // pass no files and give the heading alone.
    const auto paragraph = [&lines](const QString &text, const QStringList &files) {
        if (!lines.isEmpty())
            lines << QString();
        lines << text << files;
    };
    if (!outcome.recovered.isEmpty())
        paragraph(outcome.recovered.size() == 1
                      ? AppLanguage::text("Veltrim ended before this recording was saved. It is saved now:")
                      : AppLanguage::text("Veltrim ended before these recordings were saved. They are saved now:"),
                  outcome.recovered);
    if (!outcome.savedAfterFailure.isEmpty())
        paragraph(outcome.savedAfterFailure.size() == 1
                      ? AppLanguage::text("This recording could not be saved when it ended. It is saved now:")
                      : AppLanguage::text("These recordings could not be saved when they ended. They are saved now:"),
                  outcome.savedAfterFailure);
    if (!outcome.movedAsTheyAre.isEmpty())
        paragraph(AppLanguage::text("These recorded files could not be joined and were moved as they are:"),
                  outcome.movedAsTheyAre);
    // One paragraph for each folder that lacks room, in the order first met.
    QStringList folders;
    // waitingForSpace may name a folder once per waiting recording; for {"/a", "/b", "/a"} the
    // paragraphs are /a (count 2, plural) then /b (singular).
    for (const QString &folder : outcome.waitingForSpace) {
        if (!folders.contains(folder))
            folders << folder;
    }
    for (const QString &folder : std::as_const(folders)) {
        // clang-format off
        const QString one = AppLanguage::text("A recording waits to be saved: there is no space left in “%1”. Veltrim saves it at its next start once there is room.");
        const QString more = AppLanguage::text("Recordings wait to be saved: there is no space left in “%1”. Veltrim saves them at its next start once there is room.");
        // clang-format on
        const QString text = outcome.waitingForSpace.count(folder) == 1 ? one : more;
        paragraph(text.arg(QDir::toNativeSeparators(folder)), {});
    }
    // For one recovered and one savedAfterFailure file, saved has two entries and the title is
    // "Recordings recovered". Moved files alone give the singular title, however many there are.
    // Two waiting entries, even in one folder, give "Recordings not saved yet".
    const QStringList saved = outcome.recovered + outcome.savedAfterFailure;
    QString title;
    if (saved.size() > 1)
        title = AppLanguage::text("Recordings recovered");
    else if (!saved.isEmpty() || !outcome.movedAsTheyAre.isEmpty())
        title = AppLanguage::text("Recording recovered");
    else if (outcome.waitingForSpace.size() > 1)
        title = AppLanguage::text("Recordings not saved yet");
    else
        title = AppLanguage::text("Recording not saved yet");
    auto *sheet = new RecordingResultSheet(title, lines.join(u'\n'), parent);
    // Set even when nothing was saved; m_edit stays empty, so Edit does nothing, and with an empty
    // m_path no Show in Folder button is added.
    sheet->m_saved = true;
    // The first saved file, else the first moved one; value(0) gives an empty path when both lists
    // are empty.
    sheet->m_path = !saved.isEmpty() ? saved.first() : outcome.movedAsTheyAre.value(0);
    sheet->m_reveal = reveal;
    QPushButton *close = sheet->addButton(AppLanguage::text("Close"), Response::close);
    // Only what was saved or moved can be shown.
    if (!sheet->m_path.isEmpty())
        sheet->addButton(AppLanguage::text("Show in Folder"), Response::showInFolder);
    close->setDefault(true);
    return sheet;
}

QString RecordingResultSheet::message() const
{
    return m_message->text();
}

QString RecordingResultSheet::informativeText() const
{
    return m_informative->text();
}

void RecordingResultSheet::paintEvent(QPaintEvent *)
{
    // A lighter panel with a border, so the sheet stands out from the
    // settings window behind it, with or without window decorations.
    QPainter painter(this);
    painter.fillRect(rect(), Neon::sidebar());
    painter.setPen(Neon::white(0.18));
    painter.drawRect(rect().adjusted(0, 0, -1, -1));
}

void RecordingResultSheet::present()
{
    // open() returns at once, unlike exec(); the choice arrives later through `answered`.
    open();
}

void RecordingResultSheet::reject()
{
    // Escape and the window's close button answer as Close, so `answered` still runs.
    endWithResponse(Response::close);
}

void RecordingResultSheet::endWithResponse(int response)
{
    if (m_ended)
        return;
    // Set before any callback, so a callback that ends the sheet again, or a later click, returns
    // here.
    m_ended = true;
    // Calls a copy of `answered`, so the call still runs if the callback replaces or clears it.
    if (std::function<void(int)> callback = answered)
        callback(response);
    // endedByStart (−1001) matches neither branch, so a sheet ended by a new start only closes.
    if (m_saved) {
        if (response == Response::showInFolder && m_reveal)
            m_reveal->reveal(m_path, revealed);
        else if (response == Response::editRecording && m_edit)
            m_edit(m_path);
    }
    // With WA_DeleteOnClose set, done() also deletes the dialog, so the sheet must not be touched
    // afterwards.
    done(response);
}

RecordingResultAction recordingResultAction(bool pendingQuit, const std::optional<QUrl> &url,
                                            const std::optional<QString> &error)
{
    // A pending quit comes first, even on success, so nothing shows while quitting; an error then
    // reaches only the log.
    if (pendingQuit) {
        if (error)
            qCWarning(lcRecording).noquote() << "Recording could not be completed while quitting:" << *error;
        return RecordingResultAction::answerQuit;
    }
    // An error outranks a URL; neither means the recording was cancelled.
    if (error)
        return RecordingResultAction::showFailure;
    if (url)
        return RecordingResultAction::showSaved;
    return RecordingResultAction::showCancelled;
}

QString savedStatusText(const QUrl &url)
{
    // Only the file name is shown; for /tmp/demo.mp4 the text is "Saved: demo.mp4", with "Saved"
    // in the display language.
    return AppLanguage::text("Saved") + QStringLiteral(": ") + QFileInfo(url.toLocalFile()).fileName();
}

QString cancelledStatusText()
{
    return AppLanguage::text("Recording cancelled");
}

} // namespace veltrim

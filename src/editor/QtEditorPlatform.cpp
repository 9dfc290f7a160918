/*
 * Implements the editor's platform calls with Qt widgets. Each question or file chooser is a
 * window-modal dialog created on the heap and deleted when it closes. The dialog reports through
 * its answer callback once it finishes, so callers never wait on it. askText and askToClose build
 * their own dialogs, while chooseImage and chooseSaveFile set up a QFileDialog and pass it to
 * openChooser, which wires the finished signal to the answer. reveal creates its FileReveal on
 * first use and keeps it in m_reveal; screenSize reads the primary screen's available area.
 */
#include "editor/QtEditorPlatform.h"

#include "common/AppLanguage.h"
#include "editor/RecordingTimelineControls.h"
#include "platform/x11/FileReveal.h"
#include "settings/FileChoosers.h"
#include "settings/Neon.h"
#include "settings/SettingsBuilders.h"

#include <QDialog>
#include <QDialogButtonBox>
#include <QFileDialog>
#include <QGuiApplication>
#include <QImageReader>
#include <QLabel>
#include <QMessageBox>
#include <QPushButton>
#include <QScreen>
#include <QVBoxLayout>

namespace veltrim {

QtEditorPlatform::QtEditorPlatform() = default;

QtEditorPlatform::~QtEditorPlatform() = default;

void QtEditorPlatform::askText(QWidget *window, const EditorTextSheet &sheet,
                               std::function<void(std::optional<QString>)> answer)
{
    auto *dialog = new QDialog(window);
    // Deleted on close after finished has run, so the caller must not keep the pointer.
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    dialog->setWindowModality(Qt::WindowModal);
    dialog->setWindowTitle(sheet.message);
    Neon::apply(dialog);
    auto *layout = new QVBoxLayout(dialog);
    layout->setContentsMargins(20, 18, 20, 16);
    layout->setSpacing(10);
    layout->addWidget(makeLabel(sheet.message, 14, QFont::Bold, Neon::text()));
    if (!sheet.informative.isEmpty())
        layout->addWidget(makeLabel(sheet.informative, 12, QFont::Normal, Neon::text(), true));
    auto *field = new RecordingCaptionTextView;
    field->setPlainText(sheet.text);
    field->setFont(systemFont(14));
    field->setAccessibleName(sheet.fieldLabel);
    // A fixed size keeps the sheet from growing with long text; the text wraps at the widget's
    // width and scrolls.
    field->setFixedSize(375, 96);
    field->document()->setDocumentMargin(6);
    field->setLineWrapMode(QPlainTextEdit::WidgetWidth);
    layout->addWidget(field);
    auto *buttons = new QDialogButtonBox;
    QPushButton *confirm = buttons->addButton(sheet.confirmTitle, QDialogButtonBox::AcceptRole);
    buttons->addButton(sheet.cancelTitle, QDialogButtonBox::RejectRole);
    confirm->setDefault(true);
    layout->addWidget(buttons);
    QObject::connect(buttons, &QDialogButtonBox::accepted, dialog, &QDialog::accept);
    QObject::connect(buttons, &QDialogButtonBox::rejected, dialog, &QDialog::reject);
    // finished is emitted before the dialog deletes itself, so field, a child of the dialog
    // through the layout, can still be read here.
    QObject::connect(dialog, &QDialog::finished, dialog, [field, answer](int result) {
        answer(result == QDialog::Accepted ? std::optional<QString>(field->toPlainText()) : std::nullopt);
    });
    field->setFocus();
    // open() shows the dialog window-modally and returns at once; the answer arrives later through
    // finished.
    dialog->open();
}

void QtEditorPlatform::askToClose(QWidget *window, const EditorCloseSheet &sheet,
                                  std::function<void(EditorCloseAnswer)> answer)
{
    auto *box = new QMessageBox(window);
    box->setAttribute(Qt::WA_DeleteOnClose);
    box->setWindowModality(Qt::WindowModal);
    box->setIcon(QMessageBox::Warning);
    box->setText(sheet.message);
    Neon::apply(box);
    QPushButton *save = box->addButton(sheet.saveTitle, QMessageBox::AcceptRole);
    QPushButton *keep = box->addButton(sheet.keepTitle, QMessageBox::RejectRole);
    QPushButton *discard = box->addButton(sheet.discardTitle, QMessageBox::DestructiveRole);
    box->setDefaultButton(save);
    // Escape counts as a click on keep, so it keeps editing rather than saving or discarding.
    box->setEscapeButton(keep);
    QObject::connect(box, &QMessageBox::finished, box, [box, save, discard, answer](int) {
        // Anything other than save or discard, such as the keep button or a close with no button
        // clicked, maps to keepEditing.
        QAbstractButton *clicked = box->clickedButton();
        answer(clicked == save      ? EditorCloseAnswer::saveProject
               : clicked == discard ? EditorCloseAnswer::discardEdits
                                    : EditorCloseAnswer::keepEditing);
    });
    Q_UNUSED(keep)
    box->open();
}

namespace {

void openChooser(QFileDialog *dialog, std::function<void(std::optional<QString>)> answer)
{
    // Both choosers share this handling: the dialog deletes itself on close, and the answer is
    // given from finished.
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    dialog->setWindowModality(Qt::WindowModal);
    QObject::connect(dialog, &QFileDialog::finished, dialog, [dialog, answer](int result) {
        const QStringList files = dialog->selectedFiles();
        // An accepted dialog with no selection still answers nullopt; only the first selected file
        // is passed on.
        answer(result == QDialog::Accepted && !files.isEmpty() ? std::optional<QString>(files.first()) : std::nullopt);
    });
    dialog->open();
}

} // namespace

void QtEditorPlatform::chooseImage(QWidget *window, std::function<void(std::optional<QString>)> answer)
{
    // The picture formats Qt reads here.
    QStringList patterns;
    // Each format name the reader lists, such as "png", becomes a pattern such as "*.png".
    for (const QByteArray &format : QImageReader::supportedImageFormats())
        patterns.append(QStringLiteral("*.") + QString::fromLatin1(format));
    // It opens in the home folder, never in the program's working folder.
    QFileDialog *dialog = fileChooser(window);
    dialog->setFileMode(QFileDialog::ExistingFile);
    dialog->setAcceptMode(QFileDialog::AcceptOpen);
    // Produces one filter such as "Images (*.png *.jpg)".
    dialog->setNameFilter(AppLanguage::text("Images") + QStringLiteral(" (") + patterns.join(u' ') + u')');
    openChooser(dialog, std::move(answer));
}

void QtEditorPlatform::chooseSaveFile(QWidget *window, const EditorSaveChooser &chooser,
                                      std::function<void(std::optional<QString>)> answer)
{
    // The chooser gives the name its suffix before it asks whether to
    // replace a file, so the answer is the file that will be written.
    auto *dialog = new SaveFileChooser(window, chooser.suffix);
    dialog->setDirectory(chooserStartFolder(chooser.folder));
    // With typeDescription "Video" and suffix "mp4", the filter reads "Video (*.mp4)".
    dialog->setNameFilter(chooser.typeDescription + QStringLiteral(" (*.") + chooser.suffix + u')');
    // The suggested name is preselected in the chooser's name field.
    dialog->selectFile(chooser.name);
    openChooser(dialog, std::move(answer));
}

void QtEditorPlatform::reveal(const QString &path, std::function<void(bool shown)> shown)
{
    // Created on the first reveal and reused by every later one.
    if (!m_reveal)
        m_reveal = std::make_unique<FileReveal>();
    m_reveal->reveal(path, [shown = std::move(shown)](FileReveal::Outcome outcome) {
        // shown may be empty; any outcome other than failed, including the folder-opening
        // fallback, counts as shown.
        if (shown)
            shown(outcome != FileReveal::Outcome::failed);
    });
}

std::optional<QSizeF> QtEditorPlatform::screenSize() const
{
    const QScreen *screen = QGuiApplication::primaryScreen();
    // Without a primary screen, the caller gets no size and must choose its own.
    if (!screen)
        return std::nullopt;
    return QSizeF(screen->availableGeometry().size());
}

} // namespace veltrim

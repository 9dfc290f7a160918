#include "settings/FileChoosers.h"

#include "settings/Neon.h"

#include <QDir>
#include <QFileInfo>
#include <QLineEdit>

namespace veltrim {

namespace {

void prepare(QFileDialog *dialog, const std::optional<QString> &folder)
{
    dialog->setOption(QFileDialog::DontUseNativeDialog);
    Neon::apply(dialog);
    dialog->setDirectory(chooserStartFolder(folder));
}

} // namespace

QString chooserStartFolder(const std::optional<QString> &folder)
{
    if (folder && !folder->isEmpty() && QFileInfo(*folder).isDir())
        return QFileInfo(*folder).absoluteFilePath();
    return QDir::homePath();
}

QFileDialog *fileChooser(QWidget *parent, const std::optional<QString> &folder)
{
    auto *dialog = new QFileDialog(parent);
    prepare(dialog, folder);
    return dialog;
}

SaveFileChooser::SaveFileChooser(QWidget *parent, const QString &suffix)
    : QFileDialog(parent)
    , m_suffix(suffix)
{
    prepare(this, std::nullopt);
    setAcceptMode(QFileDialog::AcceptSave);
    setFileMode(QFileDialog::AnyFile);
    setDefaultSuffix(suffix);
}

void SaveFileChooser::accept()
{
    // The name field holds what was typed or picked; the suffix goes there,
    // so the dialog's own checks (and its question before replacing a file)
    // see the name that will be written, and the user sees it too.
    auto *name = findChild<QLineEdit *>(QStringLiteral("fileNameEdit"));
    const QStringList files = selectedFiles();
    if (name && !name->text().trimmed().isEmpty() && !files.isEmpty()) {
        const QString path = files.first();
        const QString ending = u'.' + m_suffix;
        if (!QFileInfo(path).isDir() && !path.endsWith(ending, Qt::CaseInsensitive))
            name->setText(name->text() + ending);
    }
    QFileDialog::accept();
}

} // namespace veltrim

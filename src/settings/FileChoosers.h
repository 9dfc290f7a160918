#pragma once

// The program's file choosers: Qt's own dialog in the program's dark look
// (never the desktop's, whose look and rules differ from desktop to
// desktop), opening in a folder that exists.
//
//   QFileDialog *chooser = fileChooser(window, saveFolder);   // the folder, else the home folder
//   chooser->setFileMode(QFileDialog::Directory);
//
//   auto *save = new SaveFileChooser(window, QStringLiteral("mp4"));
//   save->setDirectory(folder);
//   save->selectFile(QStringLiteral("demo-edited.mp4"));
//   connect(save, &QFileDialog::fileSelected, ...);           // always ends in ".mp4"
//
// A save chooser gives every name its suffix before it is accepted, so the
// question whether to replace a file that exists is asked about the very
// file that will be written: "clip.mov" becomes "clip.mov.mp4" in the name
// field, and an existing "clip.mov.mp4" is not replaced without asking.

#include <QFileDialog>
#include <QString>

#include <optional>

namespace veltrim {

// The folder a chooser opens in: `folder` when it names a folder that
// exists now, else the user's home folder (never the program's working
// directory).
QString chooserStartFolder(const std::optional<QString> &folder);

// A chooser of Qt's own dialog in the dark look, opening in
// chooserStartFolder(folder).
QFileDialog *fileChooser(QWidget *parent, const std::optional<QString> &folder = std::nullopt);

// A chooser of a file to write, of one type (`suffix`, without the dot).
class SaveFileChooser : public QFileDialog
{
    Q_OBJECT
public:
    SaveFileChooser(QWidget *parent, const QString &suffix);

    const QString &suffix() const { return m_suffix; }

    // The name as typed or picked, with the suffix appended unless it ends
    // in it already (in any letter case); then the usual checks, among
    // them the question before replacing a file.
    void accept() override;

private:
    QString m_suffix;
};

} // namespace veltrim

#pragma once

// Shows a file in the desktop's file manager, selected.
//
//   FileReveal reveal;                                     // the session bus
//   reveal.reveal("/home/ann/Videos/Veltrim-Demo-….mp4", [](FileReveal::Outcome outcome) {
//       if (outcome == FileReveal::Outcome::failed) say("Could not open the folder …");
//   });
//
// It asks the file manager over D-Bus (org.freedesktop.FileManager1,
// ShowItems), which opens the folder with the file selected. When no file
// manager answers (none runs, or it does not offer that interface), the
// folder itself is opened with the desktop's opener (xdg-open) instead, and
// that counts only when the opener says it opened it. Nothing blocks: the
// answers are awaited on the event loop.

#include <QDBusConnection>
#include <QObject>
#include <QString>
#include <QUrl>

#include <functional>

namespace veltrim {

class FileReveal : public QObject
{
    Q_OBJECT
public:
    enum class Outcome { fileManager, folderOpened, failed };
    // Opens a folder and answers once whether it was opened.
    using OpenFolder = std::function<void(const QUrl &folder, std::function<void(bool opened)> done)>;

    // The folder opened by `program` with the folder's path as its one
    // argument: opened when it exits with status 0; not when it cannot be
    // started or exits otherwise (xdg-open's "no method available for
    // opening" ends with 3). An opener still running after `answerMs` has
    // started a program that keeps it waiting (a file manager run in the
    // foreground): that counts as opened, and what it says later is not
    // heard.
    static OpenFolder opener(const QString &program = QStringLiteral("xdg-open"), int answerMs = 5000);

    explicit FileReveal(QObject *parent = nullptr);
    FileReveal(const QDBusConnection &bus, OpenFolder openFolder, QObject *parent = nullptr);

    // `done` (optional) says how it went.
    void reveal(const QString &path, std::function<void(Outcome)> done = {});

private:
    QDBusConnection m_bus;
    OpenFolder m_openFolder;
};

} // namespace veltrim

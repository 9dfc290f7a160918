#pragma once

// Shows a file in the desktop's file manager, selected.
//
//   FileReveal reveal;                                     // the session bus
//   reveal.reveal("/home/ann/Videos/Veltrim-Demo-….mp4");
//
// It asks the file manager over D-Bus (org.freedesktop.FileManager1,
// ShowItems), which opens the folder with the file selected. When no file
// manager answers (none runs, or it does not offer that interface), the
// folder itself is opened with the desktop's default handler instead, so
// the user always gets to the file. The answer is awaited without blocking.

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
    using OpenFolder = std::function<bool(const QUrl &)>;

    explicit FileReveal(QObject *parent = nullptr);
    FileReveal(const QDBusConnection &bus, OpenFolder openFolder, QObject *parent = nullptr);

    // `done` (optional) says how it went.
    void reveal(const QString &path, std::function<void(Outcome)> done = {});

private:
    QDBusConnection m_bus;
    OpenFolder m_openFolder;
};

} // namespace veltrim

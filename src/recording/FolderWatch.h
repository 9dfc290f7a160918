#pragma once

// Tells when a folder comes into being or goes away: the Record page's
// folder line and its start button follow the save folder as it is on disk,
// not as it was when the page was last shown.
//
//   FolderWatch watch;
//   connect(&watch, &FolderWatch::changed, page, [&] { page->show(model); });
//   watch.watch(QStringLiteral("/home/ann/Videos/Demos"));
//
// It watches the nearest folder above it that exists (its parent, while
// the parents are there): an entry made, removed or renamed there is what
// makes the folder appear or vanish, and watching the folder itself would
// report every file written into it. `changed` may also come for a change
// beside the folder; the owner simply looks again.

#include <QFileSystemWatcher>
#include <QObject>
#include <QString>

#include <optional>

namespace veltrim {

class FolderWatch : public QObject
{
    Q_OBJECT
public:
    explicit FolderWatch(QObject *parent = nullptr);

    // The folder to follow; none stops watching.
    void watch(const std::optional<QString> &folder);
    // The folder watched now for it (for checks).
    QString watched() const { return m_watched; }

signals:
    void changed();

private:
    void arm();

    QFileSystemWatcher m_watcher;
    std::optional<QString> m_folder;
    QString m_watched;
};

} // namespace veltrim

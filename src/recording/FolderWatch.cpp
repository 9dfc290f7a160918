#include "recording/FolderWatch.h"

#include <QDir>
#include <QFileInfo>

namespace veltrim {

FolderWatch::FolderWatch(QObject *parent)
    : QObject(parent)
{
    connect(&m_watcher, &QFileSystemWatcher::directoryChanged, this, [this] {
        // A folder above may have come or gone as well: watch the nearest
        // one that exists now.
        arm();
        emit changed();
    });
}

void FolderWatch::watch(const std::optional<QString> &folder)
{
    const std::optional<QString> cleaned = folder ? std::optional(QDir::cleanPath(*folder)) : std::nullopt;
    if (cleaned == m_folder)
        return;
    m_folder = cleaned;
    arm();
}

void FolderWatch::arm()
{
    QString above;
    if (m_folder && QDir::isAbsolutePath(*m_folder)) {
        above = QFileInfo(*m_folder).absolutePath();
        while (!QFileInfo(above).isDir() && above != QDir::rootPath())
            above = QFileInfo(above).absolutePath();
        // The root has nothing above it: a folder that is the root itself
        // never goes away.
        if (*m_folder == QDir::rootPath())
            above.clear();
    }
    if (above == m_watched && (above.isEmpty() || m_watcher.directories().contains(above)))
        return;
    if (!m_watched.isEmpty())
        m_watcher.removePath(m_watched);
    m_watched = above;
    if (!m_watched.isEmpty() && !m_watcher.addPath(m_watched))
        m_watched.clear();
}

} // namespace veltrim

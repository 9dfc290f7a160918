#pragma once

// Small pictures of single windows, composed from each window's own pixmap,
// so a window shows whole even when others cover it.
//
//   WindowThumbnails thumbnails(*CaptureConnection::shared());
//   std::optional<QImage> picture = thumbnails.grab(window.id, window.geometry, QSize(240, 150));
//   thumbnails.keepOnly(listedIds);                 // lets go of windows no longer shown
//
// Each window has a scene of its own (SceneCompositor, the window alone
// over its area); the picture is scaled on the X server (XRender, bilinear)
// and only the small result is read back, so a refresh of a dozen windows
// costs a few small reads. A window that moved or changed size gets a new
// scene. Main thread.

#include <QHash>
#include <QImage>
#include <QRect>
#include <QSet>
#include <QSize>

#include <memory>
#include <optional>

namespace veltrim::capture {

class CaptureConnection;
class SceneCompositor;

class WindowThumbnails
{
public:
    explicit WindowThumbnails(CaptureConnection &connection);
    ~WindowThumbnails();
    WindowThumbnails(const WindowThumbnails &) = delete;
    WindowThumbnails &operator=(const WindowThumbnails &) = delete;

    // The window (its area `geometry` in root coordinates) scaled to fit
    // `box`; none when it cannot be read (gone, unmapped, no extensions).
    std::optional<QImage> grab(quint32 window, const QRect &geometry, QSize box);
    void keepOnly(const QSet<quint32> &windows);

private:
    struct Entry {
        QRect geometry;
        std::unique_ptr<SceneCompositor> scene;
    };
    CaptureConnection &m_connection;
    QHash<quint32, std::shared_ptr<Entry>> m_entries;
};

} // namespace veltrim::capture

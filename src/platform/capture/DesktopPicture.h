#pragma once

// The desktop of an area as the screen shows it where no window covers it:
// what a scene draws first, so that what lies under a left-out window and
// what the zoom magnifies between windows is what the user sees there.
//
//   DesktopPicture desktop(connection, area, pictureSize, coversOfTheScene, [&] { sceneDirty(); });
//   desktop.load();                // once the scene knows its windows
//   desktop.draw(scenePicture);    // over the whole picture, clipped by the caller
//
// Who paints the desktop decides where its picture comes from:
// - The X server, without a compositing manager: the root window's own
//   background, a colour or a pixmap (xsetroot, a bare .xinitrc, hsetroot,
//   feh). No request reads a window's background, so the server paints it
//   for us: a window of ours with the root's background (ParentRelative),
//   redirected and placed off the screen, where it never shows, holds the
//   root's background as the server paints it. It lies two root widths to
//   the left of the area: a background pixmap whose width divides the
//   root's (a wallpaper of the screen's size, a small tile) lines up with
//   the screen.
// - A compositing manager, which paints the desktop itself (and keeps the
//   server from painting the root's background): the wallpaper desktops
//   publish (_XROOTPMAP_ID, else _XSETROOT_ID), as compositing managers
//   paint it; without one, a fill of its own, whose colour is read off the
//   screen where the desktop shows (outside every opaque window, and where
//   see-through windows have nothing drawn).
// A new wallpaper and a compositing manager coming or going are followed
// (and without one, a new background of the root, however set, as soon as
// the root's damage is told: rootPainted()), and the fill is read again a
// second after windows last moved, mapped or unmapped (a compositing manager
// paints what they uncover a moment later), at once while none has been
// seen; `changed` runs when the desktop's picture changed. Without any
// picture (a fill never seen) the desktop is black.

#include <QElapsedTimer>
#include <QImage>
#include <QList>
#include <QPoint>
#include <QRect>
#include <QSize>
#include <QTimer>

#include <functional>
#include <optional>
#include <vector>

union _XEvent;
struct _XDisplay;

namespace veltrim::capture {

class CaptureConnection;

// Points of the root where the desktop shows, best first: outside every
// opaque window grown by `margin` (a compositing manager may draw shadows
// round windows; without such a point, outside the windows themselves),
// inside `preferred` before elsewhere, the middles of the largest free
// rectangles first. At most `count`; none when windows cover everything.
QList<QPoint> desktopSamplePoints(const QRect &root, const QList<QRect> &opaqueWindows, const QRect &preferred,
                                  int margin, int count);

// Gives a source picture of an area's size a transform and a filter that
// draw it scaled into a picture of `pictureSize` (nothing when the sizes are
// equal).
void scaleSource(_XDisplay *dpy, unsigned long picture, const QSize &areaSize, const QSize &pictureSize);

class DesktopPicture
{
public:
    // A mapped top-level window, as the scene knows it.
    struct Cover {
        unsigned long window = 0;
        QRect geometry; // root coordinates, border included
        bool alpha = false;
    };
    using Covers = std::function<std::vector<Cover>()>;

    // `area`: root coordinates; `pictureSize`: the scene picture's size (the
    // area scaled into it when smaller).
    DesktopPicture(CaptureConnection &connection, const QRect &area, const QSize &pictureSize, Covers covers,
                   std::function<void()> changed);
    ~DesktopPicture();
    DesktopPicture(const DesktopPicture &) = delete;
    DesktopPicture &operator=(const DesktopPicture &) = delete;

    // Finds out who paints the desktop and takes its picture; `covers` must
    // know the scene's windows by then. Called once, before the first draw.
    void load();

    // Draws the desktop over the whole of `destination` (an XRender picture
    // of the scene's size); the caller's clip applies.
    void draw(unsigned long destination) const;

    // The windows on screen moved, mapped or unmapped.
    void windowsChanged();
    // The root window painted something other than the program's left-out
    // windows (told by its damage): where that is the desktop, the root's
    // background may be a new one (xsetroot publishes none). It is taken
    // again, at most once a second, and `changed` runs when it differs.
    void rootPainted();

    // The window that holds the root's background (0 while a compositing
    // manager paints the desktop): not a window of the screen.
    unsigned long backgroundWindow() const { return m_window; }

private:
    enum class Source { none, rootBackground, wallpaper, fill };
    void handleEvent(_XEvent &event);
    void makeBackgroundWindow();
    void dropBackgroundWindow();
    bool loadWallpaper();
    std::optional<unsigned long> readFill() const;
    void rereadFill();
    void repaintBackground();
    QImage topRow() const;
    void report();

    CaptureConnection &m_connection;
    QRect m_area;
    QSize m_size;
    Covers m_covers;
    std::function<void()> m_changed;
    int m_listener = 0;
    unsigned long m_compositorAtom = 0;
    unsigned long m_wallpaperAtoms[2] = {0, 0};
    bool m_compositing = false;
    Source m_source = Source::none;
    unsigned long m_window = 0;          // rootBackground: the off-screen window
    unsigned long m_pixmap = 0;          // rootBackground: its pixmap
    unsigned long m_picture = 0;         // rootBackground, wallpaper: what is drawn
    std::optional<unsigned long> m_fill; // fill: 0xRRGGBB once seen
    QTimer m_reread;                     // the fill, once windows have settled
    QTimer m_repaint;                    // the root's background, once a second at most
    QElapsedTimer m_painted;             // since the root's background was last taken
    QImage m_paintedRow;                 // its top row then, to tell a new one
};

} // namespace veltrim::capture

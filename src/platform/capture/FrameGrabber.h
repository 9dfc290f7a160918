#pragma once

// Complete frames of an area of the screen or of one window, read back into
// the program at a fixed output size with the pointer drawn in: what a
// recording needs from the screen. A grabber lives on the thread that owns
// its connection (a recording opens one of its own, CaptureConnection::open).
//
//   CaptureScene scene{area, CaptureScene::Rule::ExceptClientWindows, keptPanels, programClients()};
//   AreaGrabber grabber(*connection, scene, QSize(1920, 1080));
//   if (!grabber.isValid()) ...;
//   FrameGrabber::Grab grab = grabber.grab();   // once per frame
//   switch (grab.outcome) { case FrameGrabber::Outcome::frame: ... grab.image ... }
//
//   WindowGrabber window(*connection, windowId, QSize(1280, 720));
//
// A source whose size differs from the output (a 4K display recorded at Full
// HD, an odd-sized region recorded at the even size below it, a window that
// was resized) is scaled on the X server (XRender, bilinear) into the output
// and read back at the output size: never cropped, and the read-back moves
// only the output's pixels. A window keeps its proportions when scaled,
// centred on black. Frames come out of an ShmImagePool and reach another
// thread without a copy; when nothing changed (picture, pointer) a grab
// answers the last frame again instead of reading it anew.
//
// An area is either grabbed from the root window and patched from the
// composed scene only where left-out windows lie (the windows under them are
// the only ones whose pixmaps are kept), or composed whole from the windows'
// own pixmaps (SceneCompositor, leaving the scene's windows out). A kept
// window is kept by its number, whenever it is mapped, from the start or
// later, and the list can change while grabbing (setKeptWindows). A window
// is read from its own composite pixmap, whole even where others cover it;
// an unmapped window keeps giving its last frame; a destroyed one ends the
// grabber (Outcome::gone). An area that no monitor shows (its display was
// disconnected) answers Outcome::gone for as long as that lasts.

#include "platform/capture/PointerTracker.h"
#include "platform/capture/SceneCompositor.h"

#include <QImage>
#include <QRect>
#include <QSet>
#include <QSize>

#include <map>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

namespace veltrim::capture {

class CaptureConnection;
class ShmImagePool;
class ShmFrameReader;

// The resource-id bases of the program's own X connections (Qt's, the
// shared capture connection's, the event connection's): the clients whose
// windows are the program's (CaptureScene::Rule::ExceptClientWindows).
// Main thread only.
QSet<quint32> programClients();

class FrameGrabber
{
public:
    enum class Outcome {
        frame,     // a new frame
        unchanged, // nothing changed: `image` is the last frame again
        busy,      // every buffer is still held by the consumer; nothing read
        gone,      // the window was destroyed (for good), or no monitor shows the area (while that lasts)
        failed,    // the server refused the read (the area left the screen)
    };
    struct Grab {
        Outcome outcome = Outcome::failed;
        std::shared_ptr<const QImage> image; // frame and unchanged (may be null before the first frame)
    };

    virtual ~FrameGrabber();
    virtual bool isValid() const = 0;
    QSize outputSize() const { return m_output; }

    // Reads the current picture. At most one round trip for the pointer, one
    // for the read-back, a few more for scaling or patches.
    virtual Grab grab() = 0;

protected:
    FrameGrabber(CaptureConnection &connection, QSize output, int buffers);
    // Shares a freshly read frame and remembers it as the last one.
    Grab share(QImage &&image);
    Grab unchanged() const { return Grab{m_last ? Outcome::unchanged : Outcome::failed, m_last}; }

    // An output-sized pixmap that scaled sources are drawn into on the server.
    unsigned long canvas();
    unsigned long canvasPicture();
    // Draws `source` into the canvas rectangle `target`, mapping it onto the
    // source rectangle `from` (a bilinear transform when sizes differ).
    // `clip` (canvas coordinates) limits the drawing when not empty.
    void drawScaled(unsigned long source, const QRectF &from, const QRect &target, bool blend,
                    const QRegion &clip = {});

    CaptureConnection &m_connection;
    QSize m_output;
    std::unique_ptr<ShmImagePool> m_pool;
    std::unique_ptr<PointerTracker> m_pointer;
    std::shared_ptr<const QImage> m_last;

private:
    unsigned long m_canvas = 0;
    unsigned long m_canvasPicture = 0;
};

class AreaGrabber : public FrameGrabber
{
public:
    enum class Method {
        composeScene,  // the whole picture composed from the windows' pixmaps
        patchRootGrab, // the root's picture, composed only where windows are left out
    };
    // The root grab is the default: it asks the X server for one copy of
    // the screen a frame, as a screen recorder that leaves nothing out does,
    // and for the pixmaps of the windows that lie under left-out windows
    // only (bench/capture, bench/recording). The composed scene redirects
    // every window, which without a compositing manager makes the server
    // copy everything every window draws a second time, and composes the
    // whole picture again every frame. The picture is the screen's: a
    // translucent panel shows as the screen shows it (shaped and opaque
    // without a compositing manager), and a changed window shows once the
    // compositing manager has painted it.
    static constexpr Method defaultMethod = Method::patchRootGrab;

    AreaGrabber(CaptureConnection &connection, const CaptureScene &scene, QSize output, Method method = defaultMethod,
                int buffers = 6);
    ~AreaGrabber() override;

    bool isValid() const override;
    Grab grab() override;

    // The program's windows that stay in the picture from the next grab on
    // (CaptureScene::windows): a rebuilt panel is a new window.
    void setKeptWindows(const QSet<quint32> &windows);

    Method method() const { return m_method; }
    SceneCompositor &compositor() { return *m_scene; }

private:
    Grab grabComposed(const std::optional<PointerTracker::Asked> &pointer);
    Grab grabRoot(const std::optional<PointerTracker::Asked> &pointer);
    void answerPointer(const std::optional<PointerTracker::Asked> &asked);
    void rootDamaged(const QRect &rect);
    void drawScaledPatches(const QRegion &patches);
    std::vector<std::pair<ShmFrameReader *, unsigned int>> askPatches(const QRegion &patches);
    std::vector<QImage> takePatches(const std::vector<std::pair<ShmFrameReader *, unsigned int>> &asked);
    void copyPatches(QImage &frame, const QRegion &patches, const std::vector<QImage> &images);

    void checkMonitors();

    Method m_method;
    QRect m_area;
    int m_randrEvent = -1; // RandR's event base, -1 without RandR 1.5
    bool m_areaLost = false;
    std::unique_ptr<SceneCompositor> m_scene;
    unsigned long m_rootPicture = 0;
    unsigned long m_scenePicture = 0;
    unsigned long m_rootDamage = 0;
    int m_listener = 0;
    int m_damageListener = 0;
    bool m_rootDamaged = true;
    quint64 m_seenChanges = ~quint64(0);
    quint64 m_seenPicture = 0;
    QPoint m_seenPosition;
    std::map<std::pair<int, int>, std::unique_ptr<ShmFrameReader>> m_patchReaders;
};

class WindowGrabber : public FrameGrabber
{
public:
    WindowGrabber(CaptureConnection &connection, unsigned long window, QSize output, int buffers = 6);
    ~WindowGrabber() override;

    // False when the window does not exist (or the server lacks Composite,
    // Render, Damage or MIT-SHM).
    bool isValid() const override;
    Grab grab() override;

    bool mapped() const { return m_mapped; }
    QSize windowSize() const { return m_size; }

private:
    void nameWindowPixmap();
    void releasePixmap();
    void onEvent(union _XEvent &event);

    unsigned long m_window;
    bool m_exists = false;
    bool m_mapped = false;
    bool m_destroyed = false;
    bool m_damaged = true;
    QSize m_size;
    int m_depth = 0;
    bool m_alpha = false;
    const void *m_format = nullptr; // the window's XRender format
    unsigned long m_pixmap = 0;
    unsigned long m_picture = 0;
    unsigned long m_damage = 0;
    int m_listener = 0;
    quint64 m_seenPicture = 0;
    QPoint m_seenPosition;
    bool m_seenOnScreen = false;
};

} // namespace veltrim::capture

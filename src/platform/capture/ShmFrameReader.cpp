/*
 * Reads a drawable's pixels into one System V shared-memory segment that the X server fills
 * through MIT-SHM, so a frame's bytes do not travel over the X connection. The constructor makes
 * the XImage, the segment and the server-side attach in turn; only if every step succeeds is the
 * reader valid and its status ok. ask() sends the GetImage request and returns its sequence
 * number, take() waits for that reply, and image() then wraps the segment's bytes without copying.
 * The destructor undoes the attach, the XImage and the mapping in that order.
 */
#include "platform/capture/ShmFrameReader.h"

#include "platform/capture/CaptureConnection.h"
#include "platform/capture/CaptureErrors.h"

#include <X11/Xlib-xcb.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XShm.h>
#include <sys/ipc.h>
#include <sys/shm.h>
#include <xcb/shm.h>

namespace veltrim::capture {

struct ShmFrameReader::Segment {
    XShmSegmentInfo info{};
    XImage *image = nullptr;
    bool attached = false;
};

ShmFrameReader::ShmFrameReader(CaptureConnection &connection, QSize size)
    : m_connection(connection)
    , m_size(size)
    , m_segment(std::make_unique<Segment>())
{
    Display *dpy = m_connection.display();
    // The status is set to the error first, so every early return below leaves the reader invalid
    // with this reason; only the last step clears it.
    m_status = captureError(CaptureErrorCode::noSharedMemory,
                            QStringLiteral("Frames cannot be read through shared memory on this display."));
    if (!m_connection.hasShm() || size.isEmpty())
        return;
    const int screen = m_connection.screen();
    XImage *image = XShmCreateImage(dpy, DefaultVisual(dpy, screen), unsigned(DefaultDepth(dpy, screen)), ZPixmap,
                                    nullptr, &m_segment->info, unsigned(size.width()), unsigned(size.height()));
    if (!image)
        return;
    // A visual whose pixels are not 32 bits wide is refused, because image() reads the buffer as
    // Format_RGB32.
    if (image->bits_per_pixel != 32) { // the frame format is 32 bits a pixel
        XDestroyImage(image);
        return;
    }
    // Sized from the server's row stride: 1920 pixels at 32 bits make 7680 bytes a row, times 1080
    // rows gives 8,294,400 bytes.
    m_segment->info.shmid =
        shmget(IPC_PRIVATE, size_t(image->bytes_per_line) * size_t(size.height()), IPC_CREAT | 0600);
    if (m_segment->info.shmid < 0) {
        XDestroyImage(image);
        return;
    }
    void *address = shmat(m_segment->info.shmid, nullptr, 0);
    // shmat reports failure as (void *)-1, not as null.
    if (address == reinterpret_cast<void *>(-1)) {
        shmctl(m_segment->info.shmid, IPC_RMID, nullptr);
        XDestroyImage(image);
        return;
    }
    m_segment->info.shmaddr = image->data = static_cast<char *>(address);
    m_segment->info.readOnly = False;
    m_segment->image = image;
    // Attach with a checked request: a server that cannot reach our memory
    // (another machine, another namespace) refuses here.
    xcb_connection_t *xcb = XGetXCBConnection(dpy);
    // Xlib's queued requests are flushed before the XCB request on the same connection, so they
    // reach the server first.
    XFlush(dpy);
    const xcb_shm_seg_t seg = xcb_generate_id(xcb);
    xcb_generic_error_t *error =
        xcb_request_check(xcb, xcb_shm_attach_checked(xcb, seg, uint32_t(m_segment->info.shmid), 0));
    // The segment goes away with its last user, also if we crash.
    shmctl(m_segment->info.shmid, IPC_RMID, nullptr);
    if (error) {
        free(error);
        return;
    }
    // Kept so that the destructor's XShmDetach names the same segment.
    m_segment->info.shmseg = seg;
    m_segment->attached = true;
    m_status = {};
}

ShmFrameReader::~ShmFrameReader()
{
    Display *dpy = m_connection.display();
    if (m_segment->attached) {
        XShmDetach(dpy, &m_segment->info);
        // Waits until the server has handled the detach before the memory is unmapped below.
        XSync(dpy, False);
    }
    if (m_segment->image) {
        // Without clearing data, XDestroyImage would free() the shared mapping as if it were heap
        // memory.
        m_segment->image->data = nullptr;
        XDestroyImage(m_segment->image);
    }
    if (m_segment->info.shmaddr)
        shmdt(m_segment->info.shmaddr);
}

bool ShmFrameReader::isValid() const
{
    return m_segment->attached;
}

unsigned int ShmFrameReader::ask(unsigned long drawable, QPoint origin)
{
    if (!m_segment->attached)
        return 0;
    xcb_connection_t *xcb = XGetXCBConnection(m_connection.display());
    // All planes (~0u), offset 0 into the segment; the origin and size are cast to the protocol's
    // 16-bit fields. The returned sequence is what take() waits on.
    return xcb_shm_get_image(xcb, uint32_t(drawable), int16_t(origin.x()), int16_t(origin.y()),
                             uint16_t(m_size.width()), uint16_t(m_size.height()), ~0u, XCB_IMAGE_FORMAT_Z_PIXMAP,
                             uint32_t(m_segment->info.shmseg), 0)
        .sequence;
}

Result<void> ShmFrameReader::take(unsigned int asked)
{
    if (!m_segment->attached)
        return m_status;
    xcb_generic_error_t *error = nullptr;
    // A null reply means the server answered with an error; both pointers are freed either way.
    xcb_shm_get_image_reply_t *reply =
        xcb_shm_get_image_reply(XGetXCBConnection(m_connection.display()), xcb_shm_get_image_cookie_t{asked}, &error);
    const bool read = reply != nullptr;
    free(reply);
    free(error);
    if (!read)
        return captureError(
            CaptureErrorCode::frameRefused,
            QStringLiteral("The X server refused the frame: the window is gone or smaller than asked."));
    return {};
}

QImage ShmFrameReader::image() const
{
    if (!m_segment->attached)
        return {};
    // Shares the segment: the next read overwrites the pixels this image shows.
    return QImage(reinterpret_cast<const uchar *>(m_segment->image->data), m_size.width(), m_size.height(),
                  m_segment->image->bytes_per_line, QImage::Format_RGB32);
}

} // namespace veltrim::capture

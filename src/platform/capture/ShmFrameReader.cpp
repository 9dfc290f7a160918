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
    : connection_(connection)
    , size_(size)
    , segment_(std::make_unique<Segment>())
{
    Display *dpy = connection_.display();
    status_ = captureError(CaptureErrorCode::noSharedMemory,
                           QStringLiteral("Frames cannot be read through shared memory on this display."));
    if (!connection_.hasShm() || size.isEmpty())
        return;
    const int screen = connection_.screen();
    XImage *image = XShmCreateImage(dpy, DefaultVisual(dpy, screen), unsigned(DefaultDepth(dpy, screen)), ZPixmap,
                                    nullptr, &segment_->info, unsigned(size.width()), unsigned(size.height()));
    if (!image)
        return;
    if (image->bits_per_pixel != 32) { // the frame format is 32 bits a pixel
        XDestroyImage(image);
        return;
    }
    segment_->info.shmid = shmget(IPC_PRIVATE, size_t(image->bytes_per_line) * size_t(size.height()), IPC_CREAT | 0600);
    if (segment_->info.shmid < 0) {
        XDestroyImage(image);
        return;
    }
    void *address = shmat(segment_->info.shmid, nullptr, 0);
    if (address == reinterpret_cast<void *>(-1)) {
        shmctl(segment_->info.shmid, IPC_RMID, nullptr);
        XDestroyImage(image);
        return;
    }
    segment_->info.shmaddr = image->data = static_cast<char *>(address);
    segment_->info.readOnly = False;
    segment_->image = image;
    // Attach with a checked request: a server that cannot reach our memory
    // (another machine, another namespace) refuses here.
    xcb_connection_t *xcb = XGetXCBConnection(dpy);
    XFlush(dpy);
    const xcb_shm_seg_t seg = xcb_generate_id(xcb);
    xcb_generic_error_t *error =
        xcb_request_check(xcb, xcb_shm_attach_checked(xcb, seg, uint32_t(segment_->info.shmid), 0));
    // The segment goes away with its last user, also if we crash.
    shmctl(segment_->info.shmid, IPC_RMID, nullptr);
    if (error) {
        free(error);
        return;
    }
    segment_->info.shmseg = seg;
    segment_->attached = true;
    status_ = {};
}

ShmFrameReader::~ShmFrameReader()
{
    Display *dpy = connection_.display();
    if (segment_->attached) {
        XShmDetach(dpy, &segment_->info);
        XSync(dpy, False);
    }
    if (segment_->image) {
        segment_->image->data = nullptr;
        XDestroyImage(segment_->image);
    }
    if (segment_->info.shmaddr)
        shmdt(segment_->info.shmaddr);
}

bool ShmFrameReader::isValid() const
{
    return segment_->attached;
}

Result<void> ShmFrameReader::read(unsigned long drawable, QPoint origin)
{
    if (!segment_->attached)
        return status_;
    if (!XShmGetImage(connection_.display(), drawable, segment_->image, origin.x(), origin.y(), AllPlanes))
        return captureError(
            CaptureErrorCode::frameRefused,
            QStringLiteral("The X server refused the frame: the window is gone or smaller than asked."));
    return {};
}

QImage ShmFrameReader::image() const
{
    if (!segment_->attached)
        return {};
    return QImage(reinterpret_cast<const uchar *>(segment_->image->data), size_.width(), size_.height(),
                  segment_->image->bytes_per_line, QImage::Format_RGB32);
}

} // namespace veltrim::capture

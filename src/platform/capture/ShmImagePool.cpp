/*
 * Keeps up to `capacity` shared-memory buffers that the server fills by MIT-SHM GetImage, and
 * lends each filled buffer out as a QImage that may outlive the read and even the pool. Buffers
 * are made lazily: the constructor makes one, and freeBuffer() adds another only when all are out
 * and capacity allows. ask() marks a free buffer out and sends the request; take() waits for the
 * reply and on success lends the buffer in a QImage whose cleanup, giveBack, marks it free again.
 * The out flags and addresses sit in a mutex-guarded state shared with every lent image, so
 * whichever finishes last, the destructor or the final giveBack, unmaps a buffer.
 */
#include "platform/capture/ShmImagePool.h"

#include "platform/capture/CaptureConnection.h"

#include <X11/Xlib-xcb.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XShm.h>
#include <sys/ipc.h>
#include <sys/shm.h>
#include <xcb/shm.h>

#include <mutex>

namespace veltrim::capture {

// What the images lent out share with the pool: which buffers are out, and
// the memory, which stays mapped until the pool and the buffer's last image
// are both gone.
struct ShmImagePoolState {
    // Guards addresses and out, whose indices match m_buffers.
    std::mutex mutex;
    std::vector<char *> addresses;
    std::vector<bool> out;
    // Set by the destructor; from then on giveBack unmaps the buffer it returns.
    bool closed = false;
};

struct ShmImagePool::Buffer {
    XShmSegmentInfo info{};
    XImage *image = nullptr;
    bool attached = false;
};

namespace {

// One per lent image; its shared_ptr keeps the state alive after the pool is gone.
struct Loan {
    std::shared_ptr<ShmImagePoolState> shared;
    int index = 0;
};

// The QImage cleanup function: runs when the last copy of a lent image is destroyed.
void giveBack(void *info)
{
    auto *loan = static_cast<Loan *>(info);
    {
        ShmImagePoolState *shared = loan->shared.get();
        std::lock_guard lock(shared->mutex);
        shared->out[size_t(loan->index)] = false;
        // With the pool still open the mapping stays for reuse; once closed, this image was the
        // buffer's last user.
        if (shared->closed && shared->addresses[size_t(loan->index)]) {
            shmdt(shared->addresses[size_t(loan->index)]);
            shared->addresses[size_t(loan->index)] = nullptr;
        }
    }
    // Dropping the loan releases its share of the state, which may free it.
    delete loan;
}

} // namespace

ShmImagePool::ShmImagePool(CaptureConnection &connection, QSize size, int capacity)
    : m_connection(connection)
    , m_size(size)
    , m_capacity(std::max(1, capacity))
    , m_shared(std::make_shared<ShmImagePoolState>())
{
    if (!connection.hasShm() || size.isEmpty())
        return;
    // Validity rests on the first buffer alone; later ones are added on demand.
    m_valid = addBuffer();
}

ShmImagePool::~ShmImagePool()
{
    Display *dpy = m_connection.display();
    bool detached = false;
    for (auto &buffer : m_buffers) {
        if (buffer->attached) {
            XShmDetach(dpy, &buffer->info);
            detached = true;
        }
        if (buffer->image) {
            buffer->image->data = nullptr;
            XDestroyImage(buffer->image);
        }
    }
    // One round trip covers every detach before the memory is unmapped.
    if (detached)
        XSync(dpy, False);
    std::lock_guard lock(m_shared->mutex);
    m_shared->closed = true;
    for (size_t i = 0; i < m_shared->addresses.size(); ++i) {
        // Buffers still lent stay mapped; their giveBack unmaps them when their image goes.
        if (!m_shared->out[i] && m_shared->addresses[i]) {
            shmdt(m_shared->addresses[i]);
            m_shared->addresses[i] = nullptr;
        }
    }
}

bool ShmImagePool::isValid() const
{
    return m_valid;
}

int ShmImagePool::buffers() const
{
    return int(m_buffers.size());
}

int ShmImagePool::buffersInUse() const
{
    // Locked because giveBack may clear flags from whichever thread drops an image.
    std::lock_guard lock(m_shared->mutex);
    int count = 0;
    for (const bool out : m_shared->out)
        count += out ? 1 : 0;
    return count;
}

bool ShmImagePool::addBuffer()
{
    Display *dpy = m_connection.display();
    const int screen = m_connection.screen();
    auto buffer = std::make_unique<Buffer>();
    XImage *image = XShmCreateImage(dpy, DefaultVisual(dpy, screen), unsigned(DefaultDepth(dpy, screen)), ZPixmap,
                                    nullptr, &buffer->info, unsigned(m_size.width()), unsigned(m_size.height()));
    if (!image)
        return false;
    if (image->bits_per_pixel != 32) { // frames are 32 bits a pixel
        XDestroyImage(image);
        return false;
    }
    buffer->info.shmid = shmget(IPC_PRIVATE, size_t(image->bytes_per_line) * size_t(m_size.height()), IPC_CREAT | 0600);
    if (buffer->info.shmid < 0) {
        XDestroyImage(image);
        return false;
    }
    void *address = shmat(buffer->info.shmid, nullptr, 0);
    // The segment goes away with its last user, also if we crash.
    shmctl(buffer->info.shmid, IPC_RMID, nullptr);
    if (address == reinterpret_cast<void *>(-1)) {
        XDestroyImage(image);
        return false;
    }
    buffer->info.shmaddr = image->data = static_cast<char *>(address);
    buffer->info.readOnly = False;
    buffer->image = image;
    // A checked attach: a server that cannot reach our memory refuses here.
    xcb_connection_t *xcb = XGetXCBConnection(dpy);
    XFlush(dpy);
    const xcb_shm_seg_t seg = xcb_generate_id(xcb);
    xcb_generic_error_t *error =
        xcb_request_check(xcb, xcb_shm_attach_checked(xcb, seg, uint32_t(buffer->info.shmid), 0));
    if (error) {
        free(error);
        // Data is cleared so XDestroyImage does not free() the shared mapping, which shmdt
        // releases instead.
        image->data = nullptr;
        XDestroyImage(image);
        shmdt(address);
        return false;
    }
    buffer->info.shmseg = seg;
    buffer->attached = true;
    {
        std::lock_guard lock(m_shared->mutex);
        // Added only after a successful attach, so the shared vectors stay index-aligned with
        // m_buffers.
        m_shared->addresses.push_back(static_cast<char *>(address));
        m_shared->out.push_back(false);
    }
    m_buffers.push_back(std::move(buffer));
    return true;
}

int ShmImagePool::freeBuffer()
{
    {
        std::lock_guard lock(m_shared->mutex);
        // The lowest free index wins: out = {true, false, true} gives 1.
        for (size_t i = 0; i < m_shared->out.size(); ++i)
            if (!m_shared->out[i])
                return int(i);
    }
    // A new buffer is the last one; if capacity is reached or it cannot be made, -1 tells ask()
    // the pool is busy.
    if (int(m_buffers.size()) < m_capacity && addBuffer())
        return int(m_buffers.size()) - 1;
    return -1;
}

ShmImagePool::Asked ShmImagePool::ask(unsigned long drawable, QPoint origin)
{
    Asked asked;
    if (!m_valid)
        return asked;
    const int index = freeBuffer();
    // Busy: every allowed buffer is lent or waiting for a reply; no request is sent.
    if (index < 0) {
        asked.busy = true;
        return asked;
    }
    // Held from now on, so that the next ask takes another buffer.
    {
        std::lock_guard lock(m_shared->mutex);
        m_shared->out[size_t(index)] = true;
    }
    const Buffer &buffer = *m_buffers[size_t(index)];
    // Through XCB on Xlib's connection: Xlib's requests before it go out
    // first, in order.
    xcb_connection_t *xcb = XGetXCBConnection(m_connection.display());
    asked.buffer = index;
    asked.sequence =
        xcb_shm_get_image(xcb, uint32_t(drawable), int16_t(origin.x()), int16_t(origin.y()), uint16_t(m_size.width()),
                          uint16_t(m_size.height()), ~0u, XCB_IMAGE_FORMAT_Z_PIXMAP, uint32_t(buffer.info.shmseg), 0)
            .sequence;
    return asked;
}

ShmImagePool::Read ShmImagePool::take(const Asked &asked)
{
    Read result;
    result.busy = asked.busy;
    // A negative buffer means the pool was not valid or was busy; the result carries busy and a
    // null image.
    if (asked.buffer < 0)
        return result;
    const int index = asked.buffer;
    Buffer &buffer = *m_buffers[size_t(index)];
    xcb_generic_error_t *error = nullptr;
    xcb_shm_get_image_reply_t *reply = xcb_shm_get_image_reply(XGetXCBConnection(m_connection.display()),
                                                               xcb_shm_get_image_cookie_t{asked.sequence}, &error);
    const bool read = reply != nullptr;
    free(reply);
    free(error);
    if (!read) {
        // A refused read frees the buffer at once, since no image will hold it.
        std::lock_guard lock(m_shared->mutex);
        m_shared->out[size_t(index)] = false;
        return result;
    }
    // The loan copies the shared state pointer; giveBack deletes it.
    auto *loan = new Loan{m_shared, index};
    // Wraps the buffer without copying; it stays out until every copy of this image is gone.
    result.image = QImage(reinterpret_cast<uchar *>(buffer.image->data), m_size.width(), m_size.height(),
                          buffer.image->bytes_per_line, QImage::Format_RGB32, giveBack, loan);
    return result;
}

} // namespace veltrim::capture

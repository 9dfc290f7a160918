#pragma once

// A few MIT-SHM buffers that the X server reads frames into, handed out as
// images that need no copy on their way to another thread (a recording's
// encoder). A buffer goes back to the pool when the last QImage sharing its
// pixels is gone, on whatever thread that happens.
//
//   ShmImagePool pool(connection, QSize(1920, 1080), 6);   // on the capture thread
//   ShmImagePool::Read read = pool.read(drawable, origin);
//   // or asked for now and taken later, other requests going out between:
//   ShmImagePool::Asked asked = pool.ask(drawable, origin);
//   ...
//   ShmImagePool::Read read = pool.take(asked);
//   if (read.image.isNull()) ...;     // read.busy: every buffer is still in use
//   QPainter(&read.image).drawImage(...);   // draw into it before sharing it
//   auto frame = std::make_shared<const QImage>(std::move(read.image));
//
// Buffers are made when first needed, up to the capacity, so a consumer that
// keeps up holds only two or three. When every buffer is out the read is
// refused instead of waiting: the consumer is behind and the frame would be
// dropped there anyway. Images are QImage::Format_RGB32; the fourth byte of a
// pixel is padding as the X server leaves it.
//
// Only the thread that owns the connection calls the pool; images may be
// released anywhere, also after the pool is gone (their memory stays until
// then; the server lets go of it when the pool is destroyed).

#include <QImage>
#include <QPoint>
#include <QSize>

#include <memory>
#include <vector>

namespace veltrim::capture {

class CaptureConnection;
struct ShmImagePoolState;

class ShmImagePool
{
public:
    ShmImagePool(CaptureConnection &connection, QSize size, int capacity);
    ~ShmImagePool();
    ShmImagePool(const ShmImagePool &) = delete;
    ShmImagePool &operator=(const ShmImagePool &) = delete;

    // False when not even one buffer could be shared with the server.
    bool isValid() const;
    QSize size() const { return m_size; }
    int capacity() const { return m_capacity; }
    // Buffers made so far, and how many of them are out (for checks).
    int buffers() const;
    int buffersInUse() const;

    struct Read {
        QImage image;      // null when the read was refused
        bool busy = false; // refused because every buffer is out
    };
    // Copies size() pixels of the drawable, from `origin` on, into a free
    // buffer. The image is writable until it is shared.
    Read read(unsigned long drawable, QPoint origin = {}) { return take(ask(drawable, origin)); }

    // The same in two halves, so that one round trip serves several
    // requests: ask() sends the read without waiting (the buffer is held
    // for it), take() waits for the answer. Every ask is taken, in order.
    struct Asked {
        int buffer = -1; // -1: refused
        bool busy = false;
        unsigned int sequence = 0;
    };
    Asked ask(unsigned long drawable, QPoint origin = {});
    Read take(const Asked &asked);

private:
    struct Buffer;
    int freeBuffer();
    bool addBuffer();

    CaptureConnection &m_connection;
    QSize m_size;
    int m_capacity;
    std::shared_ptr<ShmImagePoolState> m_shared;
    std::vector<std::unique_ptr<Buffer>> m_buffers;
    bool m_valid = false;
};

} // namespace veltrim::capture

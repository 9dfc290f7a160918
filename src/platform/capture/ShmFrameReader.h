#pragma once

// Reads frames back from the X server through MIT-SHM, for consumers that
// need the pixels in the program (a recording). One read is one round trip.
//
//   ShmFrameReader reader(connection, compositor.size());
//   if (reader.read(compositor.pixmap())) encode(reader.image());   // else .error() says why
//
// A display or a region of it is a scene with the ExceptWindows rule over
// that area; one window alone is a scene with the OnlyWindows rule over the
// window's area, which gives the window whole even where others cover it.

#include "platform/core/Result.h"

#include <QImage>
#include <QPoint>
#include <QSize>

#include <memory>

namespace veltrim::capture {

class CaptureConnection;

class ShmFrameReader
{
public:
    ShmFrameReader(CaptureConnection &connection, QSize size);
    ~ShmFrameReader();
    ShmFrameReader(const ShmFrameReader &) = delete;
    ShmFrameReader &operator=(const ShmFrameReader &) = delete;

    bool isValid() const;
    // Why frames cannot be read (domain "VeltrimCapture"); ok while valid.
    const Result<void> &status() const { return m_status; }
    QSize size() const { return m_size; }

    // Copies size() pixels of the drawable, from `origin` on, into the
    // shared buffer. An error when the reader is not valid or the server
    // refused (the drawable is gone or smaller than asked).
    Result<void> read(unsigned long drawable, QPoint origin = {}) { return take(ask(drawable, origin)); }
    // The same in two halves: ask() sends the read without waiting, take()
    // waits for its answer (every ask is taken, before the next ask).
    unsigned int ask(unsigned long drawable, QPoint origin = {});
    Result<void> take(unsigned int asked);

    // The last frame read, 32 bits a pixel (B, G, R, unused in memory order,
    // which is QImage::Format_RGB32 on this byte order). It shares the
    // buffer: copy it to keep it past the next read.
    QImage image() const;

private:
    struct Segment;
    CaptureConnection &m_connection;
    QSize m_size;
    std::unique_ptr<Segment> m_segment;
    Result<void> m_status;
};

} // namespace veltrim::capture

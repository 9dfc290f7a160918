#include "recording/RecordingFrameConverter.h"

#include "platform/media/FFmpeg.h"

#include <QThread>

#include <algorithm>

namespace veltrim {

struct RecordingFrameConverter::Band {
    int top = 0;
    int height = 0;
    media::ScaleContext context;
};

RecordingFrameConverter::RecordingFrameConverter(int width, int height, int bands)
    : m_width(width)
    , m_height(height)
{
    if (bands <= 0) {
        const int64_t pixels = int64_t(width) * height;
        // About one band per half million pixels, at most one per core and
        // eight in all.
        bands = int(std::clamp<int64_t>(pixels / 500000, 1, std::min(8, std::max(1, QThread::idealThreadCount()))));
    }
    // Even band heights, so that every band holds whole pairs of rows.
    const int pairs = (height + 1) / 2;
    bands = std::clamp(bands, 1, std::max(1, pairs));
    int top = 0;
    for (int i = 0; i < bands; ++i) {
        auto band = std::make_unique<Band>();
        band->top = top;
        band->height = std::min(height - top, 2 * (pairs * (i + 1) / bands) - top);
        top += band->height;
        band->context.reset(sws_getContext(width, band->height, AV_PIX_FMT_BGRA, width, band->height,
                                           AV_PIX_FMT_YUV420P, SWS_POINT, nullptr, nullptr, nullptr));
        if (band->context) {
            // Full-range RGB to limited-range BT.709 Y'CbCr.
            const int *bt709 = sws_getCoefficients(SWS_CS_ITU709);
            sws_setColorspaceDetails(band->context.get(), bt709, 1, bt709, 0, 0, 1 << 16, 1 << 16);
        }
        m_bands.push_back(std::move(band));
    }
    // The calling thread converts the first band itself.
    for (size_t i = 1; i < m_bands.size(); ++i)
        m_threads.emplace_back([this, i] { work(i); });
}

RecordingFrameConverter::~RecordingFrameConverter()
{
    {
        std::lock_guard lock(m_mutex);
        m_quit = true;
    }
    m_start.notify_all();
    for (std::thread &thread : m_threads)
        thread.join();
}

bool RecordingFrameConverter::convert(const QImage &image, AVFrame *frame)
{
    if (image.width() != m_width || image.height() != m_height || frame->width != m_width || frame->height != m_height)
        return false;
    {
        std::lock_guard lock(m_mutex);
        m_image = &image;
        m_frame = frame;
        m_failed = false;
        m_pending = m_bands.size() - 1;
        ++m_generation;
    }
    m_start.notify_all();
    convertBand(0);
    std::unique_lock lock(m_mutex);
    m_done.wait(lock, [&] { return m_pending == 0; });
    m_image = nullptr;
    m_frame = nullptr;
    return !m_failed;
}

void RecordingFrameConverter::work(size_t band)
{
    unsigned long seen = 0;
    for (;;) {
        {
            std::unique_lock lock(m_mutex);
            m_start.wait(lock, [&] { return m_quit || m_generation != seen; });
            if (m_quit)
                return;
            seen = m_generation;
        }
        convertBand(band);
        {
            std::lock_guard lock(m_mutex);
            --m_pending;
        }
        m_done.notify_one();
    }
}

void RecordingFrameConverter::convertBand(size_t index)
{
    Band &band = *m_bands[index];
    if (!band.context) {
        std::lock_guard lock(m_mutex);
        m_failed = true;
        return;
    }
    const uint8_t *source[4] = {m_image->constBits() + qsizetype(band.top) * m_image->bytesPerLine(), nullptr, nullptr,
                                nullptr};
    const int sourceStrides[4] = {int(m_image->bytesPerLine()), 0, 0, 0};
    uint8_t *target[4] = {m_frame->data[0] + band.top * m_frame->linesize[0],
                          m_frame->data[1] + band.top / 2 * m_frame->linesize[1],
                          m_frame->data[2] + band.top / 2 * m_frame->linesize[2], nullptr};
    sws_scale(band.context.get(), source, sourceStrides, 0, band.height, target, m_frame->linesize);
}

} // namespace veltrim

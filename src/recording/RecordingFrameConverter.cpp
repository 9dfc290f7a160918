#include "recording/RecordingFrameConverter.h"

#include <QThread>

extern "C" {
#include <libavutil/frame.h>
}

#include <algorithm>
#include <cstdint>

namespace veltrim {

namespace {

// BT.709: the weights of R', G' and B' in Y', and the limited range's scale
// (Y' 16 to 235, Cb and Cr 16 to 240 round 128), in fixed point with 16
// fractional bits. The chroma weights of each row add up to exactly 0, so
// that a gray stays exactly neutral.
constexpr double kr = 0.2126, kb = 0.0722, kg = 1 - kr - kb;
constexpr int fixedOne = 1 << 16;
constexpr int fixedPoint(double v)
{
    return int(v * fixedOne + (v < 0 ? -0.5 : 0.5));
}
constexpr int yR = fixedPoint(kr * 219 / 255), yG = fixedPoint(kg * 219 / 255), yB = fixedPoint(kb * 219 / 255);
constexpr int cbR = fixedPoint(-kr / (2 * (1 - kb)) * 224 / 255), cbG = fixedPoint(-kg / (2 * (1 - kb)) * 224 / 255),
              cbB = -(cbR + cbG);
constexpr int crG = fixedPoint(-kg / (2 * (1 - kr)) * 224 / 255), crB = fixedPoint(-kb / (2 * (1 - kr)) * 224 / 255),
              crR = -(crG + crB);

// One row's Y' from its pixels (0xAARRGGBB words, alpha not looked at).
// Written for the compiler to vectorise; built for AVX2 as well as for the
// baseline, the processor's choosing the one that runs.
__attribute__((target_clones("avx2", "default"))) void lumaRow(const uint32_t *__restrict pixels,
                                                               uint8_t *__restrict luma, int width)
{
    for (int x = 0; x < width; ++x) {
        const uint32_t p = pixels[x];
        const int b = int(p & 0xff), g = int((p >> 8) & 0xff), r = int((p >> 16) & 0xff);
        luma[x] = uint8_t((yR * r + yG * g + yB * b + (16 << 16) + (1 << 15)) >> 16);
    }
}

// One row of Cb and Cr from a pair of pixel rows: each chroma sample from
// the four pixels it covers.
__attribute__((target_clones("avx2", "default"))) void chromaRow(const uint32_t *__restrict top,
                                                                 const uint32_t *__restrict bottom,
                                                                 uint8_t *__restrict cb, uint8_t *__restrict cr,
                                                                 int pairs)
{
    for (int x = 0; x < pairs; ++x) {
        const uint32_t a = top[2 * x], b = top[2 * x + 1], c = bottom[2 * x], d = bottom[2 * x + 1];
        const int blue = int((a & 0xff) + (b & 0xff) + (c & 0xff) + (d & 0xff));
        const int green = int(((a >> 8) & 0xff) + ((b >> 8) & 0xff) + ((c >> 8) & 0xff) + ((d >> 8) & 0xff));
        const int red = int(((a >> 16) & 0xff) + ((b >> 16) & 0xff) + ((c >> 16) & 0xff) + ((d >> 16) & 0xff));
        // Four pixels' sums: two more fractional bits.
        cb[x] = uint8_t((cbR * red + cbG * green + cbB * blue + (128 << 18) + (1 << 17)) >> 18);
        cr[x] = uint8_t((crR * red + crG * green + crB * blue + (128 << 18) + (1 << 17)) >> 18);
    }
}

} // namespace

struct RecordingFrameConverter::Band {
    int top = 0;
    int height = 0;
};

RecordingFrameConverter::RecordingFrameConverter(int width, int height, int bands)
    : m_width(width)
    , m_height(height)
{
    if (bands <= 0) {
        const int64_t pixels = int64_t(width) * height;
        // About one band per two million pixels (a 1080p picture takes
        // about a millisecond on one core), at most one per core and eight
        // in all.
        bands = int(std::clamp<int64_t>(pixels / 2000000, 1, std::min(8, std::max(1, QThread::idealThreadCount()))));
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
    if (image.width() != m_width || image.height() != m_height || image.depth() != 32 || frame->width != m_width ||
        frame->height != m_height)
        return false;
    {
        std::lock_guard lock(m_mutex);
        m_image = &image;
        m_frame = frame;
        m_pending = m_bands.size() - 1;
        ++m_generation;
    }
    m_start.notify_all();
    convertBand(0);
    std::unique_lock lock(m_mutex);
    m_done.wait(lock, [&] { return m_pending == 0; });
    m_image = nullptr;
    m_frame = nullptr;
    return true;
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
    const Band &band = *m_bands[index];
    const QImage &image = *m_image;
    AVFrame &frame = *m_frame;
    const int width = m_width, pairs = width / 2;
    const auto row = [&](int y) {
        return reinterpret_cast<const uint32_t *>(image.constScanLine(std::min(y, m_height - 1)));
    };
    for (int y = band.top; y < band.top + band.height; y += 2) {
        const uint32_t *top = row(y), *bottom = row(y + 1); // an odd last row pairs with itself
        lumaRow(top, frame.data[0] + qsizetype(y) * frame.linesize[0], width);
        if (y + 1 < m_height)
            lumaRow(bottom, frame.data[0] + qsizetype(y + 1) * frame.linesize[0], width);
        uint8_t *cb = frame.data[1] + qsizetype(y / 2) * frame.linesize[1];
        uint8_t *cr = frame.data[2] + qsizetype(y / 2) * frame.linesize[2];
        chromaRow(top, bottom, cb, cr, pairs);
        if (width % 2) {
            // An odd last column pairs with itself.
            const uint32_t last[2] = {top[width - 1], top[width - 1]},
                           below[2] = {bottom[width - 1], bottom[width - 1]};
            chromaRow(last, below, cb + pairs, cr + pairs, 1);
        }
    }
}

} // namespace veltrim

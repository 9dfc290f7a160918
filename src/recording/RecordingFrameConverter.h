#pragma once

// Converts screen pictures (B, G, R, A bytes) to the encoder's BT.709
// limited-range Y'CbCr 4:2:0 frames, in horizontal bands converted side by
// side on a few threads of its own. Full-range R'G'B' in; each Cb and Cr
// sample is the average of the four pixels it covers.
//
//   RecordingFrameConverter converter(1920, 1080);
//   converter.convert(image, yuvFrame);     // blocks until the frame is done
//
// The conversion is our own fixed-point arithmetic, vectorised for the
// processor it runs on (AVX2 where there is one): about 1 ms a 1080p frame on
// one core, where FFmpeg's general scaler took 4–5 ms, which at 60 frames a
// second was a quarter of a core. Why bands: a 4K picture still takes four
// times a 1080p one, on the writer's thread, which must also keep the
// encoder fed. A 4:2:0 conversion at the same size reads nothing outside its
// own pair of rows, so bands of even height are independent pictures.

#include <QImage>

#include <condition_variable>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

struct AVFrame;

namespace veltrim {

class RecordingFrameConverter
{
public:
    // `bands` 0: chosen by the size (one band below half a million pixels).
    RecordingFrameConverter(int width, int height, int bands = 0);
    ~RecordingFrameConverter();

    // `image` must be width × height in Format_RGB32, ARGB32 or
    // ARGB32_Premultiplied; `frame` an allocated YUV420P frame of that size.
    // False (and nothing converted) when the sizes differ.
    bool convert(const QImage &image, AVFrame *frame);

    int bands() const { return int(m_bands.size()); }

private:
    struct Band;
    void work(size_t band);
    void convertBand(size_t band);

    int m_width;
    int m_height;
    std::vector<std::unique_ptr<Band>> m_bands;
    std::vector<std::thread> m_threads;

    std::mutex m_mutex;
    std::condition_variable m_start;
    std::condition_variable m_done;
    const QImage *m_image = nullptr;
    AVFrame *m_frame = nullptr;
    unsigned long m_generation = 0;
    size_t m_pending = 0;
    bool m_quit = false;
};

} // namespace veltrim

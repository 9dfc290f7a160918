/*
 * Finds and loads a person-segmentation model and turns pictures into the network's mask.
 * modelPath picks the file, load reads it under a size cap, and fromBytes parses it; both answer
 * null on any failure, and the log then says the blur covers the whole picture. segment resizes a
 * picture into the network's float input with bilinear filtering, runs the network and copies the
 * output into a member vector that is reused on every call.
 */
#include "camera/PersonSegmenter.h"

#include "camera/CameraLog.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <algorithm>
#include <cmath>

namespace veltrim {

using segmentation::ModelError;
using segmentation::SegmentationNetwork;

QString PersonSegmenter::modelPath()
{
    // Searched in order: next to the program under ../share/veltrim/models (only when an
    // application object exists), then the installed data folder, then the build folder.
    QStringList candidates;
    if (QCoreApplication::instance())
        candidates << QDir(QCoreApplication::applicationDirPath()).filePath(QStringLiteral("../share/veltrim/models"));
    candidates << QStringLiteral(VELTRIM_INSTALLED_DATA_DIR "/models")
               << QStringLiteral(VELTRIM_BUILD_DATA_DIR "/models");
    for (const QString &folder : candidates) {
        const QString path = QDir(folder).filePath(QLatin1String(modelFileName));
        if (QFileInfo::exists(path))
            return QDir::cleanPath(path);
    }
    // With no file found, the build-folder path is returned uncleaned, and load then reports it as
    // missing.
    return QDir(candidates.last()).filePath(QLatin1String(modelFileName));
}

std::unique_ptr<PersonSegmenter> PersonSegmenter::load(const QString &path)
{
    QFile file(path);
    // A missing model is logged as information, not a warning: the blur still works on the whole
    // picture.
    if (!file.exists()) {
        qCInfo(lcCamera) << "No segmentation model at" << path << "- the background blur covers the whole picture";
        return nullptr;
    }
    // The size is checked before readAll so an oversized file is never read into memory.
    if (file.size() > segmentation::ModelFile::maximumSize || !file.open(QIODevice::ReadOnly)) {
        qCWarning(lcCamera) << "Cannot read the segmentation model" << path << file.errorString();
        return nullptr;
    }
    return fromBytes(file.readAll(), path);
}

std::unique_ptr<PersonSegmenter> PersonSegmenter::fromBytes(const QByteArray &bytes, const QString &what)
{
    // Only ModelError and bad_alloc become null; any other exception leaves this function.
    try {
        auto network = SegmentationNetwork::load(bytes);
        return std::unique_ptr<PersonSegmenter>(new PersonSegmenter(std::move(network)));
    } catch (const ModelError &error) {
        qCWarning(lcCamera) << "Refused the segmentation model" << what << "-" << error.what();
    } catch (const std::bad_alloc &) {
        qCWarning(lcCamera) << "Refused the segmentation model" << what << "- out of memory";
    }
    return nullptr;
}

PersonSegmenter::PersonSegmenter(std::unique_ptr<SegmentationNetwork> network)
    : m_network(std::move(network))
{}

QSize PersonSegmenter::maskSize() const
{
    const auto shape = m_network->outputShape();
    // The mask's width and height are the network's output width and height.
    return QSize(shape.w, shape.h);
}

void PersonSegmenter::prepareInput(const QImage &picture, int width, int height, float *out)
{
    // RGB32 and ARGB32 are both read as one QRgb per pixel; any other format is converted first.
    const QImage rgb = picture.format() == QImage::Format_RGB32 || picture.format() == QImage::Format_ARGB32
                           ? picture
                           : picture.convertToFormat(QImage::Format_RGB32);
    const int sw = rgb.width(), sh = rgb.height();
    // Source pixels per input pixel, e.g. a 640-wide picture into a 256-wide input gives 2.5.
    const float scaleX = float(sw) / float(width);
    const float scaleY = float(sh) / float(height);
    struct Tap {
        int lower, upper;
        float fraction;
    };
    const auto tap = [](int o, float scale, int size) {
        // Maps output pixel centres to source pixel centres: x = 0 at scale 2.5 gives 0.75, so
        // taps 0 and 1 with fraction 0.75; at scale 0.5 it gives -0.25, clamped to tap 0 with
        // fraction 0.
        const float position = (float(o) + 0.5f) * scale - 0.5f;
        Tap t;
        t.lower = std::clamp(int(std::floor(position)), 0, size - 1);
        // At the last column or row both taps fall on the same pixel, so reads stay inside the
        // picture.
        t.upper = std::min(t.lower + 1, size - 1);
        t.fraction = std::clamp(position - float(t.lower), 0.0f, 1.0f);
        return t;
    };
    // Column taps are the same for every row, so they are worked out once per call.
    std::vector<Tap> columns(static_cast<std::size_t>(width));
    for (int x = 0; x < width; ++x)
        columns[std::size_t(x)] = tap(x, scaleX, sw);
    for (int y = 0; y < height; ++y) {
        const Tap row = tap(y, scaleY, sh);
        const auto *top = reinterpret_cast<const QRgb *>(rgb.constScanLine(row.lower));
        const auto *bottom = reinterpret_cast<const QRgb *>(rgb.constScanLine(row.upper));
        for (int x = 0; x < width; ++x) {
            const Tap &col = columns[std::size_t(x)];
            const QRgb tl = top[col.lower], tr = top[col.upper], bl = bottom[col.lower], br = bottom[col.upper];
            const float wtl = (1 - row.fraction) * (1 - col.fraction), wtr = (1 - row.fraction) * col.fraction;
            const float wbl = row.fraction * (1 - col.fraction), wbr = row.fraction * col.fraction;
            // The output is interleaved R, G, B floats in 0..1, row by row, so out must hold width
            // * height * 3 floats.
            float *px = out + (std::size_t(y) * width + x) * 3;
            px[0] = (qRed(tl) * wtl + qRed(tr) * wtr + qRed(bl) * wbl + qRed(br) * wbr) / 255.0f;
            px[1] = (qGreen(tl) * wtl + qGreen(tr) * wtr + qGreen(bl) * wbl + qGreen(br) * wbr) / 255.0f;
            px[2] = (qBlue(tl) * wtl + qBlue(tr) * wtr + qBlue(bl) * wbl + qBlue(br) * wbr) / 255.0f;
        }
    }
}

const std::vector<float> &PersonSegmenter::segment(const QImage &picture)
{
    const auto in = m_network->inputShape();
    // The picture is written straight into the network's own input buffer.
    prepareInput(picture, in.w, in.h, m_network->input());
    const float *mask = m_network->run();
    // The returned reference stays valid until the next segment call overwrites the vector.
    m_mask.assign(mask, mask + m_network->outputShape().size());
    return m_mask;
}

} // namespace veltrim

#pragma once

// Finds the person in a camera picture: the segmentation network of
// segmentation/ with the picture prepared the way it was trained (RGB,
// values in [0, 1], squeezed to the network's 256 x 144).
//
//   auto segmenter = PersonSegmenter::load(PersonSegmenter::modelPath());
//   if (!segmenter) ... blur the whole picture instead ...
//   const std::vector<float> &mask = segmenter->segment(picture);   // 1 = person
//
// The model file is data installed with the program (scripts/fetch-model.sh
// puts it in the build tree's data folder; an installed program has it in
// share/veltrim/models). A missing, unreadable, damaged or cut-short file is
// refused with one log line and load() answers none; nothing crashes.

#include "camera/segmentation/SegmentationNetwork.h"

#include <QImage>
#include <QSize>
#include <QString>

#include <memory>
#include <vector>

namespace veltrim {

class PersonSegmenter
{
public:
    static constexpr const char *modelFileName = "selfie_segmentation_landscape.tflite";

    // Where the model is looked for, in order: next to an installed program
    // (../share/veltrim/models), the installation's data folder, the build
    // tree's data folder. Answers the first that exists, else the last.
    static QString modelPath();

    static std::unique_ptr<PersonSegmenter> load(const QString &path);
    // From the file's bytes (tests feed damaged copies).
    static std::unique_ptr<PersonSegmenter> fromBytes(const QByteArray &bytes, const QString &what);

    // The network's picture size (256 x 144).
    QSize maskSize() const;

    // The person's probability per pixel of the network's picture, rows top
    // to bottom; valid until the next call.
    const std::vector<float> &segment(const QImage &picture);

    // Fills `out` (w x h x 3 floats, RGB in [0, 1]) from a picture of any
    // size by bilinear sampling with half-pixel centres.
    static void prepareInput(const QImage &picture, int width, int height, float *out);

private:
    explicit PersonSegmenter(std::unique_ptr<segmentation::SegmentationNetwork> network);

    std::unique_ptr<segmentation::SegmentationNetwork> m_network;
    std::vector<float> m_mask;
};

} // namespace veltrim

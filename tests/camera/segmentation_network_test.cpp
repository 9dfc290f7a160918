// The segmentation network as a whole: the model file of the npm package,
// read and run by our interpreter, against a mask made once from Debian's
// picture with a person by an independent implementation
// (golden/make_golden_mask.py); and damaged model files refused cleanly.
#include "camera/PersonSegmenter.h"

#include "TestSupport.h"

#include <QFile>
#include <QImage>
#include <QRandomGenerator>
#include <gtest/gtest.h>

#include <cmath>

using namespace veltrim;
using segmentation::ModelError;
using segmentation::SegmentationNetwork;

namespace {

QString modelPath()
{
    return QStringLiteral(VELTRIM_BUILD_DATA_DIR "/models/selfie_segmentation_landscape.tflite");
}

QByteArray modelBytes()
{
    QFile file(modelPath());
    if (!file.open(QIODevice::ReadOnly))
        return {};
    return file.readAll();
}

#define REQUIRE_MODEL(bytes)                                                                                           \
    ASSERT_FALSE(bytes.isEmpty()) << "the segmentation model is missing; scripts/setup.sh --test installs it at "      \
                                  << modelPath().toStdString()

QImage personPicture()
{
    return QImage(QStringLiteral(VELTRIM_TEST_PERSON_PICTURE));
}

} // namespace

TEST(SegmentationNetwork, ReadsTheModelsOperatorsAndShapes)
{
    const QByteArray bytes = modelBytes();
    REQUIRE_MODEL(bytes);
    const auto network = SegmentationNetwork::load(bytes);
    EXPECT_EQ(network->inputShape(), (segmentation::Shape{144, 256, 3}));
    EXPECT_EQ(network->outputShape(), (segmentation::Shape{144, 256, 1}));
    EXPECT_EQ(network->parameterCount(), 106401);
    // 246 operators, the 110 dequantize operators done once at load.
    EXPECT_EQ(network->operatorCount(), 136);
}

TEST(SegmentationNetwork, MatchesTheGoldenMaskOfAPictureWithAPerson)
{
    const QByteArray bytes = modelBytes();
    REQUIRE_MODEL(bytes);
    const QImage picture = personPicture();
    ASSERT_FALSE(picture.isNull()) << "Debian's python3-skimage test picture is missing: " VELTRIM_TEST_PERSON_PICTURE;
    const QImage golden(test::sourcePath(QStringLiteral("tests/camera/fixtures/astronaut-mask.png")));
    ASSERT_EQ(golden.format(), QImage::Format_Grayscale16);
    ASSERT_EQ(golden.size(), QSize(256, 144));

    auto segmenter = PersonSegmenter::fromBytes(bytes, QStringLiteral("model"));
    ASSERT_TRUE(segmenter);
    ASSERT_EQ(segmenter->maskSize(), QSize(256, 144));
    // Twice: a second run on the same buffers gives the same answer.
    segmenter->segment(QImage(640, 480, QImage::Format_RGB32));
    const std::vector<float> mask = segmenter->segment(picture);

    double sum = 0, worst = 0, person = 0;
    for (int y = 0; y < 144; ++y) {
        const auto *row = reinterpret_cast<const quint16 *>(golden.constScanLine(y));
        for (int x = 0; x < 256; ++x) {
            const double expected = row[x] / 65535.0;
            const double d = std::abs(mask[std::size_t(y * 256 + x)] - expected);
            sum += d;
            worst = std::max(worst, d);
            person += mask[std::size_t(y * 256 + x)] > 0.5;
        }
    }
    EXPECT_LT(worst, 1e-3);
    EXPECT_LT(sum / (256 * 144), 1e-4);
    // And it is a person's mask: face and body in, the flag and the sky out.
    const auto at = [&](int x, int y) { return mask[std::size_t(y * 256 + x)]; };
    EXPECT_GT(at(112, 30), 0.9) << "the face";
    EXPECT_GT(at(100, 110), 0.9) << "the suit";
    EXPECT_LT(at(10, 10), 0.1) << "the flag";
    EXPECT_LT(at(150, 10), 0.1) << "the wall behind";
    EXPECT_GT(person / (256 * 144), 0.35);
    EXPECT_LT(person / (256 * 144), 0.75);
}

TEST(SegmentationNetwork, DamagedModelFilesAreRefusedWithoutACrash)
{
    const QByteArray bytes = modelBytes();
    REQUIRE_MODEL(bytes);

    // A missing file and an empty one.
    EXPECT_FALSE(PersonSegmenter::load(QStringLiteral("/nonexistent/model.tflite")));
    EXPECT_FALSE(PersonSegmenter::fromBytes({}, QStringLiteral("empty")));
    EXPECT_FALSE(PersonSegmenter::fromBytes(QByteArray(4096, '\0'), QStringLiteral("zeros")));
    EXPECT_FALSE(PersonSegmenter::fromBytes(QByteArray("not a model at all, just text"), QStringLiteral("text")));

    // Cut short anywhere: always refused.
    for (qsizetype length : {qsizetype(7), qsizetype(8), qsizetype(64), qsizetype(1000), bytes.size() / 2,
                             bytes.size() - 1000, bytes.size() - 1}) {
        EXPECT_THROW(SegmentationNetwork::load(bytes.left(length)), ModelError) << "cut at " << length;
        EXPECT_FALSE(PersonSegmenter::fromBytes(bytes.left(length), QStringLiteral("cut")));
    }
    for (qsizetype length = 8; length < bytes.size(); length += 3331)
        EXPECT_FALSE(PersonSegmenter::fromBytes(bytes.left(length), QStringLiteral("cut"))) << length;

    // Scrambled bytes: each copy is refused, or loads and runs to a mask;
    // nothing reads outside the file or crashes.
    QRandomGenerator random(12);
    const QImage picture(64, 48, QImage::Format_RGB32);
    int refused = 0;
    for (int trial = 0; trial < 60; ++trial) {
        QByteArray damaged = bytes;
        for (int k = 0; k < 8; ++k) {
            // Mostly the structure at the start and the end of the file.
            const qsizetype at =
                trial % 2 ? qsizetype(random.bounded(4096)) : bytes.size() - 1 - qsizetype(random.bounded(8192));
            damaged[at] = char(random.bounded(256));
        }
        auto segmenter = PersonSegmenter::fromBytes(damaged, QStringLiteral("scrambled"));
        if (!segmenter) {
            ++refused;
            continue;
        }
        const auto &mask = segmenter->segment(picture);
        EXPECT_EQ(mask.size(), std::size_t(segmenter->maskSize().width() * segmenter->maskSize().height()));
    }
    EXPECT_GT(refused, 0);
}

// The picture pipeline (fitting, whole-frame blur, mask composite, the
// fallbacks without a model) and the V4L2 backend's device-free rules.
#include "camera/CameraEffects.h"
#include "camera/CameraTexts.h"
#include "camera/V4l2Rules.h"

#include "TestSupport.h"

#include <QDir>
#include <QFile>
#include <QPainter>
#include <gtest/gtest.h>

#include <linux/videodev2.h>

using namespace veltrim;

namespace {

// Path of the segmentation model in the build tree; the tests that need it fail with a setup hint
// when the file cannot be read.
QString modelPath()
{
    return QStringLiteral(VELTRIM_BUILD_DATA_DIR "/models/selfie_segmentation_landscape.tflite");
}

// Largest per-channel absolute difference, with alpha ignored. For example, (10,20,30) against
// (14,15,30) gives 5.
int difference(QRgb a, QRgb b)
{
    return std::max({std::abs(qRed(a) - qRed(b)), std::abs(qGreen(a) - qGreen(b)), std::abs(qBlue(a) - qBlue(b))});
}

} // namespace

TEST(CameraEffects, FitCoversSixFortyByFourEightyCentred)
{
    // Expected sizes follow a cover rule: scale by max(640/w, 480/h). For 1280x720 that is
    // max(0.5, 0.667) = 0.667, giving 853.3x480. For 480x640 it is 1.333, giving 640x853.3.
    // 320x240 is scaled up twice.
    const struct {
        QSize source;
        QSizeF fitted;
    } vectors[] = {{{1280, 720}, {1280 * 480.0 / 720, 480}},
                   {{480, 640}, {640, 640 * 640.0 / 480}},
                   {{640, 480}, {640, 480}},
                   {{320, 240}, {640, 480}}};
    for (const auto &v : vectors) {
        const QSizeF fitted = CameraEffects::fittedSize(v.source);
        EXPECT_NEAR(fitted.width(), v.fitted.width(), 1e-9) << v.source.width() << "x" << v.source.height();
        EXPECT_NEAR(fitted.height(), v.fitted.height(), 1e-9);
    }
    EXPECT_NEAR(CameraEffects::fittedSize({1280, 720}).width(), 853.3, 0.05);

    // 1280x720: about 107 columns are cut on each side (160 source columns).
    QImage wide(1280, 720, QImage::Format_RGB32);
    wide.fill(Qt::green);
    // The 150-column bands are narrower than the 160 source columns cut from each side ((1280 −
    // 960) / 2), so neither should reach the output's edge columns.
    QPainter(&wide).fillRect(0, 0, 150, 720, Qt::red);
    QPainter(&wide).fillRect(1130, 0, 150, 720, Qt::blue);
    const QImage a = CameraEffects::fit(wide);
    ASSERT_EQ(a.size(), QSize(640, 480));
    // A tolerance of 8 allows for smoothing from scaling next to the cut.
    EXPECT_LT(difference(a.pixel(0, 240), qRgb(0, 255, 0)), 8) << "the red band is cut away";
    EXPECT_LT(difference(a.pixel(639, 240), qRgb(0, 255, 0)), 8) << "the blue band is cut away";

    // 480x640: about 107 rows are cut at top and bottom (80 source rows).
    QImage tall(480, 640, QImage::Format_RGB32);
    tall.fill(Qt::green);
    // The 60 red rows lie inside the 80 rows cut from the top, so row 0 of the result is green.
    QPainter(&tall).fillRect(0, 0, 480, 60, Qt::red);
    const QImage b = CameraEffects::fit(tall);
    ASSERT_EQ(b.size(), QSize(640, 480));
    EXPECT_LT(difference(b.pixel(320, 0), qRgb(0, 255, 0)), 8) << "the red rows are cut away";

    // 640x480 passes unchanged.
    QImage exact(640, 480, QImage::Format_RGB32);
    exact.fill(qRgb(12, 34, 56));
    QPainter(&exact).fillRect(10, 10, 5, 5, Qt::white);
    // Exact equality, including the small white square, means a 640x480 frame must come back
    // without any resampling.
    EXPECT_EQ(CameraEffects::fit(exact), exact);
}

TEST(CameraEffects, EmptyMaskGivesTheWholeFrameBlurredAndAFullMaskTheSharpFrame)
{
    QImage sharp(640, 480, QImage::Format_RGB32);
    sharp.fill(Qt::black);
    QPainter(&sharp).fillRect(0, 0, 320, 480, Qt::white);
    const QImage blurred = CameraEffects::blurred(sharp);
    ASSERT_EQ(blurred.size(), sharp.size());
    // The edge is soft over tens of pixels, far from it the colours stay.
    EXPECT_GT(qRed(blurred.pixel(310, 240)), 128);
    EXPECT_LT(qRed(blurred.pixel(310, 240)), 250);
    EXPECT_LT(qRed(blurred.pixel(330, 240)), 128);
    EXPECT_GT(qRed(blurred.pixel(330, 240)), 5);
    EXPECT_GT(qRed(blurred.pixel(10, 240)), 250);
    EXPECT_LT(qRed(blurred.pixel(630, 240)), 5);

    QImage none(640, 480, QImage::Format_Grayscale8);
    none.fill(0);
    QImage full(640, 480, QImage::Format_Grayscale8);
    full.fill(255);
    // A mask value of 0 takes the blurred pixel and 255 takes the sharp one, so the mask marks the
    // person.
    EXPECT_EQ(CameraEffects::composite(sharp, blurred, none), blurred);
    EXPECT_EQ(CameraEffects::composite(sharp, blurred, full), sharp);
}

TEST(CameraEffects, WithoutAUsableModelTheWholeFrameIsBlurred)
{
    QImage frame(640, 480, QImage::Format_RGB32);
    frame.fill(qRgb(30, 60, 90));
    QPainter(&frame).fillRect(100, 100, 200, 200, Qt::yellow);
    const QImage whole = CameraEffects::blurred(frame);

    QFile model(modelPath());
    ASSERT_TRUE(model.open(QIODevice::ReadOnly)) << "run scripts/setup.sh --test to install the model";
    const QByteArray bytes = model.readAll();
    const QDir scratch(test::scratchDir());
    const struct {
        const char *name;
        QByteArray content; // empty name below: no file at all
    } models[] = {{"missing.tflite", {}},
                  {"corrupt.tflite", QByteArray(bytes.size(), 'x')},
                  {"truncated.tflite", bytes.left(bytes.size() / 3)}};
    for (const auto &m : models) {
        const QString path = scratch.filePath(QString::fromLatin1(m.name));
        // With empty content nothing is written, so the "missing" path does not exist.
        if (!m.content.isEmpty()) {
            QFile out(path);
            ASSERT_TRUE(out.open(QIODevice::WriteOnly));
            out.write(m.content);
        }
        CameraEffects effects(path);
        // The fallback must give exactly the whole-frame blur, with no partial compositing.
        EXPECT_EQ(effects.blurBackground(frame), whole) << m.name;
        EXPECT_FALSE(effects.segmenting()) << m.name;
        // A second frame checks that a failed model load stays in the fallback and is not retried
        // into a different result.
        EXPECT_EQ(effects.blurBackground(frame), whole) << m.name << ", second frame";
    }
}

TEST(CameraEffects, BlursTheBackgroundAndKeepsThePersonSharp)
{
    const QImage person(QStringLiteral(VELTRIM_TEST_PERSON_PICTURE));
    ASSERT_FALSE(person.isNull());
    const QImage fitted = CameraEffects::fit(person);
    const QImage whole = CameraEffects::blurred(fitted);
    CameraEffects effects(modelPath());
    const QImage out = effects.blurBackground(fitted);
    // Checked after the first frame, so `segmenting` must report true once a usable model has run.
    ASSERT_TRUE(effects.segmenting());
    // The face (centre, upper third) stays as it was; the flag's stripes at
    // the left edge are the blurred ones.
    const QRect face(290, 40, 40, 50), flag(10, 40, 40, 120);
    long faceFromSharp = 0, flagFromBlur = 0;
    for (int y = face.top(); y <= face.bottom(); ++y)
        for (int x = face.left(); x <= face.right(); ++x)
            faceFromSharp += difference(out.pixel(x, y), fitted.pixel(x, y)) <= 6;
    for (int y = flag.top(); y <= flag.bottom(); ++y)
        for (int x = flag.left(); x <= flag.right(); ++x)
            flagFromBlur += difference(out.pixel(x, y), whole.pixel(x, y)) <= 2;
    // Ninety-five percent of the 40x50 face is more than 1900 pixels; for the 40x120 flag it is
    // more than 4560.
    EXPECT_GT(faceFromSharp, 0.95 * face.width() * face.height());
    EXPECT_GT(flagFromBlur, 0.95 * flag.width() * flag.height());
}

TEST(V4l2Rules, CaptureNodesIdsFormatsAndErrors)
{
    const std::uint32_t video = V4L2_CAP_VIDEO_CAPTURE | V4L2_CAP_STREAMING;
    const struct {
        const char *name;
        std::uint32_t caps, deviceCaps;
        // Whether the node counts as a usable camera.
        bool camera;
    } nodes[] = {
        {"a camera node", video | V4L2_CAP_DEVICE_CAPS | V4L2_CAP_META_CAPTURE, video, true},
        {"its metadata node", video | V4L2_CAP_DEVICE_CAPS | V4L2_CAP_META_CAPTURE,
         V4L2_CAP_META_CAPTURE | V4L2_CAP_STREAMING, false},
        {"an old driver without node capabilities", video, 0, true},
        {"capture without streaming", V4L2_CAP_VIDEO_CAPTURE | V4L2_CAP_READWRITE, 0, false},
        {"a multi-planar device", V4L2_CAP_DEVICE_CAPS | V4L2_CAP_VIDEO_CAPTURE_MPLANE | V4L2_CAP_STREAMING,
         V4L2_CAP_VIDEO_CAPTURE_MPLANE | V4L2_CAP_STREAMING, false},
        {"an output device", V4L2_CAP_DEVICE_CAPS | V4L2_CAP_VIDEO_OUTPUT | V4L2_CAP_STREAMING,
         V4L2_CAP_VIDEO_OUTPUT | V4L2_CAP_STREAMING, false},
    };
    for (const auto &n : nodes) {
        v4l2::Capabilities caps;
        caps.capabilities = n.caps;
        caps.deviceCaps = n.deviceCaps;
        // When deviceCaps is 0 the rule is judged on capabilities alone; otherwise the node's own
        // deviceCaps decide. The metadata node is rejected this way even though its device lists
        // video capture. Capture without streaming, multi-planar capture and output devices are
        // rejected in both cases.
        EXPECT_EQ(v4l2::isCaptureNode(caps), n.camera) << n.name;
    }

    v4l2::Capabilities caps;
    caps.card = QStringLiteral("Integrated Camera: Integrated C");
    caps.busInfo = QStringLiteral("usb-0000:00:14.0-8");
    // Maps persistent link names to the device nodes they point at; the names are deliberately
    // listed out of order.
    const QMap<QString, QString> links{
        {QStringLiteral("usb-Chicony_Integrated_Camera_0001-video-index1"), QStringLiteral("/dev/video1")},
        {QStringLiteral("usb-Chicony_Integrated_Camera_0001-video-index0"), QStringLiteral("/dev/video0")},
    };
    // A node with a link gets that link's name as its ID.
    EXPECT_EQ(v4l2::stableID(QStringLiteral("/dev/video0"), links, caps),
              QStringLiteral("usb-Chicony_Integrated_Camera_0001-video-index0"));
    // Without a link the ID is built as "v4l2:" + busInfo + ":" + card.
    EXPECT_EQ(v4l2::stableID(QStringLiteral("/dev/video4"), links, caps),
              QStringLiteral("v4l2:usb-0000:00:14.0-8:Integrated Camera: Integrated C"));
    // The fallback ID must be the same on every call for the same node.
    EXPECT_EQ(v4l2::stableID(QStringLiteral("/dev/video4"), {}, caps),
              v4l2::stableID(QStringLiteral("/dev/video4"), {}, caps));

    using Formats = QList<std::uint32_t>;
    // YUYV beats MJPEG whatever the list order, and MJPEG beats H264. A list with neither of them,
    // or an empty list, gives no format.
    EXPECT_EQ(v4l2::chooseFormat(Formats{V4L2_PIX_FMT_MJPEG, V4L2_PIX_FMT_YUYV}), std::uint32_t(V4L2_PIX_FMT_YUYV));
    EXPECT_EQ(v4l2::chooseFormat(Formats{V4L2_PIX_FMT_H264, V4L2_PIX_FMT_MJPEG}), std::uint32_t(V4L2_PIX_FMT_MJPEG));
    EXPECT_FALSE(v4l2::chooseFormat(Formats{V4L2_PIX_FMT_H264, V4L2_PIX_FMT_NV12}));
    EXPECT_FALSE(v4l2::chooseFormat({}));

    // The number after /dev/video; anything that is not a number gives -1.
    EXPECT_EQ(v4l2::nodeNumber(QStringLiteral("/dev/video12")), 12);
    EXPECT_EQ(v4l2::nodeNumber(QStringLiteral("/dev/videox")), -1);

    const struct {
        int error;
        QString text;
    } errors[] = {{EACCES, CameraTexts::notAllowed()},  {EPERM, CameraTexts::notAllowed()},
                  {EBUSY, CameraTexts::busy()},         {ENOENT, CameraTexts::unavailable()},
                  {ENODEV, CameraTexts::unavailable()}, {EINVAL, CameraTexts::couldNotStart()},
                  {EIO, CameraTexts::couldNotStart()}};
    for (const auto &e : errors) {
        // Every errno maps to domain VeltrimCamera and code 1; only the message tells the cases
        // apart.
        const Error error = v4l2::openError(e.error);
        EXPECT_EQ(error.domain, QStringLiteral("VeltrimCamera"));
        EXPECT_EQ(error.code, 1);
        EXPECT_EQ(error.message, e.text) << e.error;
    }
}

// The stored form of the camera settings: JSON under
// "recordingCameraSettings", all or nothing.
#include "camera/RecordingCameraSettings.h"

#include "TestSupport.h"
#include "platform/core/UserDefaults.h"

#include <QDir>
#include <gtest/gtest.h>

using namespace veltrim;

// Each case pairs stored JSON text with whether fromJson accepts it. x, y and size must be finite
// JSON numbers and blurBackground a boolean. deviceID and shape may be strings, null or absent.
// Unknown keys such as "other" are ignored, and out-of-range finite numbers are accepted.
TEST(CameraSettingsJson, ValidityMatrix)
{
    const RecordingCameraSettings defaults;
    const struct {
        const char *json;
        bool valid;
    } cases[] = {
        {R"({"x":0.5,"y":0.25,"size":0.4,"blurBackground":true})", true},
        {R"({"deviceID":"usb-cam","x":0,"y":1,"size":2,"blurBackground":false,"shape":"heart"})", true},
        {R"({"deviceID":null,"shape":null,"x":0.5,"y":0.5,"size":0.3,"blurBackground":false,"other":[1]})", true},
        {R"({"x":1e308,"y":-5,"size":0,"blurBackground":false})", true}, // clamped where used
        {R"({"x":0.5,"y":0.25,"size":0.4})", false},                     // no blurBackground
        {R"({"x":"0.5","y":0.25,"size":0.4,"blurBackground":true})", false},
        {R"({"y":0.25,"size":0.4,"blurBackground":true})", false},
        {R"({"x":0.5,"y":0.25,"size":0.4,"blurBackground":1})", false},
        {R"({"x":0.5,"y":0.25,"size":null,"blurBackground":true})", false},
        {R"({"x":0.5,"y":0.25,"size":0.4,"blurBackground":true,"shape":3})", false},
        {R"({"x":0.5,"y":0.25,"size":0.4,"blurBackground":true,"deviceID":{}})", false},
        {R"({"x":1e999,"y":0.25,"size":0.4,"blurBackground":true})", false},
        {R"({"x":0.5,"y":-1e999,"size":0.4,"blurBackground":true})", false},
        {R"({"x":NaN,"y":0.25,"size":0.4,"blurBackground":true})", false},
        {R"({"x":0.5,"y":0.25,"size":Infinity,"blurBackground":true})", false},
        {R"([0.5,0.25,0.4,true])", false},
        {R"("x")", false},
        {R"({"x":0.5,"y":0.25,"size":0.4,"blurBackground":true)", false}, // cut short
        {"", false},
        {"\xff\xfe{}", false},
    };
    for (const auto &c : cases) {
        // The JSON text goes into any failure report, so a failing row is named without an index.
        SCOPED_TRACE(c.json);
        // Any rejected input gives an empty optional, never a partly filled value. 1e999 is valid
        // JSON syntax but lies beyond the largest double, so it is rejected like NaN and Infinity,
        // which are not JSON words at all.
        const auto decoded = RecordingCameraSettings::fromJson(QByteArray(c.json));
        EXPECT_EQ(decoded.has_value(), c.valid);
    }

    const auto full = RecordingCameraSettings::fromJson(
        R"({"deviceID":"usb-cam","x":0,"y":1,"size":2,"blurBackground":true,"shape":"heart"})");
    ASSERT_TRUE(full);
    EXPECT_EQ(full->deviceID, QStringLiteral("usb-cam"));
    EXPECT_EQ(full->x, 0);
    EXPECT_EQ(full->y, 1);
    EXPECT_EQ(full->size, 2) << "stored values are not limited when read";
    EXPECT_TRUE(full->blurBackground);
    EXPECT_EQ(full->savedShape, QStringLiteral("heart"));
    // savedShape keeps the stored text as written; shape() turns that text into the enum.
    EXPECT_EQ(full->shape(), RecordingCameraShape::heart);
}

TEST(CameraSettingsJson, RoundTripsThroughTheStoreAndFallsBackToDefaults)
{
    UserDefaults store(QDir(test::scratchDir()).filePath(QStringLiteral("camera-settings.conf")));
    const QString key = QStringLiteral("recordingCameraSettings");

    // Nothing stored: all six defaults.
    RecordingCameraSettings loaded = RecordingCameraSettings::load(store);
    // With nothing stored, load returns a default-constructed value; the checks below pin each
    // default member.
    EXPECT_EQ(loaded, RecordingCameraSettings{});
    EXPECT_FALSE(loaded.deviceID);
    EXPECT_EQ(loaded.x, 0.97);
    EXPECT_EQ(loaded.y, 0.03);
    EXPECT_EQ(loaded.size, 0.25);
    EXPECT_FALSE(loaded.blurBackground);
    EXPECT_FALSE(loaded.savedShape);

    RecordingCameraSettings chosen;
    chosen.deviceID = QStringLiteral("usb-Cam_1234-video-index0");
    // Thirteen decimals: the exact equality after the load shows the JSON text keeps this double
    // without rounding.
    chosen.x = 0.1234567890123;
    chosen.y = 0.75;
    chosen.size = 0.5;
    chosen.blurBackground = true;
    chosen.savedShape = QStringLiteral("star");
    ASSERT_TRUE(chosen.save(store));
    EXPECT_EQ(RecordingCameraSettings::load(store), chosen);

    // Optional members are written only when present.
    RecordingCameraSettings plain;
    ASSERT_TRUE(plain.save(store));
    // store.data returns the raw stored bytes, so these checks see the JSON text itself: absent
    // optional members leave their keys out.
    EXPECT_FALSE(store.data(key).contains("deviceID"));
    EXPECT_FALSE(store.data(key).contains("shape"));
    EXPECT_EQ(RecordingCameraSettings::load(store), plain);

    // A non-finite value cannot be encoded: nothing is written.
    chosen.save(store);
    RecordingCameraSettings bad = chosen;
    bad.size = std::numeric_limits<double>::quiet_NaN();
    // save reports false for a NaN or infinite member and writes nothing.
    EXPECT_FALSE(bad.save(store));
    bad = chosen;
    bad.x = std::numeric_limits<double>::infinity();
    EXPECT_FALSE(bad.save(store));
    EXPECT_EQ(RecordingCameraSettings::load(store), chosen);

    // Any broken stored value gives all defaults, also for its valid members.
    for (const QVariant &junk : {QVariant(QByteArray(R"({"x":0.1,"y":0.2,"size":0.3})")),
                                 QVariant(QByteArray(R"({"x":1e999,"y":0.2,"size":0.3,"blurBackground":true})")),
                                 QVariant(QStringLiteral("not json")), QVariant(42), QVariant(true)}) {
        store.set(key, junk);
        EXPECT_EQ(RecordingCameraSettings::load(store), RecordingCameraSettings{}) << junk.toString().toStdString();
    }
}

/*
 * Each function returns one fixed failure message, translated into the display language by
 * AppLanguage::text, and keeps no state, so every call looks the text up afresh.
 */
#include "camera/CameraTexts.h"

#include "common/AppLanguage.h"

namespace veltrim::CameraTexts {

QString unavailable()
{
    return AppLanguage::text("The selected camera is unavailable. Connect it or choose another camera.");
}

QString couldNotStart()
{
    return AppLanguage::text("Could not start the camera. Check its connection.");
}

QString busy()
{
    return AppLanguage::text("Could not start the camera. Another program is using it.");
}

QString noVideo()
{
    return AppLanguage::text("No video arrived from the camera. Check its connection.");
}

// clang-format off
QString notAllowed()
{
    return AppLanguage::text("Allow Veltrim to use the camera: add your user to the “video” group, then log in again.");
}
// clang-format on

} // namespace veltrim::CameraTexts

#pragma once

// The camera's failure texts, looked up in the display language. The texts
// name what the user can do on Linux: plug the camera in, choose another,
// join the "video" group, close the program that holds the camera.

#include <QString>

namespace veltrim::CameraTexts {

QString unavailable();   // no such camera, no camera at all, unplugged
QString couldNotStart(); // the device refused to be set up or to stream
QString busy();          // another program holds the device
QString noVideo();       // no picture within 3 s
QString notAllowed();    // this user may not open the camera devices

} // namespace veltrim::CameraTexts

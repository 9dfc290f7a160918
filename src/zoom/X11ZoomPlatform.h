#pragma once

#include "zoom/ZoomPlatform.h"

#include <memory>

namespace veltrim {

// The zoom on X11: zoom panels are override-redirect windows of the capture
// connection that take no input and stay unmapped until they present a
// picture; the capture composites the screen's windows (leaving the given
// ones out) and magnifies the result into the panel on the server; the
// right-button tap is a synchronous passive grab of button 3 on the root.
// Without an X display the platform has no screens and reports the zoom as
// unavailable.
std::unique_ptr<ZoomPlatform> makeX11ZoomPlatform();

} // namespace veltrim

// The application delegate's zoom members. The zoom never fails while it is
// not built, so there is no failure to show yet.
#include "app/AppDelegate.h"

namespace veltrim {

void AppDelegate::showZoomError(const ScreenZoom::Failure &) {}

} // namespace veltrim

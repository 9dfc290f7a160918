// The application delegate's settings-window and status-menu members. The
// settings window and the status menu are not built yet: these members leave
// everything as it is, so the program runs without the window and the tray
// icon has no menu.
#include "app/AppDelegate.h"

namespace veltrim {

void AppDelegate::buildStatusMenu() {}

void AppDelegate::createSettings() {}

void AppDelegate::updateLabels() {}

void AppDelegate::recorderChanged(const QString &) {}

} // namespace veltrim

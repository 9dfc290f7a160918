#pragma once

// The update alert and the program's short notices.
//
//   QMessageBox *alert = makeReleaseAlert(release, [] { open the page });
//   beginSheet(alert);                     // not shown yet: on the settings window
//
//   MacNotice::show("You have the latest version.", settingsWindow);

#include "updates/MacRelease.h"

#include <QString>

#include <functional>

class QMessageBox;
class QWidget;

namespace veltrim {

// "A Veltrim update is available" with the release's tag, and the buttons
// "Open Download Page" (runs `openDownloadPage`) and "Later" (does nothing).
// Deletes itself when closed.
QMessageBox *makeReleaseAlert(const MacRelease &release, std::function<void()> openDownloadPage);

namespace MacNotice {

// A modal notice titled "Veltrim for Linux" whose text is the English text
// looked up in the table "Subscription", with one "OK" button; returns once
// it is dismissed.
void show(const QString &englishText, QWidget *parent = nullptr);

// The notice, not shown (tests look at it).
QMessageBox *make(const QString &englishText, QWidget *parent = nullptr);

} // namespace MacNotice
} // namespace veltrim

// The application delegate's update members.
#include "app/AppDelegate.h"

#include "app/AppLanguage.h"

namespace veltrim {

void AppDelegate::updateReleaseControls()
{
    const QString title = availableRelease ? AppLanguage::text("Update Available…", "Subscription")
                                           : AppLanguage::text("Check for Updates…", "Subscription");
    if (updateMenuItem) {
        updateMenuItem->setText(title);
        updateMenuItem->setEnabled(!checkingRelease);
    }
    if (updateCheckButton) {
        updateCheckButton->setText(title);
        updateCheckButton->setEnabled(!checkingRelease);
    }
}

// The update service is not asked yet: the check ends at once without a
// release, the way a check that found nothing new ends.
void AppDelegate::checkForRelease(bool)
{
    checkingRelease = false;
    updateReleaseControls();
}

void AppDelegate::presentReleaseNoticeIfNeeded()
{}

} // namespace veltrim

/*
 * Builds the update alert and the modal notices as QMessageBox objects, with texts looked up
 * through AppLanguage in the table "Subscription". The alert is made without a parent, deletes
 * itself when closed, and is shown by the caller. MacNotice::make builds a notice under the given
 * parent, and MacNotice::show runs it modally and deletes it afterwards.
 */
#include "updates/ReleaseAlert.h"

#include "common/AppLanguage.h"

#include <QMessageBox>
#include <QPushButton>

namespace veltrim {

QMessageBox *makeReleaseAlert(const MacRelease &release, std::function<void()> openDownloadPage)
{
    auto *alert = new QMessageBox;
    alert->setAttribute(Qt::WA_DeleteOnClose);
    alert->setObjectName(QStringLiteral("releaseAlert"));
    alert->setIcon(QMessageBox::Information);
    alert->setText(AppLanguage::text("A Veltrim update is available", "Subscription"));
    alert->setInformativeText(
        AppLanguage::text("Version %@ is available from the official download page.", "Subscription")
            .replace(QStringLiteral("%@"), release.tag()));
    QPushButton *open =
        alert->addButton(AppLanguage::text("Open Download Page", "Subscription"), QMessageBox::AcceptRole);
    alert->addButton(AppLanguage::text("Later", "Subscription"), QMessageBox::RejectRole);
    alert->setDefaultButton(open);
    // The alert is the connection's context, so the connection and the captured callback go with
    // it. Only the button kept in `open` runs the callback, and an empty callback is skipped.
    QObject::connect(alert, &QMessageBox::buttonClicked, alert,
                     [open, openDownloadPage = std::move(openDownloadPage)](QAbstractButton *chosen) {
                         if (chosen == open && openDownloadPage)
                             openDownloadPage();
                     });
    return alert;
}

namespace MacNotice {

QMessageBox *make(const QString &englishText, QWidget *parent)
{
    auto *notice = new QMessageBox(parent);
    notice->setObjectName(QStringLiteral("notice"));
    notice->setIcon(QMessageBox::Information);
    // The product's name stands as it is.
    notice->setText(QStringLiteral("Veltrim for Linux"));
    notice->setInformativeText(AppLanguage::text(englishText, QStringLiteral("Subscription")));
    QPushButton *ok = notice->addButton(AppLanguage::text("OK", "Subscription"), QMessageBox::AcceptRole);
    notice->setDefaultButton(ok);
    return notice;
}

void show(const QString &englishText, QWidget *parent)
{
    QMessageBox *notice = make(englishText, parent);
    notice->exec();
    // Deleted here because, unlike the alert, the notice does not delete itself on close.
    delete notice;
}

} // namespace MacNotice
} // namespace veltrim

#include "settings/SettingsHost.h"

#include "BuildConfig.h"

#include <QClipboard>
#include <QGuiApplication>

namespace veltrim {

bool SettingsHost::copyToClipboard(const QString &text)
{
    QClipboard *clipboard = QGuiApplication::clipboard();
    if (!clipboard)
        return false;
    clipboard->clear();
    clipboard->setText(text);
    // Success is what the clipboard holds now, not what was asked of it.
    return clipboard->text() == text;
}

QString SettingsHost::supportAddress() const
{
    return QStringLiteral(VELTRIM_SUPPORT_ADDRESS);
}

} // namespace veltrim

/*
 * Recognises full-disk failures in three kinds of error report and builds the message the user
 * sees, translated through AppLanguage.
 */
#include "common/FileProblems.h"

#include "common/AppLanguage.h"

#include <QDir>

#include <cerrno>
#include <cstring>

namespace veltrim::FileProblems {

bool isFullDisk(const QString &domain, int code, const QString &message)
{
    if (domain == QLatin1String("POSIX"))
        return code == ENOSPC || code == EDQUOT;
    if (domain == QLatin1String("FFmpeg"))
        return code == -ENOSPC || code == -EDQUOT;
    // For any other domain the code is ignored. Only the message is compared with the system's own
    // text for the two errors, decoded in the locale's encoding. An empty message never matches.
    return !message.isEmpty() && (message == QString::fromLocal8Bit(std::strerror(ENOSPC)) ||
                                  message == QString::fromLocal8Bit(std::strerror(EDQUOT)));
}

QString fullDiskText(const QString &folder)
{
    return AppLanguage::text("There is no space left in “%1”.").arg(QDir::toNativeSeparators(folder));
}

QString describe(int error, const QString &userFile, const QString &folder)
{
    // Example: EACCES with "demo.mp4" gives “demo.mp4”: followed by the system's text for EACCES,
    // while ENOSPC or EDQUOT use the folder text instead.
    const QString reason = isFullDisk(QStringLiteral("POSIX"), error) ? fullDiskText(folder)
                                                                      : QString::fromLocal8Bit(std::strerror(error));
    if (userFile.isEmpty())
        return reason;
    return QStringLiteral("\u201C%1\u201D: %2").arg(userFile, reason);
}

} // namespace veltrim::FileProblems

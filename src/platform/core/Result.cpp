/*
 * Turns an errno value into a POSIX Error whose message is strerror's text, after "what: " when
 * given.
 */
#include "platform/core/Result.h"

#include <cstring>

namespace veltrim {

Error Error::system(int error, const QString &what)
{
    const QString text = QString::fromLocal8Bit(std::strerror(error));
    return Error{QStringLiteral("POSIX"), error, what.isEmpty() ? text : what + QStringLiteral(": ") + text};
}

} // namespace veltrim

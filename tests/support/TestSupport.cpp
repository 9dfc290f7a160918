#include "TestSupport.h"

#include <QDir>

namespace veltrim::test {

QString sourcePath(const QString &relative)
{
    return QDir(QStringLiteral(VELTRIM_TEST_SOURCE_DIR)).filePath(relative);
}

} // namespace veltrim::test

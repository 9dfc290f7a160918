#include "EditTestSupport.h"
#include "TestSupport.h"

#include "edit/RecordingEditProject.h"

#include <QFile>
#include <QMimeDatabase>
#include <QStandardPaths>

using namespace veltrim;

// The installed shared-mime-info type recognises project files by their
// extension in any case and names the type the program uses.
TEST(ProjectMimeType, InstalledTypeMatchesProjectFiles)
{
    // This process's own data folder (the test main points XDG_DATA_HOME
    // into a scratch folder), before anything has asked for MIME types.
    const QString folder =
        QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation) + QStringLiteral("/mime/packages");
    ASSERT_TRUE(QDir().mkpath(folder));
    ASSERT_TRUE(QFile::copy(test::sourcePath(QStringLiteral("resources/mime/veltrim-project.xml")),
                            folder + QStringLiteral("/veltrim-project.xml")));

    const QMimeDatabase mime;
    for (const char *name : {"Work.veltrim-project", "WORK.VELTRIM-PROJECT"}) {
        const QMimeType type = mime.mimeTypeForFile(QLatin1String(name), QMimeDatabase::MatchExtension);
        EXPECT_EQ(type.name(), RecordingEditProject::fileType()) << name;
    }
    EXPECT_TRUE(
        mime.mimeTypeForName(RecordingEditProject::fileType()).inherits(QStringLiteral("application/octet-stream")));
}

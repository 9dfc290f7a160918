// Revealing an exported file: the file manager's D-Bus interface on a bus of
// the test's own, and, when no file manager offers it, the folder opened by
// the desktop's opener (xdg-open on PATH), which may fail.
#include "EditorFakes.h"

#include "editor/QtEditorPlatform.h"

#include "BusName.h"
#include "PrivateBus.h"
#include "TestSupport.h"

#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QFile>
#include <QTest>

using namespace veltrim;

namespace {

// Stands in for a file manager: records what it was asked to show.
class FileManager : public QObject
{
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.freedesktop.FileManager1")
public:
    QStringList shown;
public slots:
    void ShowItems(const QStringList &uris, const QString &) { shown += uris; }
};

} // namespace

TEST(EditorReveal, ShowsTheFileOrOpensItsFolderAndSaysWhenNeitherWorked)
{
    // A session bus of this test alone; the platform's sessionBus() is
    // first used below, so it connects here.
    test::PrivateBus bus;
    ASSERT_TRUE(bus.started()) << bus.error().toStdString();
    bus.becomeSessionBus();
    QDBusConnection session = QDBusConnection::sessionBus();
    ASSERT_TRUE(session.isConnected());
    const QByteArray path = qgetenv("PATH");
    const auto reveal = [](QtEditorPlatform &platform) {
        std::optional<bool> shown;
        platform.reveal(QStringLiteral("/videos/take one.mp4"), [&shown](bool answer) { shown = answer; });
        EXPECT_TRUE(QTest::qWaitFor([&] { return shown.has_value(); }, 20000));
        return shown.value_or(false);
    };

    // Nobody offers the interface: the desktop's opener opens the folder,
    // or fails to.
    for (const auto answer : {test::TestOpener::Answer::opens, test::TestOpener::Answer::fails}) {
        const test::TestOpener opener(answer);
        qputenv("PATH", QFile::encodeName(opener.folder()) + ':' + path);
        QtEditorPlatform platform;
        EXPECT_EQ(reveal(platform), answer == test::TestOpener::Answer::opens);
        EXPECT_EQ(opener.asked(), QStringList{QStringLiteral("/videos")});
    }

    // A file manager offers it: the file itself is shown, nothing opened.
    const test::TestOpener opener(test::TestOpener::Answer::fails);
    qputenv("PATH", QFile::encodeName(opener.folder()) + ':' + path);
    FileManager manager;
    ASSERT_TRUE(session.registerObject(QStringLiteral("/org/freedesktop/FileManager1"), &manager,
                                       QDBusConnection::ExportAllSlots));
    ASSERT_TRUE(test::ownsName(session, QStringLiteral("org.freedesktop.FileManager1")));
    QtEditorPlatform platform;
    EXPECT_TRUE(reveal(platform));
    EXPECT_EQ(manager.shown, QStringList{QStringLiteral("file:///videos/take%20one.mp4")});
    EXPECT_TRUE(opener.asked().isEmpty());

    qputenv("PATH", path);
    session.unregisterService(QStringLiteral("org.freedesktop.FileManager1"));
}

#include "reveal_test.moc"

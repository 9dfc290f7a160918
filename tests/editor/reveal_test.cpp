// Revealing an exported file: the file manager's D-Bus interface on a bus of
// the test's own, and opening the folder when no file manager offers it.
#include "EditorFakes.h"

#include "editor/QtEditorPlatform.h"

#include "BusName.h"
#include "PrivateBus.h"

#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDesktopServices>
#include <QTest>
#include <QUrl>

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

// Takes the URLs handed to the desktop for opening.
class Opener : public QObject
{
    Q_OBJECT
public:
    QList<QUrl> opened;
public slots:
    void open(const QUrl &url) { opened.append(url); }
};

} // namespace

TEST(EditorReveal, ShowsTheFileOrOpensItsFolder)
{
    // A session bus of this test alone; the platform's sessionBus() is
    // first used below, so it connects here.
    test::PrivateBus bus;
    ASSERT_TRUE(bus.started()) << bus.error().toStdString();
    bus.becomeSessionBus();
    QDBusConnection session = QDBusConnection::sessionBus();
    ASSERT_TRUE(session.isConnected());

    Opener opener;
    QDesktopServices::setUrlHandler(QStringLiteral("file"), &opener, "open");
    QtEditorPlatform platform;

    // Nobody offers the interface: the folder is opened.
    platform.reveal(QStringLiteral("/videos/take one.mp4"));
    EXPECT_TRUE(QTest::qWaitFor([&] { return !opener.opened.isEmpty(); }, 10000));
    EXPECT_EQ(opener.opened.value(0), QUrl::fromLocalFile(QStringLiteral("/videos")));

    // A file manager offers it: the file itself is shown, nothing opened.
    FileManager manager;
    ASSERT_TRUE(session.registerObject(QStringLiteral("/org/freedesktop/FileManager1"), &manager,
                                       QDBusConnection::ExportAllSlots));
    ASSERT_TRUE(test::ownsName(session, QStringLiteral("org.freedesktop.FileManager1")));
    opener.opened.clear();
    platform.reveal(QStringLiteral("/videos/take one.mp4"));
    EXPECT_TRUE(QTest::qWaitFor([&] { return !manager.shown.isEmpty(); }, 10000));
    EXPECT_EQ(manager.shown, QStringList{QStringLiteral("file:///videos/take%20one.mp4")});
    EXPECT_TRUE(opener.opened.isEmpty());

    QDesktopServices::unsetUrlHandler(QStringLiteral("file"));
    session.unregisterService(QStringLiteral("org.freedesktop.FileManager1"));
}

#include "reveal_test.moc"

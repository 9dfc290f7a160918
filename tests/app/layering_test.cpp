// The include graph of the sources: src/app is the top floor, the platform
// layer sits under every subsystem, every folder includes only folders on
// floors below its own, and no two folders include each other round a cycle
// (which is what once needed link groups to build).
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QMap>
#include <QRegularExpression>
#include <QSet>
#include <gtest/gtest.h>

namespace {

// "platform/x11" for the platform's areas, else the first folder below src.
QString area(const QString &relativePath)
{
    const QStringList parts = relativePath.split(u'/');
    if (parts.size() < 2)
        return {};
    if (parts[0] == u"platform" && parts.size() > 2)
        return parts[0] + u'/' + parts[1];
    return parts[0];
}

// Every area's includes of other areas, with one example file each.
QMap<QString, QMap<QString, QString>> includeGraph()
{
    static const QRegularExpression include(QStringLiteral(R"re(^\s*#\s*include\s+"([^"]+)")re"),
                                            QRegularExpression::MultilineOption);
    QMap<QString, QMap<QString, QString>> graph;
    const QDir source(QStringLiteral(VELTRIM_SOURCE_DIR "/src"));
    QDirIterator it(source.path(), {QStringLiteral("*.cpp"), QStringLiteral("*.h")}, QDir::Files,
                    QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString path = source.relativeFilePath(it.next());
        QFile file(source.filePath(path));
        if (!file.open(QIODevice::ReadOnly))
            continue;
        const QString from = area(path);
        auto matches = include.globalMatch(QString::fromUtf8(file.readAll()));
        while (matches.hasNext()) {
            const QString to = area(matches.next().captured(1));
            if (!to.isEmpty() && to != from)
                graph[from].insert(to, path);
        }
    }
    return graph;
}

// A cycle through `node`, as "a -> b -> a", or empty.
QString cycleFrom(const QString &node, const QMap<QString, QMap<QString, QString>> &graph, QStringList &path,
                  QSet<QString> &done)
{
    if (path.contains(node))
        return (path.mid(path.indexOf(node)) << node).join(QStringLiteral(" -> "));
    if (done.contains(node))
        return {};
    path << node;
    for (const QString &next : graph.value(node).keys()) {
        const QString cycle = cycleFrom(next, graph, path, done);
        if (!cycle.isEmpty())
            return cycle;
    }
    path.removeLast();
    done.insert(node);
    return {};
}

// The floors, bottom up: a folder includes only folders on lower floors.
// Subsystems on one floor stay independent of each other; a new folder gets
// its floor here.
const QMap<QString, int> &floors()
{
    static const QMap<QString, int> floor{
        {QStringLiteral("platform/core"), 0},
        {QStringLiteral("platform/layers"), 1},
        {QStringLiteral("platform/x11"), 1},
        {QStringLiteral("platform/media"), 1},
        {QStringLiteral("platform/pulse"), 1},
        {QStringLiteral("platform/capture"), 2},
        // The language lookup, click-effect kinds, effect values, key table.
        {QStringLiteral("common"), 3},
        // The settings window and its building blocks (palette, controls,
        // symbols), which other subsystems' sheets and windows use.
        {QStringLiteral("settings"), 4},
        {QStringLiteral("effects"), 5},
        {QStringLiteral("zoom"), 5},
        {QStringLiteral("camera"), 5},
        {QStringLiteral("edit"), 5},
        {QStringLiteral("updates"), 5},
        // The recorder uses the camera's inset; the editor the edit model.
        {QStringLiteral("recording"), 6},
        {QStringLiteral("editor"), 6},
        {QStringLiteral("app"), 7},
    };
    return floor;
}

} // namespace

TEST(Layering, EveryFolderIncludesOnlyFoldersOnLowerFloors)
{
    const auto graph = includeGraph();
    const auto &floor = floors();
    for (auto from = graph.cbegin(); from != graph.cend(); ++from) {
        ASSERT_TRUE(floor.contains(from.key())) << "src/" << from.key().toStdString() << " has no floor in this test";
        for (auto to = from.value().cbegin(); to != from.value().cend(); ++to) {
            ASSERT_TRUE(floor.contains(to.key())) << "src/" << to.key().toStdString() << " has no floor in this test";
            EXPECT_LT(floor.value(to.key()), floor.value(from.key()))
                << to.value().toStdString() << " includes src/" << to.key().toStdString();
        }
    }
}

TEST(Layering, NothingIncludesTheApplicationShell)
{
    const auto graph = includeGraph();
    ASSERT_TRUE(graph.value(QStringLiteral("app")).contains(QStringLiteral("effects"))) << "the scan found nothing";
    for (auto from = graph.cbegin(); from != graph.cend(); ++from) {
        if (from.key() != u"app")
            EXPECT_FALSE(from.value().contains(QStringLiteral("app")))
                << from.value().value(QStringLiteral("app")).toStdString() << " includes src/app";
    }
}

TEST(Layering, ThePlatformLayerIncludesNoSubsystem)
{
    const auto graph = includeGraph();
    for (auto from = graph.cbegin(); from != graph.cend(); ++from) {
        if (!from.key().startsWith(u"platform/"))
            continue;
        for (auto to = from.value().cbegin(); to != from.value().cend(); ++to)
            EXPECT_TRUE(to.key().startsWith(u"platform/"))
                << to.value().toStdString() << " includes src/" << to.key().toStdString();
    }
}

TEST(Layering, FoldersIncludeEachOtherWithoutCycles)
{
    const auto graph = includeGraph();
    QSet<QString> done;
    for (const QString &node : graph.keys()) {
        QStringList path;
        const QString cycle = cycleFrom(node, graph, path, done);
        EXPECT_TRUE(cycle.isEmpty()) << "include cycle: " << cycle.toStdString();
    }
}

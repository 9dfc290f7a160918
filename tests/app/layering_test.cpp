// The include graph of the sources: src/app is the top floor, the platform
// layer sits under every subsystem, and no two folders include each other
// round a cycle (which is what once needed link groups to build).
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

} // namespace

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

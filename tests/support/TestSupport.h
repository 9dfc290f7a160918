#pragma once

#include <QString>
#include <QStringList>
#include <QTemporaryDir>

#include <string>

namespace veltrim::test {

// Folder of this test run's own configuration, data, cache and runtime
// folders (the XDG variables point into it), made fresh for each process.
QString scratchDir();

// Path of a file below the source tree, for fixtures.
QString sourcePath(const QString &relative);

// A small file system (256 KiB) that fills up, mounted at `path` for the
// life of the object. Mounting needs root: elsewhere mounted() is false and
// why() says so, for the test to skip with.
class SmallDisk
{
public:
    explicit SmallDisk(const QString &path);
    ~SmallDisk();
    SmallDisk(const SmallDisk &) = delete;
    SmallDisk &operator=(const SmallDisk &) = delete;

    bool mounted() const { return m_mounted; }
    const std::string &why() const { return m_why; }

private:
    QString m_path;
    bool m_mounted = false;
    std::string m_why;
};

// A stand-in for the desktop's opener of folders (xdg-open), in a folder of
// its own: it writes down what it was asked to open and then opens it
// (status 0) or, like xdg-open where no file manager or folder handler is
// set up, says "no method available for opening" and ends with status 3.
class TestOpener
{
public:
    enum class Answer { opens, fails };
    explicit TestOpener(Answer answer);

    // The opener, named xdg-open, and the folder it lies in (for PATH).
    QString program() const;
    QString folder() const { return m_dir.path(); }
    // What it was asked to open, one argument list a line.
    QStringList asked() const;

private:
    QTemporaryDir m_dir;
};

} // namespace veltrim::test

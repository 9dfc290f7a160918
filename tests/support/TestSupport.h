#pragma once

#include <QString>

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

} // namespace veltrim::test

#pragma once

// Where the files of a recording's segments live until they are joined:
// a private folder in the user's cache directory, and in it one folder per
// recording, marked in use while its recorder works in it, with a record of
// what its files are.
//
//   auto folder = RecordingSegmentFiles::folder();          // made on first use
//   if (!folder)
//       return folder.error();
//   auto recording = RecordingSegmentFiles::RecordingFolder::make(*folder, destination);
//   auto raw = RecordingSegmentFiles::create((*recording)->path(), RecordingSegmentFiles::rawPrefix());
//   ... write *raw ...
//   (*recording)->record.segments.append({rawName, videoName});
//   (*recording)->save();
//   RecordingSegmentFiles::moveWithoutReplacing(joined, destination);
//
// Why a folder per recording and its record: a recording the program could
// not finish (it crashed, was killed, lost its display) is joined at the
// next start as the recorder would have joined it. The folder tells which
// files belong together, its mark (InUse) whether a running copy still
// records into it, and the record the order of the segments, the kept length
// of each finished one, the file the user was to get, and how far saving got.
//
// Why the cache directory and not /tmp: after a failure the files are kept
// and listed for recovery, and /tmp may be wiped at boot before the user
// gets to them. Why private: a recording shows whatever was on the screen,
// so the folder is the user's alone (0700) and every file is made by us,
// exclusively and readable only by the user (0600) — never opened through a
// name someone else could have put there first.

#include "platform/core/InUse.h"
#include "platform/core/Result.h"
#include "recording/RecordingTypes.h"

#include <QList>
#include <QString>

#include <cstdint>
#include <memory>
#include <optional>

namespace veltrim::RecordingSegmentFiles {

// "Veltrim-": the sound file of a segment (the raw file).
inline QString rawPrefix()
{
    return QStringLiteral("Veltrim-");
}
// "Veltrim-Video-": the video writer's file of a segment.
inline QString videoPrefix()
{
    return QStringLiteral("Veltrim-Video-");
}

// "Recording-": the folder of one recording's segment files.
inline QString recordingPrefix()
{
    return QStringLiteral("Recording-");
}
// "recording.json": the record in a recording's folder.
inline QString recordName()
{
    return QStringLiteral("recording.json");
}
// "failed": an empty file in a recording's folder that tells that the
// recording ended with a failure, its files kept, rather than with the
// program. Empty, so that it is made on a disk that has no room left.
inline QString failedName()
{
    return QStringLiteral("failed");
}

// The metadata tag in both segment files that holds the system-uptime
// seconds of the file's time 0, so that picture and sound of a segment can
// be laid side by side when they are joined.
inline constexpr const char *originTag = "org.veltrim.origin";

// "$XDG_CACHE_HOME/Veltrim/Segments", made with mode 0700 when missing and
// set to 0700 when it is looser. Fails when it is not a folder of this user
// (a symbolic link, a file, someone else's folder).
Result<QString> folder();

// A new, empty file `prefix` + a new UUID (upper case, hyphenated) + ".mp4"
// in `folder`, made exclusively with mode 0600.
Result<QString> create(const QString &folder, const QString &prefix);

// The new, empty file `path` made exclusively with mode 0600; fails with
// EEXIST when anything is there already.
Result<QString> createAt(const QString &path);

// Moves the file `from` to `to`, failing with EEXIST instead of replacing a
// file that is at `to`: in one step within a file system, across file
// systems through a synced copy (FileMoves::moveWithoutReplacing).
Result<void> moveWithoutReplacing(const QString &from, const QString &to);

// How much of a segment file that is being written as a fragmented MP4 is
// whole. The muxer writes the header, then one whole fragment at a time, and
// hands each to the system before its call returns (the writers ask for
// "flush_packets"), so after a write that succeeded the file is whole up to
// where the muxer's output stands. A write that failed (the disk ran full
// in the middle of a fragment) leaves part of a fragment behind, which
// players stop at or refuse the whole file for ("error reading header");
// cut back to its last whole fragment, the file plays up to it.
//
//   WholeFragments whole;
//   if (av_write_frame(output, packet) >= 0) whole.written(avio_tell(output->pb));
//   else { close the output; whole.cutBack(path); }
class WholeFragments
{
public:
    // After a write that succeeded: where the output stands.
    void written(int64_t position) { m_whole = position; }
    // Cuts the file at `path` back to its last whole fragment (to nothing
    // when not even its header was written); a file that is gone or already
    // shorter is left alone. Call once the output is closed.
    void cutBack(const QString &path) const;

private:
    int64_t m_whole = 0;
};

// A new, empty hidden file beside `destination` for a join to write into
// (".Veltrim-<UUID>.mp4", with the mode of a recording: 0666 less the
// umask), marked in use by this process for as long as `mark` is held, so
// that no start takes it for a leftover while it is written and published.
struct JoinedFile {
    QString path;
    InUse::Mark mark;
};
Result<JoinedFile> createJoined(const QString &destination);

// Whether a name is one the segment writers give their files: the prefix, an
// upper-case UUID and ".mp4".
bool isRawName(const QString &name);
bool isVideoName(const QString &name);
// Whether a name is that of the hidden file a join writes beside the
// destination: ".Veltrim-" + upper-case UUID + ".mp4".
bool isJoinedName(const QString &name);

// What a recording's folder holds, as its recorder last wrote it down.
struct Record {
    struct Segment {
        QString raw; // file names in the recording's folder
        QString video;
        std::optional<MediaTicks> duration; // the kept length, once finished
        bool operator==(const Segment &) const = default;
    };
    QString destination;     // the file the user was to get (absolute)
    QList<Segment> segments; // in recording order
    QString joined;          // the hidden file the join writes beside the destination
    bool joinedComplete = false;
    QString published; // where the joined file was moved to

    QByteArray toJson() const;
    // None when the bytes are not a record, or name anything other than
    // files of our own (segment names in the folder, an absolute
    // destination, a joined file of the join's own name beside it).
    static std::optional<Record> fromJson(const QByteArray &bytes);
    bool operator==(const Record &) const = default;
};

// One recording's folder, marked in use for as long as this object lives.
class RecordingFolder
{
public:
    // A new folder "Recording-<UUID>" (mode 0700) in `segmentFolder`, marked
    // and with its first record written.
    static Result<std::unique_ptr<RecordingFolder>> make(const QString &segmentFolder, const QString &destination);

    // A folder this process has claimed (InUse::claimUnused), with the
    // record read from it when it has one.
    static std::unique_ptr<RecordingFolder> adopt(const QString &path, InUse::Mark mark);

    const QString &path() const { return m_path; }
    QString filePath(const QString &name) const;
    // Whether the record was read (adopt) or written (make) by this object.
    bool hasRecord() const { return m_hasRecord; }

    Record record;
    // Writes the record in one step. A failure (a full disk) is logged and
    // otherwise ignored: the files are then recovered by what they hold.
    void save();
    // Notes that the recording ended with a failure (failedName()).
    void noteFailed();
    // Whether it did.
    bool failed() const;
    // Removes the folder with everything in it.
    void remove();

private:
    RecordingFolder(QString path, InUse::Mark mark)
        : m_path(std::move(path))
        , m_mark(std::move(mark))
    {}
    QString m_path;
    InUse::Mark m_mark;
    bool m_hasRecord = true;
};

// The record of a recording's folder, when one can be read.
std::optional<Record> readRecord(const QString &recordingFolder);

// Whether a recording's folder still holds any segment file.
bool holdsSegmentFiles(const QString &recordingFolder);

} // namespace veltrim::RecordingSegmentFiles

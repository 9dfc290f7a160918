#pragma once

// Where the files of a recording's segments live until they are joined:
// a private folder in the user's cache directory.
//
//   auto folder = RecordingSegmentFiles::folder();          // made on first use
//   if (!folder)
//       return folder.error();
//   auto raw = RecordingSegmentFiles::create(*folder, RecordingSegmentFiles::rawPrefix());
//   ... write *raw ...
//   RecordingSegmentFiles::moveWithoutReplacing(joined, destination);
//
// Why the cache directory and not /tmp: after a failure the files are kept
// and listed for recovery, and /tmp may be wiped at boot before the user
// gets to them. Why private: a recording shows whatever was on the screen,
// so the folder is the user's alone (0700) and every file is made by us,
// exclusively and readable only by the user (0600) — never opened through a
// name someone else could have put there first.

#include "platform/core/Result.h"

#include <QString>

#include <cstdint>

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

// Moves the file `from` to `to` in one step, failing with EEXIST instead of
// replacing a file that is at `to` (renameat2 with RENAME_NOREPLACE; on
// file systems without it, a hard link, which cannot replace anything
// either, and the removal of `from`).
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
    int64_t whole() const { return m_whole; }
    // Cuts the file at `path` back to its last whole fragment (to nothing
    // when not even its header was written); a file that is gone or already
    // shorter is left alone. Call once the output is closed.
    void cutBack(const QString &path) const;

private:
    int64_t m_whole = 0;
};

} // namespace veltrim::RecordingSegmentFiles

#pragma once

// A project file: an edit list kept apart from the recording it edits. The
// file is a property list (written binary; binary and XML are read) holding
// the source recording's path and every edit in order. Text overlays are
// stored as their words and rendered again on reading; picture overlays as
// PNG bytes. Reading validates everything before any edit is handed out.

#include "edit/RecordingEdit.h"

#include <QByteArray>
#include <QList>
#include <QSize>
#include <QString>

#include <optional>

namespace veltrim {

class RecordingEditProject
{
public:
    // One stored edit.
    struct Entry {
        enum class Kind { Cut, Mask, Text, Image };
        Kind kind = Kind::Cut;
        RecordingEditRange range;
        RecordingRect rect; // mask, text, image
        double opacity = 1; // text, image
        QString text;       // the words (text) or the file name (image)
        QByteArray png;     // image
        // The size of the overlay's bitmap when the entry was made from an
        // edit (not stored: reading makes the bitmap again at this size).
        QSize bitmapSize;
    };

    // The MIME type of project files and their extension (without the dot).
    static QString fileType();
    static QString fileExtension();
    // Whether a path names a project file: its extension compared without
    // regard to case.
    static bool isProjectFile(const QString &path);

    // Caps against hostile files.
    static constexpr qint64 maximumFileBytes = 256LL * 1024 * 1024;
    static constexpr int maximumEntries = 10'000;
    static constexpr int maximumTextLength = 10'000;
    // The pixel memory that the badges and pictures of one project may take
    // when it is restored (RecordingPixelBudget): a small file can refer to
    // one large picture, or one long text, from thousands of entries.
    static constexpr qint64 maximumPixelBytes = 1024LL * 1024 * 1024;

    // A project of the source recording's path and an edit list. Throws
    // EditError "Could not save the project." when a picture overlay's
    // bitmap cannot be encoded as PNG, and when the list breaks a cap the
    // reader applies (more than maximumEntries edits, words longer than
    // maximumTextLength), since such a file could not be opened again.
    RecordingEditProject(const QString &source, const QList<RecordingEdit> &edits);

    // Whether overlays with these bitmaps can all be restored within the
    // pixel budget, charged as restoreEdits() charges them. The editor asks
    // before it adds or changes an overlay.
    static bool fitsPixelBudget(const QList<RecordingEdit> &edits, qint64 pixelBytes = maximumPixelBytes);

    // Throws EditError "Could not save the project." unless restoreEdits()
    // with this source length would take the project back: every check it
    // makes, and the pixel budget charged at the sizes of the bitmaps the
    // entries were made from (nothing is rendered or decoded here).
    void checkRestorable(double duration, qint64 pixelBytes = maximumPixelBytes) const;

    // Reads and version-checks a project file. Throws EditError "This
    // project file could not be opened." or "This project requires a newer
    // version of Veltrim.".
    static RecordingEditProject open(const QString &path);
    // The same for the file's bytes.
    static RecordingEditProject decode(const QByteArray &bytes);

    // The project as a binary property list. Throws EditError "Could not
    // save the project." when the source path or any words hold U+0000,
    // which the file's strings cannot carry, and "Could not save the
    // project: it would be larger than 256 MB. Use smaller or fewer
    // pictures." when the file would exceed maximumFileBytes.
    QByteArray encoded() const;
    // Writes the encoded project to `path` whole, replacing it in one step.
    // Throws EditError with the system's description on failure.
    void write(const QString &path) const;

    // The source recording's path: the stored path when it is an absolute
    // path to a readable regular file. (A bookmark stored by another
    // platform cannot be resolved here.) Throws EditError "Could not open the
    // original video linked to this project." otherwise, and for a path
    // holding U+0000.
    QString sourceURL() const;

    // The edit list rebuilt and validated against the source's length in
    // seconds. Throws EditError "This project file could not be opened."
    // when any entry fails its checks, the cuts leave 0.05 s or less, or the
    // overlays' bitmaps would need more than `pixelBytes` together; "The
    // original video linked to this project no longer matches it." when
    // every entry passes but some end after the source does (the recording
    // was replaced by a shorter file).
    QList<RecordingEdit> restoreEdits(double duration, qint64 pixelBytes = maximumPixelBytes) const;

    int version() const { return m_version; }
    // The stored path as read. One holding U+0000 in the file may come back
    // cut short there; sourceURL() refuses it either way.
    const QString &sourcePath() const { return m_sourcePath; }
    const std::optional<QByteArray> &sourceBookmark() const { return m_sourceBookmark; }
    const QList<Entry> &entries() const { return m_entries; }

private:
    RecordingEditProject() = default;

    int m_version = 1;
    QString m_sourcePath;
    bool m_sourceHoldsNul = false; // in the file, cut short by libplist
    std::optional<QByteArray> m_sourceBookmark;
    QList<Entry> m_entries;
};

} // namespace veltrim

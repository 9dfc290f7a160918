/*
 * Builds the titles of the editor's edit list. A cut shows its source start and end as clocks,
 * masks are numbered in list order from 1, an image overlay shows its value, and a text overlay
 * shows its first non-empty line cut to 80 grapheme clusters. The labels are looked up through
 * AppLanguage.
 */
#include "editor/EditorTitles.h"

#include "common/AppLanguage.h"
#include "editor/EditorTime.h"

#include <QRegularExpression>
#include <QTextBoundaryFinder>

namespace veltrim::EditorTitles {

QString leadingCharacters(const QString &text, int count)
{
    if (count <= 0)
        return {};
    // Counts grapheme clusters rather than code units, so the cut never splits a combined
    // character.
    QTextBoundaryFinder finder(QTextBoundaryFinder::Grapheme, text);
    int taken = 0;
    qsizetype position = 0;
    while (taken < count) {
        const qsizetype next = finder.toNextBoundary();
        // With fewer than count clusters, the whole text is returned.
        if (next < 0)
            return text;
        position = next;
        ++taken;
    }
    return text.left(position);
}

QString overlayName(const RecordingOverlay &overlay)
{
    const QString separator = QStringLiteral(" \u00B7 ");
    if (overlay.content.isImage())
        return AppLanguage::text("Image") + separator + overlay.content.value;
    // Lines end at every newline character, including CR, LS and PS.
    static const QRegularExpression newline(QStringLiteral("\r\n|[\n\r\u000B\u000C\u0085\u2028\u2029]"));
    QString first;
    for (const QString &line : overlay.content.value.split(newline)) {
        // Text with no non-empty line leaves nothing after the separator.
        if (!line.isEmpty()) {
            first = line;
            break;
        }
    }
    return AppLanguage::text("Text") + separator + leadingCharacters(first, 80);
}

QStringList editTitles(const QList<RecordingEdit> &edits)
{
    QStringList titles;
    int masks = 0;
    for (const RecordingEdit &edit : edits) {
        switch (edit.kind()) {
        case RecordingEdit::Kind::Cut:
            titles.append(AppLanguage::text("Cut") + QStringLiteral(" \u00B7 ") +
                          EditorTime::clock(edit.cutRange().start) + QStringLiteral(" \u2013 ") +
                          EditorTime::clock(edit.cutRange().end));
            break;
        case RecordingEdit::Kind::Mask:
            // The counter runs over masks only, so the first mask is 1 whatever edits precede it.
            titles.append(AppLanguage::text("Mask") + u' ' + QString::number(++masks));
            break;
        case RecordingEdit::Kind::Overlay:
            titles.append(overlayName(edit.overlayValue()));
            break;
        }
    }
    return titles;
}

} // namespace veltrim::EditorTitles

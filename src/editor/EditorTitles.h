#pragma once

// The names under which edits appear in the editor's edit list and on their
// track labels, in the display language.

#include "edit/RecordingEdit.h"

#include <QList>
#include <QString>
#include <QStringList>

namespace veltrim::EditorTitles {

// The first `count` user-perceived characters of a text: a letter with its
// combining marks, an emoji sequence or a surrogate pair counts as one and
// is never split.
QString leadingCharacters(const QString &text, int count);

// "Text · <first non-empty line, at most 80 characters>" or
// "Image · <file name>".
QString overlayName(const RecordingOverlay &overlay);

// One title per edit, in list order: "Cut · 00:02.00 – 00:04.00" (source
// times), "Mask 2" (its ordinal among the masks), or the overlay's name.
QStringList editTitles(const QList<RecordingEdit> &edits);

} // namespace veltrim::EditorTitles

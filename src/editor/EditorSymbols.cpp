/*
 * Picks an editor button's icon. With theming on, the editor's symbol name is mapped to a
 * freedesktop icon name and the theme icon is used when the desktop theme has it; otherwise the
 * program's symbolImage, drawn in the tint, is used.
 */
#include "editor/EditorSymbols.h"

#include "settings/SymbolImage.h"

#include <QHash>

namespace veltrim {

namespace {
// Freedesktop icon names for the symbols that have one.
QString themeName(const QString &symbol)
{
    static const QHash<QString, QString> names{
        {QStringLiteral("textformat"), QStringLiteral("insert-text")},
        {QStringLiteral("photo"), QStringLiteral("insert-image")},
        {QStringLiteral("folder"), QStringLiteral("document-save")},
        {QStringLiteral("trash"), QStringLiteral("edit-delete")},
        {QStringLiteral("play.fill"), QStringLiteral("media-playback-start")},
        {QStringLiteral("pause.fill"), QStringLiteral("media-playback-pause")},
        {QStringLiteral("scissors"), QStringLiteral("edit-cut")},
        {QStringLiteral("arrow.uturn.backward"), QStringLiteral("edit-undo")},
        {QStringLiteral("xmark"), QStringLiteral("window-close")},
    };
    // An unmapped symbol gives an empty name, which editorSymbol treats as having no theme icon.
    return names.value(symbol);
}
} // namespace

QIcon editorSymbol(const QString &name, const QColor &tint, bool themed)
{
    if (themed) {
        const QString theme = themeName(name);
        if (!theme.isEmpty() && QIcon::hasThemeIcon(theme))
            return QIcon::fromTheme(theme);
    }
    QIcon icon;
    const QPixmap pixmap = symbolImage(name, 16, tint);
    // When symbolImage yields a null pixmap, the icon stays empty instead of holding it.
    if (!pixmap.isNull())
        icon.addPixmap(pixmap);
    return icon;
}

} // namespace veltrim

#pragma once

// What the editor needs of the desktop: its questions and file choosers
// (each window-modal on the editor window, answering once through a
// callback), the file manager's reveal of a file, and the usable size of the
// screen. Behind an interface so that the editor runs in tests with scripted
// answers; QtEditorPlatform is the real one.
//
//   platform.askText(window, sheet, [this](std::optional<QString> words) {
//       if (words) ...; // the first button; nothing: cancelled
//   });

#include <QSizeF>
#include <QString>

#include <functional>
#include <optional>

class QWidget;

namespace veltrim {

// The text question of a text overlay: a message, an optional informative
// line, a plain-text field holding `text`, and the buttons `confirmTitle`
// and "Cancel". All texts arrive looked up.
struct EditorTextSheet {
    QString message;
    QString informative;
    QString confirmTitle;
    QString cancelTitle;
    QString text;
    QString fieldLabel; // accessibility label of the text field
};

// The question before closing with unsaved edits.
enum class EditorCloseAnswer { saveProject, keepEditing, discardEdits };

struct EditorCloseSheet {
    QString message;
    QString saveTitle; // Return
    QString keepTitle; // Escape
    QString discardTitle;
};

// A save chooser: starting folder, proposed file name, the one file type
// offered (a description and its suffix without the dot).
struct EditorSaveChooser {
    QString folder;
    QString name;
    QString typeDescription;
    QString suffix;
};

class EditorPlatform
{
public:
    virtual ~EditorPlatform() = default;

    // The answer: the field's text as typed (untrimmed) for the confirm
    // button, nothing for any other end.
    virtual void askText(QWidget *window, const EditorTextSheet &sheet,
                         std::function<void(std::optional<QString>)> answer) = 0;
    virtual void askToClose(QWidget *window, const EditorCloseSheet &sheet,
                            std::function<void(EditorCloseAnswer)> answer) = 0;
    // One picture file; nothing when dismissed.
    virtual void chooseImage(QWidget *window, std::function<void(std::optional<QString>)> answer) = 0;
    // A file to write, its name ending in the chooser's suffix (given it
    // before the user was asked whether to replace a file of that name);
    // nothing when dismissed.
    virtual void chooseSaveFile(QWidget *window, const EditorSaveChooser &chooser,
                                std::function<void(std::optional<QString>)> answer) = 0;

    // Shows the file selected in a file manager window, or at least opens
    // its folder; `shown` answers once whether either happened.
    virtual void reveal(const QString &path, std::function<void(bool shown)> shown) = 0;

    // The usable area of the screen the editor opens on; nothing without a
    // screen.
    virtual std::optional<QSizeF> screenSize() const = 0;
};

} // namespace veltrim

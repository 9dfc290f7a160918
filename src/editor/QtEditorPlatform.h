#pragma once

// The editor's desktop on Qt: its questions and file choosers as
// window-modal dialogs in the dark look, the reveal through the file
// manager's D-Bus interface (org.freedesktop.FileManager1) with opening the
// folder as the fallback, and the primary screen's usable area.

#include "editor/EditorPlatform.h"

namespace veltrim {

class QtEditorPlatform : public EditorPlatform
{
public:
    void askText(QWidget *window, const EditorTextSheet &sheet,
                 std::function<void(std::optional<QString>)> answer) override;
    void askToClose(QWidget *window, const EditorCloseSheet &sheet,
                    std::function<void(EditorCloseAnswer)> answer) override;
    void chooseImage(QWidget *window, std::function<void(std::optional<QString>)> answer) override;
    void chooseSaveFile(QWidget *window, const EditorSaveChooser &chooser,
                        std::function<void(std::optional<QString>)> answer) override;
    void reveal(const QString &path) override;
    std::optional<QSizeF> screenSize() const override;
};

} // namespace veltrim

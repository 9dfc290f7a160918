#pragma once

// The editor's desktop on Qt: its questions and file choosers as
// window-modal dialogs in the dark look, the reveal through the file
// manager's D-Bus interface (org.freedesktop.FileManager1) with opening the
// folder as the fallback (FileReveal), and the primary screen's usable area.

#include "editor/EditorPlatform.h"

#include <memory>

namespace veltrim {

class FileReveal;

class QtEditorPlatform : public EditorPlatform
{
public:
    // Files are shown the desktop's way (FileReveal on the session bus, then
    // xdg-open), reached when the first file is shown.
    QtEditorPlatform();
    ~QtEditorPlatform() override;

    void askText(QWidget *window, const EditorTextSheet &sheet,
                 std::function<void(std::optional<QString>)> answer) override;
    void askToClose(QWidget *window, const EditorCloseSheet &sheet,
                    std::function<void(EditorCloseAnswer)> answer) override;
    void chooseImage(QWidget *window, std::function<void(std::optional<QString>)> answer) override;
    void chooseSaveFile(QWidget *window, const EditorSaveChooser &chooser,
                        std::function<void(std::optional<QString>)> answer) override;
    void reveal(const QString &path, std::function<void(bool shown)> shown) override;
    std::optional<QSizeF> screenSize() const override;

private:
    std::unique_ptr<FileReveal> m_reveal;
};

} // namespace veltrim

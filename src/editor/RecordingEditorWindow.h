#pragma once

// The editor's top-level window and its time fields. Internal to the editor.

#include <QLineEdit>
#include <QWidget>

#include <functional>

namespace veltrim {

// Asks the editor before closing: a refused close leaves the window open,
// an accepted one is reported once the window has gone.
class RecordingEditorWindow : public QWidget
{
    Q_OBJECT
public:
    std::function<bool()> shouldClose;
    std::function<void()> willClose;

    // Closes without asking again (the question has been answered).
    void closeDirectly();

protected:
    void closeEvent(QCloseEvent *event) override;

private:
    bool m_direct = false;
};

// A start or end time field. Ctrl+Z undoes its own typing when it has typing
// to undo; otherwise the key goes to the window, whose Undo undoes the edit
// list.
class RecordingTimeField : public QLineEdit
{
    Q_OBJECT
public:
    using QLineEdit::QLineEdit;

protected:
    bool event(QEvent *event) override;
};

} // namespace veltrim

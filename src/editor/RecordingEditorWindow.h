#pragma once

// The editor's top-level window and its time fields. Internal to the editor.

#include <QLineEdit>
#include <QPushButton>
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

// A push button whose title is cut at its end, rather than the button
// pushing its panel wider, when a translation is longer than the room.
class EditorButton : public QPushButton
{
    Q_OBJECT
public:
    using QPushButton::QPushButton;
    QSize minimumSizeHint() const override;

protected:
    void paintEvent(QPaintEvent *event) override;
};

} // namespace veltrim

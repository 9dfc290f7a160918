#pragma once

// The window picker of single-window recordings: a window of the program
// listing the other programs' ordinary windows with live thumbnails, from
// which the user chooses the one to record.
//
//   auto *picker = new WindowPicker;
//   picker->choose([](Result<std::optional<PickedWindow>> chosen) {
//       if (!chosen) ...;            // could not open (no X display)
//       else if (!*chosen) ...;      // cancelled (Esc, Cancel, closed)
//       else record((*chosen)->windowID);
//   });
//   picker->end();                   // the start was stopped: closes, no answer
//
// Rules, and why:
// - Only other programs' ordinary windows are offered (ClientWindows.h):
//   never the program's own windows, desktops, docks or menus.
// - One window is chosen, with a click on its tile or Enter; the choice
//   cannot change afterwards. Esc, Cancel and closing the window cancel.
// - The list and its thumbnails follow the screen every half second, so a
//   window that opens or closes while the picker is shown appears or goes.
// - `done` runs once, from the event loop, after the picker has closed.
//
// Main thread only.

#include "platform/core/Result.h"

#include <QDialog>
#include <QList>
#include <QRect>
#include <QString>
#include <QTimer>

#include <functional>
#include <memory>
#include <optional>

class QLabel;
class QListWidget;
class QListWidgetItem;

namespace veltrim {

namespace capture {
class WindowThumbnails;
}

struct PickedWindow {
    quint32 windowID = 0; // the client window
    QString title;
    QRect geometry; // root coordinates, device pixels
    bool operator==(const PickedWindow &) const = default;
};

class WindowPicker : public QDialog
{
    Q_OBJECT
public:
    using Done = std::function<void(Result<std::optional<PickedWindow>>)>;

    static constexpr QSize thumbnailSize{240, 150};

    explicit WindowPicker(QWidget *parent = nullptr);
    ~WindowPicker() override;

    void choose(Done done);
    void end();

    // What the picker lists now, in its order (topmost window first).
    QList<PickedWindow> listed() const { return m_windows; }
    // Lists the windows again and refreshes the thumbnails.
    void refresh();
    // Chooses a listed window (as a click on its tile does).
    void pick(quint32 windowID);
    QListWidget *list() const { return m_list; }

protected:
    void keyPressEvent(QKeyEvent *event) override;
    void closeEvent(QCloseEvent *event) override;
    void reject() override;

private:
    void answer(Result<std::optional<PickedWindow>> result);
    void itemChosen(QListWidgetItem *item);

    QListWidget *m_list = nullptr;
    QLabel *m_empty = nullptr;
    QTimer m_refresh;
    QList<PickedWindow> m_windows;
    std::unique_ptr<capture::WindowThumbnails> m_thumbnails;
    Done m_done;
};

} // namespace veltrim

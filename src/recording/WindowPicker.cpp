/*
 * Shows the other programs' windows as tiles in a dialog and answers a single choice through a
 * stored callback. choose() makes a thumbnail grabber on the shared X connection and starts a
 * half-second timer. On each tick refresh() lists the windows again, reuses tiles by window ID and
 * rebuilds the list only when the order changed. A click, activation or Enter goes through pick(),
 * which answers only for a window in the latest listing; Esc, Cancel and closing answer with no
 * window. answer() stops the timer, hides the dialog, drops the thumbnails and queues the
 * callback; end() does the same without answering.
 */
#include "recording/WindowPicker.h"

#include "common/AppLanguage.h"
#include "platform/capture/CaptureConnection.h"
#include "platform/capture/WindowThumbnails.h"
#include "platform/x11/ClientWindows.h"
#include "recording/RecordingLog.h"
#include "settings/Neon.h"

#include <QCloseEvent>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QListWidget>
#include <QPainter>
#include <QPushButton>
#include <QScreen>
#include <QVBoxLayout>
#include <QWindow>

#include <unistd.h>

namespace veltrim {

namespace {

// Role under which each tile stores its window ID, which refresh() and itemChosen() read back.
constexpr int windowIdRole = Qt::UserRole + 1;

QSet<quint32> ownWindowIDs()
{
    QSet<quint32> ids;
    for (QWindow *window : QGuiApplication::allWindows())
        if (window->handle())
            ids.insert(quint32(window->winId()));
    return ids;
}

// A thumbnail centred on a dark tile of the full thumbnail size, so tiles
// line up whatever the windows' proportions.
QIcon tile(const std::optional<QImage> &picture)
{
    QPixmap pixmap(WindowPicker::thumbnailSize);
    pixmap.fill(Neon::sidebar());
    // A missing or null grab leaves the plain dark tile.
    if (picture && !picture->isNull()) {
        QPainter painter(&pixmap);
        // A 1920×1080 window scales to 240×135 and sits 7 pixels below the top of the 240×150
        // tile.
        const QSize size = picture->size().scaled(WindowPicker::thumbnailSize, Qt::KeepAspectRatio);
        const QPoint at((pixmap.width() - size.width()) / 2, (pixmap.height() - size.height()) / 2);
        painter.setRenderHint(QPainter::SmoothPixmapTransform);
        painter.drawImage(QRect(at, size), *picture);
    }
    return QIcon(pixmap);
}

} // namespace

WindowPicker::WindowPicker(QWidget *parent)
    : QDialog(parent)
{
    setWindowTitle(AppLanguage::text("Select one window."));
    Neon::apply(this);
    resize(860, 560);

    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(20, 18, 20, 16);
    layout->setSpacing(12);
    auto *heading = new QLabel(AppLanguage::text("Select one window."), this);
    QFont font = heading->font();
    font.setPixelSize(17);
    font.setBold(true);
    heading->setFont(font);
    layout->addWidget(heading);

    m_list = new QListWidget(this);
    m_list->setViewMode(QListView::IconMode);
    m_list->setIconSize(thumbnailSize);
    // Each grid cell is the thumbnail plus 24 px across and 44 px down, which leaves room around
    // the icon for its one-line title.
    m_list->setGridSize(QSize(thumbnailSize.width() + 24, thumbnailSize.height() + 44));
    m_list->setResizeMode(QListView::Adjust);
    m_list->setMovement(QListView::Static);
    m_list->setFlow(QListView::LeftToRight);
    m_list->setWrapping(true);
    m_list->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    m_list->setWordWrap(false);
    m_list->setTextElideMode(Qt::ElideRight);
    m_list->setSelectionMode(QAbstractItemView::SingleSelection);
    layout->addWidget(m_list, 1);

    m_empty = new QLabel(AppLanguage::text("No other windows are open."), this);
    m_empty->setAlignment(Qt::AlignCenter);
    m_empty->hide();
    layout->addWidget(m_empty, 1);

    auto *buttons = new QHBoxLayout;
    buttons->addStretch(1);
    auto *cancel = new QPushButton(AppLanguage::text("Cancel"), this);
    cancel->setAutoDefault(false);
    buttons->addWidget(cancel);
    layout->addLayout(buttons);

    connect(cancel, &QPushButton::clicked, this, &WindowPicker::reject);
    connect(m_list, &QListWidget::itemClicked, this, &WindowPicker::itemChosen);
    connect(m_list, &QListWidget::itemActivated, this, &WindowPicker::itemChosen);

    // Half a second between refreshes; the timer starts only in choose().
    m_refresh.setInterval(500);
    connect(&m_refresh, &QTimer::timeout, this, &WindowPicker::refresh);
}

WindowPicker::~WindowPicker() = default;

void WindowPicker::choose(Done done)
{
    // Stored first, so that answer() can hand the error to it even when there is no X connection.
    m_done = std::move(done);
    capture::CaptureConnection *connection = capture::CaptureConnection::shared();
    if (!connection) {
        answer(
            Error{QStringLiteral("VeltrimRecording"), 1, AppLanguage::text("The window picker needs an X11 display.")});
        return;
    }
    m_thumbnails = std::make_unique<capture::WindowThumbnails>(*connection);
    // Centres the dialog on the primary screen's free area before it shows.
    if (QScreen *screen = QGuiApplication::primaryScreen())
        move(screen->availableGeometry().center() - rect().center());
    show();
    raise();
    activateWindow();
    // An immediate refresh fills the tiles, so the dialog is not empty for the first half second.
    refresh();
    m_list->setFocus();
    m_refresh.start();
}

void WindowPicker::refresh()
{
    capture::CaptureConnection *connection = capture::CaptureConnection::shared();
    // Without the thumbnail grabber, before choose() or after answer() or end(), there is nothing
    // to refresh.
    if (!connection || !m_thumbnails)
        return;
    // The program's own window IDs and this process's ID go to the listing, which keeps the
    // program's windows out.
    QList<ClientWindow> windows = ordinaryClientWindows(connection->display(), ownWindowIDs(), qint64(::getpid()));
    // Topmost first, as the user sees them.
    std::reverse(windows.begin(), windows.end());

    // Each tile is filled before the list lays it out.
    QHash<quint32, QListWidgetItem *> items;
    // shown holds the list's current order of IDs, and items holds the same tiles keyed by ID for
    // reuse.
    QList<quint32> shown;
    for (int row = 0; row < m_list->count(); ++row) {
        QListWidgetItem *item = m_list->item(row);
        shown << item->data(windowIdRole).toUInt();
        items.insert(shown.last(), item);
    }
    QList<quint32> order;
    QSet<quint32> ids;
    bool titlesChanged = false;
    // Rebuilt on each refresh, so pick() only accepts windows that were still open at the last
    // refresh.
    m_windows.clear();
    for (const ClientWindow &window : windows) {
        order << window.id;
        ids.insert(window.id);
        m_windows << PickedWindow{window.id, window.title, window.geometry};
        QListWidgetItem *item = items.value(window.id);
        if (!item) {
            item = new QListWidgetItem;
            item->setData(windowIdRole, window.id);
            items.insert(window.id, item);
        }
        // Text is set only when it changes; a changed title alone needs a relayout, not a rebuild.
        if (item->text() != window.title) {
            item->setText(window.title);
            item->setToolTip(window.title);
            titlesChanged = true;
        }
        // The thumbnail is grabbed again on every refresh, which keeps the tiles live.
        item->setIcon(tile(m_thumbnails->grab(window.id, window.geometry, thumbnailSize)));
    }
    // Thumbnails of windows no longer listed are released.
    m_thumbnails->keepOnly(ids);

    if (order != shown) {
        // Windows came, went or changed places: the tiles follow, keeping
        // the current one.
        const quint32 current = m_list->currentItem() ? m_list->currentItem()->data(windowIdRole).toUInt() : 0;
        // takeItem() removes an item without deleting it, so the same items go back in the new
        // order.
        while (m_list->count() > 0)
            m_list->takeItem(0);
        for (quint32 id : order)
            m_list->addItem(items.take(id));
        // items.take() removed every listed window, so what is left here are tiles of windows that
        // went away, and only those are deleted.
        qDeleteAll(items);
        m_list->doItemsLayout();
        // The previously current window stays current if it is still listed; otherwise the first
        // tile becomes current, so Enter has a target whenever a tile exists.
        for (int row = 0; row < m_list->count(); ++row)
            if (order[row] == current)
                m_list->setCurrentRow(row);
        if (!m_list->currentItem() && m_list->count() > 0)
            m_list->setCurrentRow(0);
    } else if (titlesChanged) {
        m_list->doItemsLayout();
    }
    m_list->setVisible(!windows.isEmpty());
    m_empty->setVisible(windows.isEmpty());
}

void WindowPicker::pick(quint32 windowID)
{
    // An ID that is not in the last listing is ignored: there is no answer, and the picker stays
    // open.
    for (const PickedWindow &window : m_windows) {
        if (window.windowID == windowID) {
            answer(std::optional<PickedWindow>(window));
            return;
        }
    }
}

void WindowPicker::itemChosen(QListWidgetItem *item)
{
    if (item)
        pick(item->data(windowIdRole).toUInt());
}

void WindowPicker::keyPressEvent(QKeyEvent *event)
{
    // Esc goes through reject(), the same path as Cancel.
    if (event->key() == Qt::Key_Escape) {
        reject();
        return;
    }
    if ((event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter) && m_list->currentItem()) {
        itemChosen(m_list->currentItem());
        return;
    }
    QDialog::keyPressEvent(event);
}

void WindowPicker::closeEvent(QCloseEvent *event)
{
    // Closing answers like a cancel. If answer() already ran, m_done is empty and nothing more is
    // sent.
    event->accept();
    answer(std::optional<PickedWindow>());
}

void WindowPicker::reject()
{
    answer(std::optional<PickedWindow>());
}

void WindowPicker::answer(Result<std::optional<PickedWindow>> result)
{
    m_refresh.stop();
    // The callback is taken out first, so a second answer (closeEvent after a choice, a late
    // click) finds none.
    Done done = std::move(m_done);
    m_done = nullptr;
    hide();
    m_thumbnails.reset();
    // The dialog is hidden and the thumbnails are released even when there is no callback to run.
    if (!done)
        return;
    if (result && *result)
        qCDebug(lcRecording) << "window chosen:" << Qt::hex << (*result)->windowID;
    // From the event loop, once the picker is out of its own event handler.
    QMetaObject::invokeMethod(
        this, [done, result] { done(result); }, Qt::QueuedConnection);
}

void WindowPicker::end()
{
    // The same teardown as answer(), but the callback is dropped without being called.
    m_refresh.stop();
    m_done = nullptr;
    hide();
    m_thumbnails.reset();
}

} // namespace veltrim

// The editor's edit list: its pop-up and tracks, the marked range, cuts,
// undo and removal, and the editing of masks and overlays.
#include "editor/RecordingEditor.h"

#include "common/AppLanguage.h"
#include "edit/RecordingEditProject.h"
#include "edit/RecordingOverlayArtwork.h"
#include "editor/EditorGeometry.h"
#include "editor/EditorTitles.h"
#include "editor/RecordingEditorWindow.h"
#include "settings/Neon.h"
#include "settings/SettingsBuilders.h"

#include <QApplication>
#include <QComboBox>
#include <QFileInfo>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QLocale>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QTimer>
#include <QVBoxLayout>

#include <cmath>

namespace veltrim {

namespace {

// A selection long enough to cut, mask or lay an overlay over: anything
// shorter is a click on the timeline rather than a chosen span.
bool longEnoughForAnEdit(const RecordingEditRange &selection)
{
    // The span is in the selection's own seconds and the bound is strict, so 0.04 s is refused and
    // 0.1 s is accepted. A reversed selection, with start after end, gives a negative difference
    // and is always refused.
    return selection.end - selection.start > 0.05;
}

// Copies of an edit with one part changed.
RecordingEdit withRange(const RecordingEdit &edit, const RecordingEditRange &range)
{
    // Cuts keep nothing but their range, and masks keep their rectangle. The Overlay case, and any
    // kind not listed, leaves the switch for the overlay copy below.
    switch (edit.kind()) {
    case RecordingEdit::Kind::Cut:
        return RecordingEdit::cut(range);
    case RecordingEdit::Kind::Mask:
        return RecordingEdit::mask({range, edit.maskValue().rect});
    case RecordingEdit::Kind::Overlay:
        break;
    }
    // Copying the whole overlay keeps its picture, content and opacity, so only its timing
    // changes.
    RecordingOverlay overlay = edit.overlayValue();
    overlay.range = range;
    return RecordingEdit::overlay(overlay);
}

// Anything that is not a mask is read as an overlay. Its one caller, adjustPlacement, reaches it
// only through selectedPlacement, which excludes cuts.
RecordingEdit withRect(const RecordingEdit &edit, const RecordingRect &rect)
{
    if (edit.isMask())
        return RecordingEdit::mask({edit.maskValue().range, rect});
    RecordingOverlay overlay = edit.overlayValue();
    overlay.graphic.rect = rect;
    return RecordingEdit::overlay(overlay);
}

// Same split as withRect: masks hold the rectangle directly, while overlays keep it inside their
// graphic.
const RecordingRect &rectOf(const RecordingEdit &edit)
{
    return edit.isMask() ? edit.maskValue().rect : edit.overlayValue().graphic.rect;
}

QColor pictureColor()
{
    // Track colour for picture overlays, set apart from the orange of masks and the cyan of text
    // overlays in rebuildTracks.
    return QColor::fromRgbF(0.77f, 0.67f, 1.0f, 1.0f);
}

} // namespace

int RecordingEditor::selectedIndex() const
{
    // This is a row of the combo box, not a checked edit index. With no edits the box holds a
    // single placeholder at row 0, so callers compare the result with edits.size() before using
    // it.
    return changes->currentIndex();
}

std::optional<int> RecordingEditor::selectedPlacement() const
{
    const int index = selectedIndex();
    // Rejects the placeholder row, any index past the list and cuts, so a result always names a
    // mask or an overlay in edits.
    if (index < 0 || index >= edits.size() || edits[index].isCut())
        return std::nullopt;
    return index;
}

// ------------------------------------------------------------ the list

void RecordingEditor::updateEdits(std::optional<int> selected)
{
    {
        // Blocking signals keeps the clear and refill from firing the box's selection handlers
        // with passing indexes. The blocker ends at the closing brace, before the visibility
        // updates.
        const QSignalBlocker quiet(changes);
        changes->clear();
        if (edits.isEmpty())
            changes->addItem(AppLanguage::text("No edits yet"));
        const QStringList titles = EditorTitles::editTitles(edits);
        // Each row stores its own position as item data, so row i stands for title i.
        for (int i = 0; i < titles.size(); ++i)
            changes->addItem(titles[i], i);
        // A requested row is clamped to the last edit: asking for 5 with 3 edits selects 2. With
        // no request the newest edit is chosen. With no edits the result is -1, which the max
        // below turns into the placeholder row 0.
        int index = selected ? std::min<int>(*selected, int(edits.size()) - 1) : int(edits.size()) - 1;
        changes->setCurrentIndex(std::max(index, 0));
    }
    changes->setVisible(!edits.isEmpty());
    removeButton->setVisible(!edits.isEmpty());
    changes->setEnabled(!edits.isEmpty() && !exportTask);
    undoButton->setEnabled(!exportTask && !undoHistory.isEmpty());
    // Export stays enabled while an export runs, even if the list is empty.
    exportButton->setEnabled(exportTask || !edits.isEmpty());
    // Order matters here. rebuildTracks reads the freshly filled combo titles, and
    // updatePlacementControls needs the new tracks in place to mark the selection and scroll to
    // it.
    updateSelection();
    rebuildTracks();
    updatePlacementControls(true);
}

void RecordingEditor::rebuildTracks()
{
    // takeAt(0) until it returns null empties the layout. Deleting each row widget also deletes
    // the label and track it parents, so the two maps are cleared next, since they would otherwise
    // point at deleted widgets.
    while (QLayoutItem *item = tracks->takeAt(0)) {
        delete item->widget();
        delete item;
    }
    placementTracks.clear();
    placementLabels.clear();

    // The track callbacks are plain functions stored on the track, so they hold a guarded pointer
    // and do nothing once the editor is gone. The label's connect uses this as its context
    // instead.
    QPointer<RecordingEditor> self(this);
    // Tracks are keyed by edit index and cuts are skipped, so keys can have gaps, for example 0,
    // 2, 3 when edit 1 is a cut.
    for (int i = 0; i < edits.size() && i < changes->count(); ++i) {
        const RecordingEdit &edit = edits[i];
        if (edit.isCut())
            continue;
        const QColor color = edit.isMask()                          ? systemOrange()
                             : edit.overlayValue().content.isText() ? Neon::cyan()
                                                                    : pictureColor();
        const QString title = changes->itemText(i);

        auto *label = new QPushButton;
        label->setFlat(true);
        label->setFont(systemFont(12, QFont::Medium));
        // The text is elided at 160 px to fit inside the fixed 174 px label set below. The full
        // title stays in the tooltip and the accessible name.
        label->setText(label->fontMetrics().elidedText(title, Qt::ElideRight, 160));
        label->setToolTip(title);
        label->setAccessibleName(title);
        label->setStyleSheet(QStringLiteral("QPushButton { text-align: left; border: none; padding: 0; }"));
        label->setFocusPolicy(Qt::TabFocus);
        // i is captured by value. It stays correct because updateEdits rebuilds every track and
        // label whenever the list changes.
        connect(label, &QPushButton::clicked, this, [this, i] { selectEdit(i); });

        auto *track = new RecordingPlacementTrack(timeline, color);
        track->setToolTip(title + u'\n' +
                          AppLanguage::text("Drag the ends of the bar to change the start and end times."));
        track->setAccessibleName(title);
        track->didSelect = [self, i] {
            if (self)
                self->selectEdit(i);
        };
        track->didDrag = [self](EditorTime::Boundary boundary, double time, bool finished,
                                const RecordingEditGesturePtr &gesture) {
            if (self)
                self->adjustTiming(boundary, time, finished, gesture);
        };
        placementTracks.insert(i, track);
        placementLabels.insert(i, label);

        auto *row = new QWidget;
        auto *h = new QHBoxLayout(row);
        h->setContentsMargins(0, 0, 0, 0);
        h->setSpacing(10);
        label->setFixedWidth(174);
        h->addWidget(label, 0, Qt::AlignVCenter);
        h->addWidget(track, 1, Qt::AlignVCenter);
        tracks->addWidget(row);
    }
    // With no mask or overlay there are no tracks, so a fixed-height row with a hint takes their
    // place and keeps the area from collapsing.
    if (placementTracks.isEmpty()) {
        QLabel *title = makeLabel(AppLanguage::text("Overlays"), 12, QFont::Medium, Neon::text());
        title->setFixedWidth(174);
        QLabel *hint = makeLabel(AppLanguage::text("Add text, an image, or a mask to create a track."), 12,
                                 QFont::Normal, Neon::muted());
        auto *row = new QWidget;
        row->setFixedHeight(28);
        auto *h = new QHBoxLayout(row);
        h->setContentsMargins(0, 0, 0, 0);
        h->setSpacing(10);
        h->addWidget(title, 0, Qt::AlignVCenter);
        h->addWidget(hint, 1, Qt::AlignVCenter);
        tracks->addWidget(row);
    }
}

void RecordingEditor::updateSelection()
{
    const RecordingEditRange selection = playbackSelection();
    selectionTime->setText(EditorTime::clock(selection.start) + QStringLiteral(" \u2013 ") +
                           EditorTime::clock(selection.end));
    QPalette p = selectionTime->palette();
    // Reversed marks turn the time text orange and also set the ordering message below.
    p.setColor(QPalette::WindowText, selection.start > selection.end ? systemOrange() : Neon::text());
    selectionTime->setPalette(p);

    const bool idle = !exportTask;
    clearStartButton->setEnabled(idle && startMark.has_value());
    clearEndButton->setEnabled(idle && endMark.has_value());

    // Marks are kept in source time. The marker strip shows displayed time, so each mark is
    // converted there, as are the cut positions.
    markers->start = startMark ? std::optional<double>(displayedTime(*startMark)) : std::nullopt;
    markers->end = endMark ? std::optional<double>(displayedTime(*endMark)) : std::nullopt;
    markers->cuts = playback.cutPositions(duration);
    markers->update();

    // The status text is cleared only when it is this ordering message, so other messages shown
    // there survive a selection update.
    const QString order = AppLanguage::text("Set the end point after the start point.");
    if (selection.start > selection.end)
        status->setText(order);
    else if (status->text() == order)
        status->clear();

    const bool longEnough = longEnoughForAnEdit(selection);
    cutButton->setEnabled(idle && longEnough);
    textButton->setEnabled(idle && longEnough);
    imageButton->setEnabled(idle && longEnough);
    // While a mask is being drawn the button means cancel, so it stays enabled even when the
    // selection is too short.
    maskButton->setEnabled(idle && (longEnough || preview->drawing()));
}

// ------------------------------------------------------------ marks

void RecordingEditor::markStart()
{
    // While seekTarget is set, no position is taken now. Only a flag is set, which clearStart and
    // selectAll reset.
    if (seekTarget) {
        markStartAfterSeek = true;
        return;
    }
    // Marks store source time, not displayed time, so they stay at the same recording moment when
    // cuts change the timeline.
    startMark = sourcePosition();
    updateSelection();
}

void RecordingEditor::markEnd()
{
    if (seekTarget) {
        markEndAfterSeek = true;
        return;
    }
    endMark = sourcePosition();
    updateSelection();
}

void RecordingEditor::clearStart()
{
    // Clearing also drops any start mark still waiting for a seek to finish.
    markStartAfterSeek = false;
    startMark.reset();
    updateSelection();
}

void RecordingEditor::clearEnd()
{
    markEndAfterSeek = false;
    endMark.reset();
    updateSelection();
}

void RecordingEditor::selectAll()
{
    // With both marks gone, edits built from the marks span the whole recording, because they fall
    // back to 0 and duration.
    markStartAfterSeek = markEndAfterSeek = false;
    startMark.reset();
    endMark.reset();
    updateSelection();
}

// ------------------------------------------------------------ cuts and undo

bool RecordingEditor::roomForAnotherEdit()
{
    // A project file holds at most this many edits; one more could be saved
    // but never opened again.
    if (edits.size() < RecordingEditProject::maximumEntries)
        return true;
    // The message stays in the status line, and the caller abandons the edit.
    status->setText(
        AppLanguage::text("This project holds as many edits as it can (10,000). Remove an edit to add another."));
    return false;
}

void RecordingEditor::addCut()
{
    const RecordingEditRange selection = playbackSelection();
    if (!longEnoughForAnEdit(selection) || !roomForAnotherEdit())
        return;
    stopDrawing();
    // Missing marks fall back to the recording's ends. With only a start mark at 12 s, the cut
    // runs from 12 s to the end.
    const RecordingEditRange cut{startMark.value_or(0), endMark.value_or(duration)};
    QList<RecordingEdit> next = edits;
    next.append(RecordingEdit::cut(cut));
    // The kept ranges are worked out from a trial list first. A cut that would leave almost
    // nothing, or change nothing, is then refused before anything is recorded.
    const RecordingEditTimeline kept = RecordingEditTimeline::of(RecordingEditPlan::keptRanges(duration, next));
    if (!(kept.duration > 0.05)) {
        status->setText(AppLanguage::text("Keep at least part of the recording."));
        return;
    }
    // A cut lying wholly inside an earlier cut leaves the kept ranges equal. It is dropped
    // silently and adds no undo step.
    if (kept.ranges == playback.ranges)
        return;
    try {
        // The preview is replaced before edits is touched. If it throws, the list and the undo
        // history are still exactly as before.
        replacePlayback(kept);
    } catch (const EditError &) {
        status->setText(AppLanguage::text("Could not update the preview."));
        return;
    }
    // The snapshot must be taken while edits still holds the old list, before the assignment
    // below.
    recordUndo();
    edits = next;
    markEdited();
    status->clear();
    // Playback starts one second before the join, clamped at zero. A cut at 30 s of displayed time
    // resumes from 29 s.
    seekPlayback(std::max(0.0, displayedTime(cut.start) - 1), true);
    updateEdits(std::nullopt);
    refreshPlayback();
}

void RecordingEditor::recordUndo(RecordingEditGesture *gesture)
{
    // The button is enabled only when undoHistory.record reports that it stored a step.
    if (undoHistory.record(edits, selectedIndex(), gesture))
        undoButton->setEnabled(true);
}

void RecordingEditor::undoLastEdit(bool fromKey)
{
    // Undo is ignored during an export and while a sheet is open.
    if (exportTask || m_sheetOpen)
        return;
    if (fromKey) {
        // The key first undoes typing in a time field.
        auto *field = qobject_cast<QLineEdit *>(QApplication::focusWidget());
        // Only a line edit in this editor's own window with its own undo left takes the key.
        // Otherwise the key undoes the last edit.
        if (field && field->window() == m_window && field->isUndoAvailable()) {
            field->undo();
            return;
        }
    }
    endEditing();
    if (undoHistory.isEmpty())
        return;
    // The step is copied rather than taken. If the preview cannot be rebuilt, the step stays in
    // the history and can be tried again.
    const EditUndoStep step = undoHistory.last();
    stopDrawing();
    pausePlayback();
    // The position is saved in source time before the timeline may change, then mapped back to
    // displayed time below.
    const double remembered = sourcePosition();
    const RecordingEditTimeline kept = RecordingEditTimeline::of(RecordingEditPlan::keptRanges(duration, step.edits));
    // Undoing a mask or overlay leaves the kept ranges alone, so the preview is replaced only when
    // cuts differ.
    if (kept.ranges != playback.ranges) {
        try {
            replacePlayback(kept);
        } catch (const EditError &) {
            status->setText(AppLanguage::text("Could not update the preview."));
            return;
        }
    }
    undoHistory.removeLast();
    edits = step.edits;
    markEdited();
    status->clear();
    updateEdits(step.selection);
    refreshPlayback();

    double position = displayedTime(remembered);
    if (const std::optional<int> selected = selectedPlacement()) {
        const RecordingEditRange range = displayedRange(edits[*selected].range());
        // If a mask or overlay is selected after undo and the playhead lies outside it, the
        // playhead moves inside it so the restored edit is on screen.
        if (!(range.start <= position && position < range.end))
            position = EditorTime::insideStart(range);
    }
    seekPlayback(position, false);
}

// ------------------------------------------------------------ selection and removal

void RecordingEditor::jumpToEdit()
{
    const int index = selectedIndex();
    if (index < 0 || index >= edits.size())
        return;
    stopDrawing();
    pausePlayback();
    // Passing true scrolls the selected track into view.
    updatePlacementControls(true);
    const RecordingEdit &edit = edits[index];
    // A cut no longer plays, so the seek goes to the displayed moment where its start now falls. A
    // mask or overlay seeks to a point inside its own span.
    if (edit.isCut())
        seekPlayback(displayedTime(edit.cutRange().start), false);
    else
        seekPlayback(EditorTime::insideStart(displayedRange(edit.range())), false);
}

void RecordingEditor::selectEdit(int index)
{
    // Out-of-range indexes, including the placeholder row, are ignored, as is any call during an
    // export.
    if (exportTask || index < 0 || index >= edits.size())
        return;
    endEditing();
    changes->setCurrentIndex(index);
    jumpToEdit();
}

void RecordingEditor::removeEdit()
{
    const int index = selectedIndex();
    if (exportTask || index < 0 || index >= edits.size())
        return;
    endEditing();
    stopDrawing();
    QList<RecordingEdit> next = edits;
    const RecordingEdit removed = next.takeAt(index);
    // Only removing a cut changes the kept ranges. Masks and overlays need just the refresh at the
    // end. The position and the playing state are restored on the new timeline.
    if (removed.isCut()) {
        const double remembered = sourcePosition();
        const bool playing = isPlaying();
        try {
            replacePlayback(RecordingEditTimeline::of(RecordingEditPlan::keptRanges(duration, next)));
        } catch (const EditError &) {
            status->setText(AppLanguage::text("Could not update the preview."));
            return;
        }
        seekPlayback(displayedTime(remembered), playing);
    }
    recordUndo();
    edits = next;
    markEdited();
    status->clear();
    // Asking for the same row selects the edit that slid into the removed slot. If the last edit
    // was removed, the clamp in updateEdits selects the new last one.
    updateEdits(index);
    refreshPlayback();
}

// ------------------------------------------------------------ the placement panel

void RecordingEditor::updatePlacementControls(bool revealSelected)
{
    const int selected = selectedIndex();
    for (auto it = placementTracks.begin(); it != placementTracks.end(); ++it) {
        const int i = it.key();
        RecordingPlacementTrack *track = it.value();
        // Skips keys that no longer have an edit behind them, so stale tracks are never read.
        if (i >= edits.size())
            continue;
        const RecordingEditRange range = displayedRange(edits[i].range());
        // A repaint happens only when the range or the selection changed, so repeated calls during
        // a drag stay cheap.
        bool redraw = !track->range || *track->range != range;
        track->range = range;
        if (track->isSelected != (i == selected)) {
            track->isSelected = i == selected;
            redraw = true;
        }
        // The editable flag alone does not force a repaint.
        track->isEditable = !exportTask;
        if (redraw)
            track->update();
        if (QPushButton *label = placementLabels.value(i)) {
            // The selected edit's label takes its track's colour; the others use the normal text
            // colour.
            const QColor tint = i == selected ? track->color : Neon::text();
            label->setStyleSheet(
                QStringLiteral("QPushButton { text-align: left; border: none; padding: 0; color: %1; }")
                    .arg(tint.name(QColor::HexArgb)));
            label->setEnabled(!exportTask);
        }
    }
    if (revealSelected && placementTracks.contains(selected)) {
        // Activating the layout first gives the rows their final geometry, so ensureWidgetVisible
        // scrolls to where the track really is.
        tracksScroll->widget()->layout()->activate();
        tracksScroll->ensureWidgetVisible(placementTracks.value(selected), 0, 0);
    }

    const std::optional<int> placement = selectedPlacement();
    placementSettings->setVisible(placement.has_value());
    opacityControl->hide();
    editTextButton->hide();
    if (placement) {
        editDetails->clear();
        const RecordingEdit &edit = edits[*placement];
        if (edit.isOverlay()) {
            opacityControl->show();
            // Stored opacity runs from 0 to 1, and the slider from 0 to 100, so 0.5 shows as 50.
            opacitySlider->setValue(edit.overlayValue().graphic.opacity * 100);
            updateOpacityLabel();
            if (edit.overlayValue().content.isText()) {
                editTextButton->show();
                editTextButton->setEnabled(!exportTask);
            }
        }
        const RecordingEditRange range = displayedRange(edit.range());
        placementStart->setText(EditorTime::clock(range.start));
        placementEnd->setText(EditorTime::clock(range.end));
        // A displayed range whose end is not after its start means the whole edit falls inside a
        // cut.
        placementTip->setText(
            range.end > range.start
                ? AppLanguage::text("Drag inside the frame to move it, or drag its top-right corner to resize it.")
                : AppLanguage::text("This edit is inside a cut. Change its timing to show it."));
    } else if (selected < 0 || selected >= edits.size()) {
        editDetails->setText(AppLanguage::text("No edits yet"));
    } else {
        const RecordingEditRange &cut = edits[selected].cutRange();
        editDetails->setText(AppLanguage::text("Original time") + u' ' + EditorTime::clock(cut.start) +
                             QStringLiteral(" \u2013 ") + EditorTime::clock(cut.end));
    }
    // The details line is hidden whenever nothing was written to it, as happens for a mask or
    // overlay.
    editDetails->setVisible(!editDetails->text().isEmpty());
}

void RecordingEditor::updateOpacityLabel()
{
    // The percentage is formatted for the user's locale with no decimals.
    opacityTitle->setText(AppLanguage::text("Opacity") + u' ' + QLocale().toString(opacitySlider->value(), 'f', 0) +
                          u'%');
}

// ------------------------------------------------------------ masks

void RecordingEditor::stopDrawing()
{
    // This returns early when not drawing, so callers may call it freely before any edit.
    if (!preview->drawing())
        return;
    preview->setDrawing(false);
    setButtonAppearance(maskButton, AppLanguage::text("Draw a mask"), QStringLiteral("eye.slash"));
    status->clear();
    // Refreshing the selection resets the enabled state of the mask button now that drawing has
    // ended.
    updateSelection();
    refreshPlayback();
}

void RecordingEditor::toggleMask()
{
    if (preview->drawing()) {
        stopDrawing();
        return;
    }
    const RecordingEditRange selection = playbackSelection();
    if (!longEnoughForAnEdit(selection) || !roomForAnotherEdit())
        return;
    pausePlayback();
    const double position = currentPosition();
    // The playhead is moved into the selection so the frame being drawn over belongs to the mask's
    // span.
    if (!(selection.start <= position && position < selection.end))
        seekPlayback(selection.start, false);
    preview->setDrawing(true);
    setButtonAppearance(maskButton, AppLanguage::text("Cancel drawing"), QStringLiteral("xmark.circle"));
    status->setText(AppLanguage::text("Drag over the part of the video to hide."));
    refreshPlayback();
}

void RecordingEditor::placeMask(const RecordingRect &rect)
{
    // stopDrawing comes first, so the button and status are restored even if the checks that
    // follow refuse the mask.
    if (!preview->drawing())
        return;
    stopDrawing();
    const RecordingEditRange selection = playbackSelection();
    // The checks are repeated because the marks can change while drawing.
    if (!longEnoughForAnEdit(selection) || !roomForAnotherEdit())
        return;
    recordUndo();
    edits.append(RecordingEdit::mask({{startMark.value_or(0), endMark.value_or(duration)}, rect}));
    markEdited();
    status->clear();
    updateEdits(std::nullopt);
    refreshPlayback();
    // The new mask is the last edit. showEdit moves the playhead into its span if needed.
    showEdit(int(edits.size()) - 1);
}

void RecordingEditor::showEdit(int index)
{
    double position = currentPosition();
    // A non-finite position is treated as zero before the span test.
    if (!std::isfinite(position))
        position = 0;
    const RecordingEditRange range = displayedRange(edits[index].range());
    if (!(range.start <= position && position < range.end))
        seekPlayback(EditorTime::insideStart(range), false);
}

void RecordingEditor::hitMask(QPointF point)
{
    // Clicks select masks only while the player is paused, no play is pending after a seek, and no
    // export runs.
    if (playAfterSeek || !m_player->isPaused() || exportTask)
        return;
    const double at = sourcePosition();
    // Walking from the end means the most recently added mask wins where masks overlap under the
    // click.
    for (int i = int(edits.size()) - 1; i >= 0; --i) {
        const RecordingEdit &edit = edits[i];
        if (!edit.isMask())
            continue;
        const RecordingMask &mask = edit.maskValue();
        // The mask range is compared with sourcePosition, in source time, while the rectangle test
        // uses the clicked point.
        if (!(mask.range.start <= at && at < mask.range.end) || !EditorGeometry::contains(mask.rect, point))
            continue;
        // Clicking the already selected mask changes nothing.
        if (i == selectedIndex())
            return;
        endEditing();
        changes->setCurrentIndex(i);
        updatePlacementControls(true);
        refreshPlayback();
        return;
    }
}

void RecordingEditor::adjustPlacement(const RecordingRect &rect, const RecordingEditGesturePtr &gesture)
{
    const std::optional<int> selected = selectedPlacement();
    if (exportTask || !selected)
        return;
    const RecordingEdit &edit = edits[*selected];
    // An unchanged rectangle adds no undo step.
    if (rectOf(edit) == rect)
        return;
    // The gesture is passed on, and undoHistory.record decides whether it stores a new step.
    recordUndo(gesture.get());
    edits[*selected] = withRect(edits[*selected], rect);
    markEdited();
    status->clear();
    refreshPlayback();
}

// ------------------------------------------------------------ overlays

void RecordingEditor::addText()
{
    const RecordingEditRange selection = playbackSelection();
    // Refused while another sheet is open, so only one text prompt can be pending.
    if (!longEnoughForAnEdit(selection) || m_sheetOpen || !roomForAnotherEdit())
        return;
    stopDrawing();
    pausePlayback();
    refreshPlayback();
    // An empty field, no message and no index open the prompt for a new overlay.
    requestText({}, {}, std::nullopt);
}

void RecordingEditor::editText()
{
    const std::optional<int> selected = selectedPlacement();
    if (!selected || !edits[*selected].isOverlay() || !edits[*selected].overlayValue().content.isText())
        return;
    stopDrawing();
    pausePlayback();
    requestText(edits[*selected].overlayValue().content.value, {}, selected);
}

void RecordingEditor::requestText(const QString &text, const QString &validationMessage, std::optional<int> editing)
{
    EditorTextSheet sheet;
    sheet.message = editing ? AppLanguage::text("Edit text…") : AppLanguage::text("Add text overlay");
    sheet.informative = validationMessage;
    sheet.confirmTitle = editing ? AppLanguage::text("Apply text") : AppLanguage::text("Add text");
    sheet.cancelTitle = AppLanguage::text("Cancel");
    sheet.text = text;
    sheet.fieldLabel = AppLanguage::text("Overlay text");
    openSheet();
    QPointer<RecordingEditor> self(this);
    // The answer arrives later through the callback. By then the editor may be gone or the list
    // changed, hence the guarded pointer and the index checks below.
    m_platform->askText(m_window, sheet, [self, text, editing](std::optional<QString> typed) {
        if (!self)
            return;
        self->closeSheet();
        if (!typed)
            return;
        const QString words = typed->trimmed();
        // Applying text that is unchanged after trimming leaves the edit and the history alone.
        if (editing && words == text)
            return;
        // Words a project file could not hold are asked for again like
        // words too tall to draw.
        const bool fits = !words.isEmpty() && words.size() <= RecordingEditProject::maximumTextLength;
        // A null picture covers both empty or over-long text and text the artwork step could not
        // draw.
        const RecordingBitmap picture = fits ? RecordingOverlayArtwork::text(words) : nullptr;
        if (!picture) {
            // Asked again with the user's words kept for correcting.
            const QString again = *typed;
            // A zero-delay timer reopens the prompt after this callback returns, so closeSheet has
            // taken effect first. It carries the untrimmed words the user typed.
            QTimer::singleShot(0, self, [self, again, editing] {
                if (self)
                    self->requestText(again, AppLanguage::text("Enter a shorter, non-empty text overlay."), editing);
            });
            return;
        }
        QList<RecordingEdit> &edits = self->edits;
        // If the edited index is no longer in the list or no longer an overlay, the words become a
        // new overlay at textPlacement.
        if (!editing || *editing >= edits.size() || !edits[*editing].isOverlay()) {
            self->addOverlay(picture, RecordingOverlay::Content::text(words), textPlacement);
            return;
        }
        RecordingOverlay overlay = edits[*editing].overlayValue();
        overlay.graphic.image = picture;
        overlay.content = RecordingOverlay::Content::text(words);
        QList<RecordingEdit> next = edits;
        next[*editing] = RecordingEdit::overlay(overlay);
        // The memory check runs on a trial list, so a refused change leaves edits untouched.
        if (!self->overlaysFit(next))
            return;
        self->recordUndo();
        edits[*editing] = RecordingEdit::overlay(overlay);
        self->markEdited();
        self->status->clear();
        self->updateEdits(*editing);
        self->refreshPlayback();
    });
}

void RecordingEditor::addImage()
{
    const RecordingEditRange selection = playbackSelection();
    if (!longEnoughForAnEdit(selection) || m_sheetOpen || !roomForAnotherEdit())
        return;
    stopDrawing();
    pausePlayback();
    refreshPlayback();
    openSheet();
    QPointer<RecordingEditor> self(this);
    m_platform->chooseImage(m_window, [self](std::optional<QString> path) {
        if (!self)
            return;
        self->closeSheet();
        if (!path)
            return;
        const QSizeF video = self->preview->videoSize;
        // The longest side of the video, rounded up and capped at 8192, is passed as the thumbnail
        // limit. A 1920×1080 video gives 1920.
        const int largest = int(std::min(8192.0, std::ceil(std::max(video.width(), video.height()))));
        // The file's declared size is checked before anything is decoded.
        const std::optional<RecordingImageSource> image = RecordingImageSource::fromFile(*path);
        const RecordingBitmap picture = image ? RecordingOverlayArtwork::thumbnail(*image, largest) : nullptr;
        if (!picture) {
            self->status->setText(AppLanguage::text("Could not open this image."));
            return;
        }
        // Only the file name is kept as the overlay's content, not the full path.
        self->addOverlay(picture, RecordingOverlay::Content::image(QFileInfo(*path).fileName()), picturePlacement);
    });
}

void RecordingEditor::addOverlay(const RecordingBitmap &picture, const RecordingOverlay::Content &content,
                                 const RecordingRect &rect)
{
    const RecordingEditRange selection = playbackSelection();
    // The checks are repeated because the sheet was asynchronous and the marks or the list may
    // have changed while it was open.
    if (!longEnoughForAnEdit(selection) || !roomForAnotherEdit())
        return;
    RecordingOverlay overlay;
    overlay.range = {startMark.value_or(0), endMark.value_or(duration)};
    // A new overlay starts fully opaque at the given rectangle, and covers the marks with the same
    // fallbacks as cuts.
    overlay.graphic = {picture, rect, 1.0};
    overlay.content = content;
    // The list is tested with the overlay appended before anything is recorded.
    if (!overlaysFit(QList<RecordingEdit>(edits) << RecordingEdit::overlay(overlay)))
        return;
    recordUndo();
    edits.append(RecordingEdit::overlay(overlay));
    markEdited();
    status->clear();
    updateEdits(std::nullopt);
    refreshPlayback();
    // The new overlay is the last edit. showEdit brings the playhead inside its span.
    showEdit(int(edits.size()) - 1);
}

bool RecordingEditor::overlaysFit(const QList<RecordingEdit> &next)
{
    // The pictures of all overlays must fit the memory a project may take
    // when it is opened again.
    if (RecordingEditProject::fitsPixelBudget(next))
        return true;
    status->setText(
        AppLanguage::text("The overlays would take too much memory together. Use smaller pictures or fewer overlays."));
    return false;
}

// ------------------------------------------------------------ timing and opacity

void RecordingEditor::adjustTiming(EditorTime::Boundary boundary, double time, bool finished,
                                   const RecordingEditGesturePtr &gesture)
{
    const std::optional<int> selected = selectedPlacement();
    if (exportTask || !selected)
        return;
    const int index = *selected;
    stopDrawing();
    pausePlayback();
    // The drag time is in displayed seconds, so it is clamped against the shown range and then
    // mapped back to source time to update the stored range.
    const RecordingEditRange shown = displayedRange(edits[index].range());
    const RecordingEditRange old = edits[index].range();
    RecordingEditRange next = old;
    // Each end keeps at least 0.05 s from the other. With a shown range of 10 to 20, dragging the
    // start to 19.99 yields 19.95. The end is also clamped to the playback length and the start to
    // zero.
    if (boundary == EditorTime::Boundary::end)
        next.end = sourceEndTime(std::min(std::max(time, shown.start + 0.05), playback.duration));
    else
        next.start = sourceTime(std::max(std::min(time, shown.end - 0.05), 0.0));
    // Each call that really changes the range records undo with the gesture, while no-op calls or
    // an empty range record nothing.
    if (next != old && next.end > next.start) {
        recordUndo(gesture.get());
        edits[index] = withRange(edits[index], next);
        markEdited();
        status->clear();
    }
    // Passing false keeps the list from scrolling while the user drags.
    updatePlacementControls(false);
    if (finished) {
        const RecordingEditRange range = displayedRange(edits[index].range());
        // The seek lands just inside the moved boundary, at most 1/120 s in, or half the span when
        // it is shorter. A span from 5 to 5.01 gives an inset of 0.005.
        const double inset = std::min(1.0 / 120, (range.end - range.start) / 2);
        seekPlayback(boundary == EditorTime::Boundary::end ? range.end - inset : range.start + inset, false);
    } else {
        refreshPlayback();
    }
}

void RecordingEditor::applyPlacementTime(QLineEdit *field)
{
    const std::optional<int> selected = selectedPlacement();
    if (exportTask || !selected)
        return;
    const RecordingEditRange shown = displayedRange(edits[*selected].range());
    const EditorTime::Boundary boundary =
        field == placementStart ? EditorTime::Boundary::start : EditorTime::Boundary::end;
    const double current = boundary == EditorTime::Boundary::start ? shown.start : shown.end;
    // If the field still shows the current time it is left alone. This avoids reapplying a value
    // rounded by the clock format.
    if (field->text() == EditorTime::clock(current))
        return;
    if (const std::optional<double> t =
            EditorTime::acceptTypedTime(field->text(), boundary, shown, playback.duration)) {
        // A typed time is treated as a finished drag with no gesture, so it seeks to the new
        // boundary.
        adjustTiming(boundary, *t, true, nullptr);
        return;
    }
    // Rejected input is replaced with the current time, and a hint is shown in the status line.
    field->setText(EditorTime::clock(current));
    status->setText(AppLanguage::text("Enter a time within the video. The end must follow the start."));
}

void RecordingEditor::adjustOpacity()
{
    const std::optional<int> selected = selectedPlacement();
    if (!selected || !edits[*selected].isOverlay())
        return;
    // The slider's percentage becomes a fraction, so 35 gives 0.35.
    const double opacity = std::round(opacitySlider->value()) / 100;
    RecordingOverlay overlay = edits[*selected].overlayValue();
    // An unchanged value adds no undo step.
    if (opacity == overlay.graphic.opacity)
        return;
    stopDrawing();
    pausePlayback();
    // The slider's own gesture is passed with the undo record.
    recordUndo(opacitySlider->editGesture.get());
    overlay.graphic.opacity = opacity;
    edits[*selected] = RecordingEdit::overlay(overlay);
    const double at = sourcePosition();
    // If the playhead lies outside the overlay, it moves inside so the new opacity can be seen.
    if (!(overlay.range.start <= at && at < overlay.range.end))
        seekPlayback(EditorTime::insideStart(displayedRange(overlay.range)), false);
    markEdited();
    status->clear();
    updateOpacityLabel();
    refreshPlayback();
}

} // namespace veltrim

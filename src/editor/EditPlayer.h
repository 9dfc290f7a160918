#pragma once

// What the editor needs of a media player, behind an interface so that the
// editor runs in tests with a fake. The real one is MpvEditPlayer (libmpv).
//
//   player.replaceItem(item);                 // the kept ranges back to back
//   player.seek(12.5, [](bool finished) {...}); // exact; completes once
//   player.play();
//   double t = player.currentTime();           // edited time, NaN: unknown
//
// Times are edited time: seconds on the timeline of the item, in which the
// kept ranges of the source follow each other.

#include "edit/RecordingEdit.h"
#include "edit/RecordingEditMedia.h"

#include <QList>
#include <QObject>
#include <QSizeF>
#include <QString>

#include <functional>
#include <optional>

class QMouseEvent;
class QPainter;
class QWidget;

namespace veltrim {

// What the player plays: the recording itself when the one kept range is the
// whole recording, else the kept ranges back to back, laid out exactly as
// the export lays them (the same composition), so that the preview and the
// edited copy agree on every join, gap and length: where a source track
// does not cover a kept range there is no picture (black) or silence, never
// a jump.
struct EditPlaybackItem {
    QString source;                   // absolute path of the recording
    double sourceDuration = 0;        // seconds
    QList<RecordingEditRange> ranges; // kept ranges, source seconds, in order
    // The kept ranges as the export renders them: where each track's
    // stretches play in edited time, its empty stretches, and the length.
    RecordingEditComposition composition;
    QSizeF videoSize; // the picture's size, as shown

    // The item of the kept ranges `ranges` of a recording whose tracks are
    // `tracks` and whose length is `sourceDuration`.
    static EditPlaybackItem of(const RecordingEditMedia &tracks, double sourceDuration,
                               const QList<RecordingEditRange> &ranges, QSizeF videoSize);

    // The item's length: the composition's, the sum of the kept ranges.
    double duration() const { return recordingSeconds(composition.duration); }
    // Every one is heard, mixed.
    int audioTracks() const;
    bool playsWholeSource() const
    {
        return ranges.size() == 1 && ranges.first().start == 0 && ranges.first().end == sourceDuration;
    }
    // The stretches of edited time, in order, in which the video track shows
    // no picture: its empty stretches and what follows its end.
    QList<RecordingEditRange> pictureGaps() const;
    // The stretches of black as the export lays them, in edited ticks: each
    // empty stretch of the video track, then what follows its end. Frames of
    // black (composition.blackFrame long) start at each one's start.
    QList<RecordingMediaRange> blackStretches() const;
    // Where the frame of black shown at an edited time starts; none where
    // the video track has a picture.
    std::optional<double> blackFrameStart(double edited) const;

    // Where an edited time lies in the recording's video: its source time
    // and the stretch of the video track it falls in (where that stretch
    // starts in edited and in source time); none where there is no picture.
    struct PicturePlace {
        qint64 source = 0;
        qint64 stretchStart = 0;
        qint64 stretchSource = 0;
    };
    std::optional<PicturePlace> picturePlace(double edited) const;
};

// What the preview draws over the picture and how it takes the pointer
// there. The view calls these from its own drawing and mouse handling, in
// its own widget coordinates (y down); the view fills the preview.
struct EditVideoOverlay {
    std::function<void(QPainter &)> paint;
    std::function<void(QMouseEvent *)> mouse;
};

// The picture's view as the player made it.
struct EditVideoView {
    QWidget *widget = nullptr;    // placed in the preview, owned by it
    std::function<void()> redraw; // draw the picture and the overlay again
    std::function<void(Qt::CursorShape)> setCursor;
};

class EditPlayer : public QObject
{
    Q_OBJECT
public:
    using SeekCompletion = std::function<void(bool finished)>;

    // Loads a new item, paused at its start; a seek or a load in flight is
    // dropped (its completion reports false).
    virtual void replaceItem(const EditPlaybackItem &item) = 0;
    // Unloads the item; nothing plays afterwards.
    virtual void removeItem() = 0;

    // Seeks exactly (no tolerance) to an edited time. The completion runs
    // once on the main thread: true when this seek reached its frame, false
    // when a later seek or load replaced it.
    virtual void seek(double seconds, SeekCompletion completion) = 0;

    virtual void play() = 0;
    virtual void pause() = 0;
    // True unless playing or waiting to play; true again when playback
    // stops at the end of the item.
    virtual bool isPaused() const = 0;
    // The position in edited time; the item's length at its end; NaN before
    // the item shows its first frame.
    virtual double currentTime() const = 0;

    // The view that shows the picture, aspect-fit on black, with the
    // overlay drawn over it; made once, for the preview.
    virtual EditVideoView makeVideoView(QWidget *parent, EditVideoOverlay overlay) = 0;

protected:
    using QObject::QObject;
};

} // namespace veltrim

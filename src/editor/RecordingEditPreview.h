#pragma once

// The editor's video area: the player's picture with the overlay pictures and
// black masks visible now drawn over it, the outline of the selected mask or
// overlay with its round resize handle at the top-right corner, and the
// rectangle being drawn for a new mask. Mouse gestures become three
// callbacks: a new mask rectangle (didPlace), a moved or resized placement
// (didAdjust) and a click that may select another mask (didHitMask). The
// preview keeps no edit state: the editor sets masks, graphics,
// selectedPlacement and drawing, and answers the callbacks.
//
// Everything crossing its boundary is a normalised rectangle or point
// (fractions of the video picture, origin at its lower-left corner, y up), as
// in the edit model and the export, so both place things alike. Internally
// it works in view coordinates with y up from the bottom edge, flipping
// only at mouse events and painting.
//
//   preview.masks = {{0.1, 0.1, 0.2, 0.2}}; preview.updateMasking();
//   preview.didPlace = [](RecordingRect normalised) { ... };
//   preview.setDrawing(true);   // the next drag draws a mask

#include "edit/RecordingEdit.h"
#include "editor/EditPlayer.h"
#include "editor/RecordingEditGesture.h"

#include <QList>
#include <QPixmap>
#include <QWidget>

#include <functional>
#include <optional>

namespace veltrim {

class RecordingEditPreview : public QWidget
{
    Q_OBJECT
public:
    // What the outline and handle belong to.
    struct Placement {
        enum class Kind { mask, graphic };
        Kind kind = Kind::mask;
        RecordingRect rect;       // mask
        RecordingGraphic graphic; // graphic

        static Placement ofMask(const RecordingRect &rect) { return {Kind::mask, rect, {}}; }
        static Placement ofGraphic(const RecordingGraphic &graphic) { return {Kind::graphic, {}, graphic}; }
        friend bool operator==(const Placement &a, const Placement &b)
        {
            if (a.kind != b.kind)
                return false;
            return a.kind == Kind::mask ? a.rect == b.rect : a.graphic == b.graphic;
        }
    };

    // The move or resize in progress, in view coordinates.
    struct Adjustment {
        QPointF origin;
        RecordingRect frame;
        bool resizing = false;
        bool keepsAspectRatio = false;
        RecordingEditGesturePtr gesture;
    };

    // The picture comes from the player's view, which also draws what the
    // preview shows over it and hands the preview its mouse events.
    RecordingEditPreview(EditPlayer &player, QSizeF videoSize, QWidget *parent = nullptr);

    const QSizeF videoSize;

    QList<RecordingRect> masks;
    QList<RecordingGraphic> graphics;
    const std::optional<Placement> &selectedPlacement() const { return m_selected; }
    // Redraws the outline only when the value changes.
    void setSelectedPlacement(const std::optional<Placement> &placement);
    bool drawing() const { return m_drawing; }
    // Either value, even the same, drops a gesture in progress.
    void setDrawing(bool drawing);

    std::function<void(const RecordingRect &normalised)> didPlace;
    std::function<void(const RecordingRect &normalised, const RecordingEditGesturePtr &gesture)> didAdjust;
    std::function<void(QPointF normalised)> didHitMask;

    // Rebuild what is drawn from the fields.
    void updateMasking();
    void updateGraphics();
    void updateSelection();

    // The largest rectangle of the video's aspect centred in the view (y up).
    RecordingRect videoRect() const;
    // The frame of a placement in view coordinates.
    RecordingRect frameOf(const Placement &placement) const;

    // The gestures, in view coordinates with y up (the mouse events of the
    // surface flip into these).
    void pressAt(QPointF point);
    void dragTo(QPointF point);
    void release();

    const std::optional<QPointF> &drawingOrigin() const { return m_origin; }
    const RecordingRect &candidate() const { return m_candidate; }
    const std::optional<Adjustment> &adjustment() const { return m_adjustment; }
    // How often the outline was rebuilt (the tests watch redraws).
    int selectionUpdates() const { return m_selectionUpdates; }

    QWidget *videoView() const { return m_video.widget; }

    // Draws the overlays, masks, outline and handle (widget coordinates).
    void paintOver(QPainter &painter);

protected:
    void resizeEvent(QResizeEvent *event) override;

private:
    void mouse(QMouseEvent *event);
    void redraw();

    EditVideoView m_video;
    bool m_crosshair = false;
    std::optional<Placement> m_selected;
    bool m_drawing = false;
    std::optional<QPointF> m_origin;
    RecordingRect m_candidate; // width 0: none
    std::optional<Adjustment> m_adjustment;
    int m_selectionUpdates = 0;

    struct DrawnGraphic {
        QRectF target; // widget coordinates (y down)
        QPixmap pixmap;
        double opacity;
    };
    QList<DrawnGraphic> m_drawnGraphics;
};

} // namespace veltrim

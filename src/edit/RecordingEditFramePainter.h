#pragma once

// Draws the overlays and masks of an export into the frames of the edited
// copy. Everything it needs is fixed when it is made; drawing only reads it,
// so one painter serves the whole render on the render thread.
//
//   RecordingEditFramePainter painter(overlays, masks, {1920, 1080}, colors);
//   if (painter.drawsAt(t))
//       painter.draw(frame, t);          // a writable 8-bit 4:2:0 frame
//
// Overlays are drawn in list order (later ones on top), then the masks, so
// masks cover overlays. A piece shows on a frame whose edited time t lies in
// [start, end). Only the part of the frame under something drawn goes
// through RGB: it is converted with the stream's own colour matrix and range
// and back with the same ones, so nothing else of the picture changes.

#include "edit/RecordingEdit.h"
#include "edit/RecordingEditExportSession.h"
#include "edit/RecordingEditMedia.h"
#include "platform/media/FFmpeg.h"

#include <QHash>
#include <QImage>
#include <QPainter>
#include <QList>
#include <QRect>
#include <QSize>

#include <memory>
#include <vector>

namespace veltrim {

// How the Y'CbCr values of a video are to be read: the matrix and range used
// for conversions, and the primaries and transfer written as tags.
struct RecordingVideoColors {
    AVColorSpace matrix = AVCOL_SPC_BT709;
    AVColorRange range = AVCOL_RANGE_MPEG;
    AVColorPrimaries primaries = AVCOL_PRI_BT709;
    AVColorTransferCharacteristic transfer = AVCOL_TRC_BT709;

    // The stream's own tags, with what an untagged stream means: BT.709 for
    // HD pictures (720 lines or more, or 1280 columns), BT.601 below;
    // limited range unless the stream says full (or uses a "J" format).
    static RecordingVideoColors of(const AVCodecParameters *stream, AVPixelFormat decoded);
};

class RecordingEditFramePainter
{
public:
    RecordingEditFramePainter(QList<RecordingEditExporter::ExportGraphic> overlays,
                              QList<RecordingEditExporter::ExportMask> masks, QSize frameSize,
                              RecordingVideoColors colors);
    ~RecordingEditFramePainter();

    bool isEmpty() const { return m_overlays.empty() && m_masks.empty(); }
    // The edited times (ticks) at which what is drawn changes: every piece's
    // start and end, ascending, without repeats.
    const QList<qint64> &changes() const { return m_changes; }
    // Whether anything is drawn on a frame at edited time t (ticks).
    bool drawsAt(qint64 t) const;
    // Draws what shows at t into a writable frame of the painter's size in
    // 8-bit 4:2:0 (YUV420P).
    void draw(AVFrame *frame, qint64 t);

    // Where a mask of `rect` blacks out a frame of `size`, in y-down pixels:
    // its box rounded outward to whole pixels, then cut to the frame.
    static QRect maskPixels(const RecordingRect &rect, QSize size);
    // Blacks out `masks` on a picture of `size` pixels that lies at `target`
    // on the painter's device (y down): the whole pixels of each mask
    // (maskPixels), each filled on its own, so that wherever one mask or
    // several cover the picture it is black. The export and the editor's
    // preview draw masks with this one function.
    static void paintMasks(QPainter &painter, const QList<RecordingRect> &masks, QSize size, const QRectF &target);
    // Pre-rendered overlays are kept up to this many bytes; beyond it they
    // are scaled anew on each frame.
    static constexpr qint64 layerBudgetBytes = 64LL * 1024 * 1024;

private:
    struct Overlay {
        qint64 start = 0;
        qint64 end = 0;
        int source = 0;  // index into m_graphics
        QRectF fit;      // y-down pixels
        QRect footprint; // whole pixels the picture touches, inside the frame
    };
    struct Graphic {
        RecordingGraphic graphic;
        QImage layer;       // the fitted, faded picture over its footprint, once made
        qint64 lastEnd = 0; // when its last piece ends
    };
    struct Mask {
        qint64 start = 0;
        qint64 end = 0;
        RecordingRect rect;
        QRect pixels;
    };
    struct Converters {
        media::ScaleContext toRgb;
        media::ScaleContext toYuv;
    };

    Converters &converters(QSize size);
    const QImage *layer(Graphic &graphic, const Overlay &overlay);

    std::vector<Graphic> m_graphics;
    std::vector<Overlay> m_overlays;
    std::vector<Mask> m_masks;
    QList<qint64> m_changes;
    QSize m_size;
    RecordingVideoColors m_colors;
    qint64 m_layerBytes = 0;
    QHash<quint64, std::shared_ptr<Converters>> m_converters;
    QImage m_rgb;
};

} // namespace veltrim

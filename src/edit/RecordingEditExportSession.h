#pragma once

// One export attempt's work: everything it renders, prepared from the
// recording and the edit list, and the render itself into a new MP4 file.
// Used by the exporter (RecordingEditExporter.h) on its worker thread; tests
// drive it directly.
//
//   auto session = RecordingEditExporter::makeSession(source, duration, edits);   // reads the file
//   RecordingEditRenderControl control;   // shared with whoever watches or cancels
//   session->exportTo(renderFolder + "/render.mp4", control);   // blocks until done
//
// The render plays the composition of the kept ranges: for each stretch of
// the video track it seeks to the key frame at or before the stretch,
// decodes, leaves out what lies before it and re-times the frames to edited
// time, keeping their own timing (no constant frame rate is imposed); empty
// stretches are black. The picture is turned upright by the recording's
// display transform and cut to even width and height. Overlays and masks are
// drawn only on frames where something shows (RecordingEditFramePainter); a
// frame that spans the moment an overlay or mask appears or goes is shown
// twice, before and after, so that the change happens on time. Every audio
// track is decoded, resampled to 48 kHz stereo, placed sample by sample where
// the composition puts it (silence elsewhere), mixed, and encoded as one AAC
// track. Video is H.264 (libx264, constant quality), the file an MP4 with
// its index at the front. Pictures are read and drawn on a thread of their
// own, a couple of frames ahead of the encoding thread, so that neither
// waits for the other and no more than a few frames are held.

#include "edit/RecordingEdit.h"
#include "edit/RecordingEditMedia.h"

#include <QByteArray>
#include <QList>
#include <QSize>
#include <QString>

#include <atomic>
#include <memory>

namespace veltrim {

namespace RecordingEditExporter {

// One piece of an overlay on the edited timeline.
struct ExportGraphic {
    // The piece, in edited seconds.
    RecordingEditRange range;
    // The overlay's bitmap, normalised rectangle and opacity.
    RecordingGraphic graphic;
};

// One piece of a mask on the edited timeline.
struct ExportMask {
    RecordingEditRange range;
    // Fractions of the picture, origin at the lower-left.
    RecordingRect rect;
};

} // namespace RecordingEditExporter

// Shared between a render and whoever watches or stops it; any thread.
struct RecordingEditRenderControl {
    // Set to stop the render: it ends with the cancellation error, also out
    // of blocking file reads and writes.
    std::atomic<bool> cancelled{false};
    // How far the render is, in millionths, only ever growing: the edited
    // time of the frames handed to the encoder makes up the first 98 %, the
    // final pass that moves the file's index to the front the rest.
    std::atomic<qint64> progress{0};

    static constexpr double encodingShare = 0.98;

    double fraction() const { return double(progress.load()) / 1e6; }
    // Raises the progress to `fraction` (0 to 1) unless it is further already.
    void raise(double fraction)
    {
        const qint64 millionths = qint64((fraction < 0 ? 0 : fraction > 1 ? 1 : fraction) * 1e6);
        qint64 seen = progress.load();
        while (millionths > seen && !progress.compare_exchange_weak(seen, millionths)) {
        }
    }
};

// How the edited copy is encoded: H.264 by libx264 at a constant quality.
struct RecordingEditEncoding {
    // libx264's speed preset.
    QByteArray preset = "fast";
    // libx264's constant rate factor: lower is better and larger.
    int quality = 18;
    // x264's frame threads and frames of look-ahead; 0 and -1 pick them by
    // the picture size (x264Parameters).
    int threads = 0;
    int lookahead = -1;

    // The x264 parameters for pictures of `size`. x264's memory grows with
    // the picture and with its frame threads: at 1080p with the "fast"
    // preset about 60 MB, and 22 MB more for each frame thread (its
    // reconstructed frames with their half-pixel planes, its input frames
    // with their half-size copies for the look-ahead). Up to full HD it gets
    // 4 frame threads and 3 frames of look-ahead, run in the encoding thread
    // rather than a thread of its own that buffers frames ahead, so that the
    // whole export stays under 300 MB; larger pictures get the frame threads
    // and the look-ahead thread that x264 chooses for the machine (so more
    // pixels never mean fewer threads) and 10 frames of look-ahead.
    QByteArray x264Parameters(QSize size) const;
    // FFmpeg's frame threads decoding the recording: 2 up to full HD, where
    // each holds frames of its own and 2 keep ahead of the encoder; up to 8
    // (never more than the cores) above.
    static int decodingThreads(QSize size);
    static bool isFullHdOrLess(QSize size);
};

class RecordingEditExportSession
{
public:
    RecordingEditExportSession(RecordingEditMedia media, QList<RecordingEditRange> kept,
                               QList<RecordingEditExporter::ExportGraphic> overlays,
                               QList<RecordingEditExporter::ExportMask> masks);

    const RecordingEditMedia &media() const { return m_media; }
    const QList<RecordingEditRange> &kept() const { return m_kept; }
    const RecordingEditComposition &composition() const { return m_composition; }
    // Pieces on the edited timeline, in edit-list order, then piece order.
    const QList<RecordingEditExporter::ExportGraphic> &overlays() const { return m_overlays; }
    const QList<RecordingEditExporter::ExportMask> &masks() const { return m_masks; }
    // Whether frames are drawn on at all; without, they pass through.
    bool drawsFrames() const { return !m_overlays.isEmpty() || !m_masks.isEmpty(); }

    // Renders the composition into a new file at `output` (an existing file
    // is an error). Blocking; call it off the GUI thread. Throws EditError:
    // the cancellation error (see RecordingEditExporter::isCancellation),
    // "Could not start saving the video." when no encoder can be set up,
    // "This file is not a movie that Veltrim can open." when the recording
    // cannot be decoded, and the system's or FFmpeg's description of read
    // and write failures, with the file's name in front. A file left at
    // `output` after a failure is incomplete; the caller removes it.
    void exportTo(const QString &output, RecordingEditRenderControl &control,
                  const RecordingEditEncoding &encoding = {}) const;

private:
    RecordingEditMedia m_media;
    QList<RecordingEditRange> m_kept;
    RecordingEditComposition m_composition;
    QList<RecordingEditExporter::ExportGraphic> m_overlays;
    QList<RecordingEditExporter::ExportMask> m_masks;
};

namespace RecordingEditExporter {

// The sound of the edited copy: AAC, 48 kHz stereo.
inline constexpr int audioSampleRate = 48000;
inline constexpr int audioBitRate = 192000;

// Prepares one export attempt: the kept ranges of `edits` against
// `duration` (seconds), the recording's media and their composition, and the
// overlay and mask pieces on the edited timeline (an overlay at opacity 0,
// or lying wholly in cut parts, adds none). Blocking file I/O. Throws
// EditError "Keep at least part of the recording." when the kept ranges
// total 0.05 s or less (before the file is opened), and the errors of
// RecordingEditMedia::load.
std::unique_ptr<RecordingEditExportSession> makeSession(const QString &source, double duration,
                                                        const QList<RecordingEdit> &edits);

// The error of a cancelled export: the system's "Operation canceled".
EditError cancellationError();
bool isCancellation(const EditError &error);

} // namespace RecordingEditExporter

} // namespace veltrim

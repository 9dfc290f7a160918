#pragma once

// The camera sheet's preview. In video-preview mode it shows the live
// picture filling the chosen shape; in placement mode a canvas of the
// recording's proportions with the inset at its place and size, which the
// user drags with the mouse or nudges with the arrow keys (Shift: larger
// steps).
//
//   CameraPlacementView view(settings, 16.0 / 9);
//   view.moved = [&](double x, double y) { options.x = x; options.y = y; };
//   view.setShowingPlacement(true);
//   view.setImage(camera.latestImage());
//
// Its geometry is y up like the inset's (RecordingCameraSettings): event
// positions are turned y up as they come in, and the drawing flips once.

#include "camera/RecordingCameraSettings.h"

#include <QImage>
#include <QPointF>
#include <QRectF>
#include <QWidget>

#include <functional>
#include <optional>

namespace veltrim {

class CameraPlacementView : public QWidget
{
public:
    CameraPlacementView(const RecordingCameraSettings &settings, double targetAspect, QWidget *parent = nullptr);

    const RecordingCameraSettings &settings() const { return m_settings; }
    void setSettings(const RecordingCameraSettings &settings);

    const std::optional<QImage> &image() const { return m_image; }
    // Answers whether the picture changed (and the view is redrawn).
    bool setImage(const std::optional<QImage> &image);

    bool showingPlacement() const { return m_showingPlacement; }
    // Also ends a drag under way; the view takes keyboard focus only in
    // placement mode.
    void setShowingPlacement(bool placement);

    double targetAspect() const { return m_targetAspect; }
    std::optional<QPointF> grabOffset() const { return m_grabOffset; }

    // Called with the new x and y after every move.
    std::function<void(double x, double y)> moved;

    // The rectangle everything is drawn in, y up within the view.
    QRectF canvas() const;
    // Sets the position (each clamped to 0…1, not-a-number as 0), redraws
    // and reports it.
    void move(double x, double y);

    static constexpr double keyStep = 0.02;
    static constexpr double shiftKeyStep = 0.1;

protected:
    void paintEvent(QPaintEvent *event) override;
    void mousePressEvent(QMouseEvent *event) override;
    void mouseMoveEvent(QMouseEvent *event) override;
    void mouseReleaseEvent(QMouseEvent *event) override;
    void keyPressEvent(QKeyEvent *event) override;

private:
    QPointF yUp(const QPointF &position) const;

    RecordingCameraSettings m_settings;
    std::optional<QImage> m_image;
    bool m_showingPlacement = false;
    double m_targetAspect;
    std::optional<QPointF> m_grabOffset;
};

} // namespace veltrim

#pragma once

// The countdown before a recording: a 200 × 200 panel centred on the
// recorded screen, white digits on a black square at 80 % opacity.
//
//   CountdownPanel panel(CountdownPanel::frameFor(displayID));
//   panel.setLabel(QStringLiteral("3"));
//   panel.orderFront();                    // shows it, above every other window
//   ...
//   panel.close();
//
// It takes no clicks (they reach the window below), never takes the focus,
// shows on every workspace and is kept above other programs' windows at the
// level of the effect panels (StackingManager). A display or region
// recording leaves it out of the picture like every window of the program
// that is not kept: its window number is simply not among the kept ones.

#include <QFont>
#include <QRect>
#include <QString>

#include <memory>
#include <optional>

class QWidget;

namespace veltrim {

class OverlayWindow;

class CountdownPanel
{
public:
    static constexpr int side = 200; // points

    // Centred on the screen's frame; without one on the main screen's frame;
    // without a main screen on (0, 0, 800, 600). Logical coordinates.
    static QRect frame(const std::optional<QRect> &screenFrame, const std::optional<QRect> &mainScreenFrame);
    // The frame for the screen with this display number (Screens.h).
    static QRect frameFor(std::optional<quint32> displayID);

    explicit CountdownPanel(const QRect &frame);
    ~CountdownPanel();
    CountdownPanel(const CountdownPanel &) = delete;
    CountdownPanel &operator=(const CountdownPanel &) = delete;

    void setLabel(const QString &text);
    QString label() const;
    QFont labelFont() const;
    // Shows the panel above every other window, without taking the focus.
    void orderFront();
    void close();

    bool isVisible() const;
    QRect geometry() const;
    quint32 windowNumber();
    QWidget *window() const; // for checks

private:
    std::unique_ptr<OverlayWindow> m_window;
    class Content;
    Content *m_content = nullptr;
};

} // namespace veltrim

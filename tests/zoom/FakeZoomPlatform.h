/*
 * FakeZoomState is the one record the test both sets and reads. FakeZoomPlatform answers each
 * query from its fields and writes each call it receives back into them, and every FakeZoomCapture
 * it creates keeps a reference to the same record. Panels only hold a screen and a window id taken
 * from a counter in the state. Because the platform and the captures hold references, the state
 * must outlive both.
 */
#pragma once

// A window system for the zoom controller that exists only in memory: one
// or more screens, a pointer the test moves, permissions the test revokes,
// a right-button tap the test can refuse, and captures whose readiness the
// test decides.

#include "zoom/ZoomPlatform.h"

#include <QList>
#include <QSet>

#include <memory>

namespace veltrim::test {

struct FakeZoomState {
    // One default screen whose frame is 1920 by 1080 at the origin; screens() returns a copy of
    // this list, so a test replaces it before rebuilding panels.
    QList<ZoomScreen> screens{ZoomScreen{QRect(0, 0, 1920, 1080), 1.0, 1, 60.0}};
    QPointF pointer{100, 100};
    // True by default, so a hold's timer sees the left button still down when it asks
    // leftButtonDown().
    bool leftDown = true;
    QList<ZoomPermission> missing;
    QString unavailable;
    // When non-empty, installRightTap fails with this text and leaves the other tap fields
    // unchanged.
    QString tapRefusal;
    bool tapInstalled = false;
    // Counts only installs made while no tap was installed; replacing the filter of an installed
    // tap does not add to it.
    int tapInstalls = 0;
    std::function<bool(RightEvent)> tapFilter;
    bool captureFails = false;
    bool captureReady = true;
    int captureStarts = 0;
    QSet<quint32> lastExcluded;
    std::function<void()> lastStopped;
    // Raised by each FakeZoomCapture's constructor and lowered by its destructor, so zero means
    // every capture handed out has been destroyed.
    int livingCaptures = 0;
    int transforms = 0;
    int presents = 0;
    QSize pictureSize{1920, 1080};
    bool visible = false;
    double shownScale = 1.0;
    QPointF shownPosition;
    // makePanel hands out the current value and then increments it, so each panel made gets a
    // distinct id.
    quint32 nextWindow = 0x500001;
};

class FakeZoomPanel : public ZoomPanel
{
public:
    FakeZoomPanel(quint32 id, const ZoomScreen &screen)
        : m_id(id)
        , m_screen(screen)
    {}
    quint32 windowID() const override { return m_id; }
    QRect frame() const override { return m_screen.frame; }
    quint32 displayID() const override { return m_screen.displayID; }

private:
    quint32 m_id;
    ZoomScreen m_screen;
};

class FakeZoomCapture : public ZoomCapture
{
public:
    explicit FakeZoomCapture(FakeZoomState &state)
        : m_state(state)
    {
        ++m_state.livingCaptures;
    }
    ~FakeZoomCapture() override { --m_state.livingCaptures; }
    bool readyForDisplay() const override { return m_state.captureReady; }
    void setVisible(bool visible) override { m_state.visible = visible; }
    void setTransform(double scale, QPointF position) override
    {
        ++m_state.transforms;
        m_state.shownScale = scale;
        m_state.shownPosition = position;
    }
    void present() override { ++m_state.presents; }
    QSize pictureSize() const override { return m_state.pictureSize; }

private:
    FakeZoomState &m_state;
};

class FakeZoomPlatform : public ZoomPlatform
{
public:
    explicit FakeZoomPlatform(FakeZoomState &state)
        : m_state(state)
    {}

    QList<ZoomScreen> screens() override { return m_state.screens; }
    std::unique_ptr<ZoomPanel> makePanel(const ZoomScreen &screen) override
    {
        return std::make_unique<FakeZoomPanel>(m_state.nextWindow++, screen);
    }
    QPointF pointerLocation() override { return m_state.pointer; }
    bool leftButtonDown() override { return m_state.leftDown; }
    QList<ZoomPermission> missingPermissions() override { return m_state.missing; }
    QString unavailableReason() override { return m_state.unavailable; }
    Result<void> installRightTap(std::function<bool(RightEvent)> filter) override
    {
        if (!m_state.tapRefusal.isEmpty())
            return Error{QStringLiteral("VeltrimZoom"), 2, m_state.tapRefusal};
        if (!m_state.tapInstalled)
            ++m_state.tapInstalls;
        m_state.tapInstalled = true;
        m_state.tapFilter = std::move(filter);
        return {};
    }
    void removeRightTap() override
    {
        m_state.tapInstalled = false;
        m_state.tapFilter = nullptr;
    }
    bool rightTapInstalled() const override { return m_state.tapInstalled; }
    // Records the excluded ids and the stop callback before checking captureFails, so even a
    // refused start is counted and its callback can still be invoked by the test.
    Result<std::unique_ptr<ZoomCapture>> startCapture(ZoomPanel &, const QSet<quint32> &excluded,
                                                      std::function<void()> stopped) override
    {
        ++m_state.captureStarts;
        m_state.lastExcluded = excluded;
        m_state.lastStopped = std::move(stopped);
        if (m_state.captureFails)
            return Error{QStringLiteral("VeltrimCapture"), 4, QStringLiteral("refused")};
        // Converts the derived pointer to unique_ptr<ZoomCapture> before it becomes the Result's
        // value.
        return std::unique_ptr<ZoomCapture>(std::make_unique<FakeZoomCapture>(m_state));
    }

private:
    FakeZoomState &m_state;
};

} // namespace veltrim::test

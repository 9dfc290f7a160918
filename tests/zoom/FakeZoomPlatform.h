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
    QList<ZoomScreen> screens{ZoomScreen{QRect(0, 0, 1920, 1080), 1.0, 1, 60.0}};
    QPointF pointer{100, 100};
    bool leftDown = true;
    QList<ZoomPermission> missing;
    QString unavailable;
    QString tapRefusal;
    bool tapInstalled = false;
    int tapInstalls = 0;
    std::function<bool(RightEvent)> tapFilter;
    bool captureFails = false;
    bool captureReady = true;
    int captureStarts = 0;
    QSet<quint32> lastExcluded;
    std::function<void()> lastStopped;
    int livingCaptures = 0;
    int transforms = 0;
    bool visible = false;
    double shownScale = 1.0;
    QPointF shownPosition;
    quint32 nextWindow = 0x500001;
};

class FakeZoomPanel : public ZoomPanel
{
public:
    FakeZoomPanel(quint32 id, const ZoomScreen &screen)
        : id_(id)
        , screen_(screen)
    {}
    quint32 windowID() const override { return id_; }
    QRect frame() const override { return screen_.frame; }
    quint32 displayID() const override { return screen_.displayID; }

private:
    quint32 id_;
    ZoomScreen screen_;
};

class FakeZoomCapture : public ZoomCapture
{
public:
    explicit FakeZoomCapture(FakeZoomState &state)
        : state_(state)
    {
        ++state_.livingCaptures;
    }
    ~FakeZoomCapture() override { --state_.livingCaptures; }
    bool readyForDisplay() const override { return state_.captureReady; }
    void setVisible(bool visible) override { state_.visible = visible; }
    void setTransform(double scale, QPointF position) override
    {
        ++state_.transforms;
        state_.shownScale = scale;
        state_.shownPosition = position;
    }

private:
    FakeZoomState &state_;
};

class FakeZoomPlatform : public ZoomPlatform
{
public:
    explicit FakeZoomPlatform(FakeZoomState &state)
        : state_(state)
    {}

    QList<ZoomScreen> screens() override { return state_.screens; }
    std::unique_ptr<ZoomPanel> makePanel(const ZoomScreen &screen) override
    {
        return std::make_unique<FakeZoomPanel>(state_.nextWindow++, screen);
    }
    QPointF pointerLocation() override { return state_.pointer; }
    bool leftButtonDown() override { return state_.leftDown; }
    QList<ZoomPermission> missingPermissions() override { return state_.missing; }
    QString unavailableReason() override { return state_.unavailable; }
    Result<void> installRightTap(std::function<bool(RightEvent)> filter) override
    {
        if (!state_.tapRefusal.isEmpty())
            return Error{QStringLiteral("VeltrimZoom"), 2, state_.tapRefusal};
        if (!state_.tapInstalled)
            ++state_.tapInstalls;
        state_.tapInstalled = true;
        state_.tapFilter = std::move(filter);
        return {};
    }
    void removeRightTap() override
    {
        state_.tapInstalled = false;
        state_.tapFilter = nullptr;
    }
    bool rightTapInstalled() const override { return state_.tapInstalled; }
    Result<std::unique_ptr<ZoomCapture>> startCapture(ZoomPanel &, const QSet<quint32> &excluded,
                                                      std::function<void()> stopped) override
    {
        ++state_.captureStarts;
        state_.lastExcluded = excluded;
        state_.lastStopped = std::move(stopped);
        if (state_.captureFails)
            return Error{QStringLiteral("VeltrimCapture"), 4, QStringLiteral("refused")};
        return std::unique_ptr<ZoomCapture>(std::make_unique<FakeZoomCapture>(state_));
    }

private:
    FakeZoomState &state_;
};

} // namespace veltrim::test

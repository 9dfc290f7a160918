// The click effects of the running program, seen on screen: a click reaches
// the window below and shows the effect colour blended at the point, then
// leaves nothing behind; a drag leaves a trail that fades; the labelled
// circle shows its letter; without a compositing manager the screen keeps
// its content.
#include "OwnDisplay.h"
#include "Pixels.h"
#include "Processes.h"
#include "XScreen.h"

#include <QCoreApplication>
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <vector>

using namespace veltrim::e2e;

namespace {

// Defaults the program starts with.
constexpr double kDuration = 0.9; // T, seconds
constexpr double kDiscAlpha = 0.28;
constexpr double kTrailOpacity = 0.85;
constexpr double kDiameter = 110;

QRect box(QPoint center, int radius)
{
    return QRect(center - QPoint(radius, radius), QSize(2 * radius + 1, 2 * radius + 1));
}

// The program on this test's display, with the given settings stored before
// it starts.
class Program
{
public:
    explicit Program(const QVariantMap &settings = {})
        : app(veltrimBinary())
    {
        for (auto it = settings.cbegin(); it != settings.cend(); ++it)
            app.setSetting(it.key(), it.value());
    }
    ~Program()
    {
        if (app.running()) {
            QString error;
            EXPECT_TRUE(app.stop(5000, &error)) << error.toStdString();
        }
    }
    void start(XScreen &x)
    {
        QString error;
        ASSERT_TRUE(app.start(&error)) << error.toStdString();
        ASSERT_TRUE(app.waitUntilReady(x, 60000, &error)) << error.toStdString() << app.output().toStdString();
    }
    VeltrimApp app;
};

// Maps test windows after the program is up (so they lie above any window of
// its own that is not an overlay) and waits until the program's screen-sized
// overlay is stacked above them again and they show on screen.
void mapBelowOverlay(XScreen &x, Program &program, const std::vector<TestWindow *> &windows)
{
    QString error;
    for (TestWindow *w : windows)
        ASSERT_TRUE(w->start(&error)) << error.toStdString();
    const QRect screen(QPoint(0, 0), x.size());
    auto overlayOnTop = [&] {
        const QList<TopLevel> stack = x.topLevels();
        qsizetype overlay = -1, highestWindow = -1;
        for (qsizetype i = 0; i < stack.size(); ++i) {
            if (stack[i].pid == program.app.pid() && stack[i].geometry == screen)
                overlay = i;
            for (TestWindow *w : windows)
                if (stack[i].id == w->windowId())
                    highestWindow = i;
        }
        return overlay > highestWindow;
    };
    const auto showing = [&] {
        const Shot s = x.grab();
        for (TestWindow *w : windows)
            if (medianColor(s, box(w->center(), 3)) != w->color())
                return false;
        return true;
    };
    // Generous waits: the program, the compositing manager and the X server
    // share a busy machine with other tests; they only end a failing test.
    ASSERT_TRUE(waitUntil(overlayOnTop, 30000))
        << "the program's overlay did not come back above windows mapped after it";
    const bool shown = waitUntil(showing, 30000);
    if (!shown)
        saveArtifact(x.grab().image, QStringLiteral("windows-not-shown"));
    ASSERT_TRUE(shown) << "the test windows do not show their colours";
}

// The program animates its effects on its own clock, from the moment it
// handles the input, and a busy machine delays that by an unknown while:
// the tests look at what the screen shows, grabbing it again and again, and
// never at what it shows a fixed time after the input. The waits are
// generous; they only end a failing test.
constexpr int patienceMs = 30000;

// How long an effect lasts once drawn does not depend on the machine's
// load, but when the screen shows its last picture does: the program, the
// compositing manager and the X server each take their turn on a busy
// machine. An effect may show this much longer than its lifetime on two
// loaded cores.
constexpr double kLoadMargin = 1.0;

// Where an effect shows, and the span in which grabs saw it: from the first
// grab that showed it to the last that still did. Both grabs lie inside the
// effect's time on screen, so the span never exceeds that time however
// slowly grabs come, and an effect that lingers shows in a late grab.
struct Sighting {
    std::string what;
    QRect area;
    double first = -1; // monotonic time of the first grab showing the effect
    double last = -1;  // monotonic time of the last grab still showing it
    double span() const { return last - first; }
};

struct ClickShot {
    Shot first;             // the area round the click when it first changed
    Shot shot;              // the first picture `wanted` accepted
    double clickedAt = 0;   // monotonic time of the click
    double firstSeen = -1;  // seconds from the click until the point changed
    double lastSeenAt = -1; // monotonic time of the last grab that showed the point changed
};

// Clicks at `at` and grabs the area round it until the point shows
// something other than `background` and `wanted` accepts the picture (the
// first such picture is the answer; none when the effect ended first).
ClickShot clickAndWatch(
    XScreen &x, QPoint at, int button, Rgb background,
    const std::function<bool(const Shot &)> &wanted = [](const Shot &) { return true; })
{
    ClickShot result;
    x.moveTo(at);
    sleepMs(60);
    result.clickedAt = monotonicNow();
    x.click(button);
    waitUntil(
        [&] {
            const Shot s = x.grab(box(at, 120));
            const bool changed = medianColor(s, box(at, 2)) != background;
            if (changed && result.firstSeen < 0) {
                result.firstSeen = s.takenAt - result.clickedAt;
                result.first = s;
            }
            if (changed)
                result.lastSeenAt = s.takenAt;
            if (!changed && result.firstSeen >= 0)
                return true; // shown and gone without the wanted picture
            if (!changed || !wanted(s))
                return false;
            result.shot = s;
            return true;
        },
        patienceMs, 2);
    return result;
}

// Grabs the sightings' areas until none differs from `before` outside
// `ignore`, noting in each the last grab in which it still did, and then the
// whole screen until nothing differs (the effects ended; `last` is the last
// grab of it). Stops as soon as a sighting spans more than `limit` seconds:
// that grab alone shows that the effect outlived its time.
Difference untilGone(XScreen &x, const Shot &before, const QRegion &ignore, std::vector<Sighting> &sightings,
                     double limit, Shot *last)
{
    Difference left;
    waitUntil(
        [&] {
            bool showing = false, overdue = false;
            for (Sighting &s : sightings) {
                const Shot area = x.grab(s.area);
                if (compare(before, area, 2, ignore).count > 0) {
                    s.last = area.takenAt;
                    showing = true;
                    overdue = overdue || s.span() > limit;
                }
            }
            if (showing && !overdue)
                return false;
            *last = x.grab();
            left = compare(before, *last, 2, ignore);
            return left.count == 0 || overdue;
        },
        patienceMs, 20);
    return left;
}

// Each effect showed for at most `limit` seconds.
void expectSpansWithin(const std::vector<Sighting> &sightings, double limit)
{
    for (const Sighting &s : sightings) {
        std::printf("%s: seen for %.0f ms\n", s.what.c_str(), s.span() * 1000);
        EXPECT_LE(s.span(), limit) << s.what << " still showed " << s.span() << " s after it was first seen";
    }
}

// Keeps pictures of a test and writes them to $VELTRIM_ARTIFACTS when the
// test failed.
class EndToEnd : public ::testing::Test
{
protected:
    void keep(const QImage &image, const QString &what) { m_pictures.append({image, what}); }
    void TearDown() override
    {
        if (!HasFailure())
            return;
        const auto *info = ::testing::UnitTest::GetInstance()->current_test_info();
        const QString name =
            QStringLiteral("%1.%2").arg(QString::fromUtf8(info->test_suite_name()), QString::fromUtf8(info->name()));
        for (const auto &[image, what] : m_pictures) {
            const QString path = saveArtifact(image, name + QLatin1Char('-') + what);
            if (!path.isEmpty())
                std::printf("picture: %s\n", qPrintable(path));
        }
    }

private:
    QList<std::pair<QImage, QString>> m_pictures;
};

// What other windows show on screen (the tray, windows of the program that
// are not overlays, such as its settings window with its animated preview):
// their content may change, so comparisons leave it out. Walks the stack
// bottom to top, so a test window above another window hides it.
QRegion otherWindows(XScreen &x, const std::vector<const TestWindow *> &mine)
{
    const QRect screen(QPoint(0, 0), x.size());
    QRegion region;
    for (const TopLevel &t : x.topLevels()) {
        if (t.geometry == screen)
            continue;
        const bool ours =
            std::any_of(mine.cbegin(), mine.cend(), [&](const TestWindow *w) { return w->windowId() == t.id; });
        region = ours ? region.subtracted(t.geometry) : region.united(t.geometry);
    }
    return region;
}

// The events a test window should have received for one click at `at`.
void expectOneClick(TestWindow &window, QPoint at, int button)
{
    ASSERT_TRUE(window.waitForEvents(2, patienceMs)) << "the click did not reach the window below the overlay";
    const QList<ButtonRecord> events = window.events();
    ASSERT_EQ(events.size(), 2);
    EXPECT_TRUE(events[0].press);
    EXPECT_FALSE(events[1].press);
    for (const ButtonRecord &e : events) {
        EXPECT_EQ(e.button, button);
        EXPECT_EQ(e.root, at);
    }
}

// The dark pixels (the label's ink) inside a circle round `center`.
struct Ink {
    int count = 0;
    QRect bounds;
    int upperRight = 0; // in the upper-right quarter of `bounds`
};

Ink inkAround(const Shot &shot, QPoint center, int radius)
{
    Ink ink;
    std::vector<QPoint> dark;
    for (int y = center.y() - radius; y <= center.y() + radius; ++y)
        for (int x = center.x() - radius; x <= center.x() + radius; ++x) {
            const QPoint p(x, y);
            if ((p - center).manhattanLength() > 2 * radius || std::hypot(x - center.x(), y - center.y()) > radius)
                continue;
            if (luminance(shot.at(p)) < 100) {
                dark.push_back(p);
                ink.bounds |= QRect(p, QSize(1, 1));
            }
        }
    ink.count = int(dark.size());
    const QPointF mid = QRectF(ink.bounds).center();
    for (const QPoint &p : dark)
        if (p.x() > mid.x() && p.y() < mid.y())
            ++ink.upperRight;
    return ink;
}

} // namespace

using ClickEffects = EndToEnd;

TEST_F(ClickEffects, LeftClickReachesTheWindowBelowAndShowsTheRippleUntilItEnds)
{
    VELTRIM_E2E_NEEDS_PROGRAM();
    VELTRIM_E2E_ON_OWN_DISPLAY();
    XScreen x;
    ASSERT_TRUE(x.error().isEmpty()) << x.error().toStdString();
    ASSERT_TRUE(x.compositorRunning());
    Program program;
    ASSERT_NO_FATAL_FAILURE(program.start(x));

    TestWindow white(QRect(200, 300, 600, 400), Qt::white, QStringLiteral("white"));
    TestWindow black(QRect(1000, 300, 600, 400), Qt::black, QStringLiteral("black"));
    ASSERT_NO_FATAL_FAILURE(mapBelowOverlay(x, program, {&white, &black}));
    const Shot before = x.grab();

    // The disc keeps its opacity until 0.65 T: its first picture shows it
    // so. The rings, in the full colour, show round it a moment later.
    const double discRadius = std::max(18.0, 0.3 * kDiameter) / 2;
    auto ringPixels = [&](const Shot &s, QPoint at, const std::function<bool(Rgb)> &inColour) {
        int count = 0;
        for (int y = -60; y <= 60; ++y)
            for (int xx = -60; xx <= 60; ++xx) {
                const double r = std::hypot(xx, y);
                if (r > discRadius + 2 && r < kDiameter / 2 && inColour(s.at(at + QPoint(xx, y))))
                    ++count;
            }
        return count;
    };
    struct Seen {
        TestWindow *window;
        const char *name;
        ClickShot click;
        Rgb center;
    };
    std::vector<Seen> seen{{&white, "white", {}, {}}, {&black, "black", {}, {}}};
    // Watched until a ring shows clear of the disc in strong green: the
    // first pictures of a ring coming out of the disc's edge are pale,
    // half-covered pixels along it.
    const auto strongGreen = [](Rgb c) { return isGreen(c) && luminance(c) <= 185; };
    for (Seen &s : seen) {
        const QPoint at = s.window->center();
        s.click = clickAndWatch(x, at, 1, s.window->color(),
                                [&](const Shot &shot) { return ringPixels(shot, at, strongGreen) >= 80; });
        ASSERT_GE(s.click.firstSeen, 0) << "no effect showed at the click";
        s.center = medianColor(s.click.first, box(at, 2));
        keep(s.click.first.image, QStringLiteral("on-%1").arg(QLatin1String(s.name)));
        std::printf("click on %s: first seen after %.1f ms, centre %s\n", s.name, s.click.firstSeen * 1000,
                    qPrintable(toString(s.center)));
        expectOneClick(*s.window, at, 1);
    }

    // Over white a channel reads 255(1 − a) + a·c, over black a·c.
    const double alpha = alphaOverWhiteAndBlack(seen[0].center, seen[1].center);
    EXPECT_NEAR(alpha, kDiscAlpha, 0.03) << "white " << toString(seen[0].center).toStdString() << ", black "
                                         << toString(seen[1].center).toStdString();
    const Rgb color = colorUnder(seen[1].center, alpha);
    EXPECT_TRUE(isGreen(color)) << "effect colour " << toString(color).toStdString();

    // A ripple, not a bare disc: its rings, drawn in the full colour, show
    // round the disc.
    ASSERT_FALSE(seen[0].click.shot.isNull()) << "no ring showed round the disc";
    keep(seen[0].click.shot.image, QStringLiteral("rings"));
    EXPECT_GE(ringPixels(seen[0].click.shot, white.center(), [&](Rgb c) { return distance(c, color) <= 40; }), 40)
        << "no ring round the disc";

    // Then nothing of either click remains anywhere, each gone within its
    // lifetime and 0.2 s of showing.
    std::vector<Sighting> clicks;
    for (const Seen &s : seen)
        clicks.push_back({std::string("the click on ") + s.name, box(s.window->center(), 70), s.click.first.takenAt,
                          s.click.lastSeenAt});
    const double limit = kDuration + 0.2 + kLoadMargin;
    Shot after;
    const Difference left = untilGone(x, before, otherWindows(x, {&white, &black}), clicks, limit, &after);
    if (left.count)
        keep(markDifferences(before, after, 2), QStringLiteral("left-over"));
    EXPECT_EQ(left.count, 0) << "pixels still changed in " << left.bounds.x() << "," << left.bounds.y() << " "
                             << left.bounds.width() << "x" << left.bounds.height();
    expectSpansWithin(clicks, limit);
}

TEST_F(ClickEffects, DragLeavesATrailThatFadesAway)
{
    VELTRIM_E2E_NEEDS_PROGRAM();
    VELTRIM_E2E_ON_OWN_DISPLAY();
    XScreen x;
    ASSERT_TRUE(x.error().isEmpty()) << x.error().toStdString();
    Program program;
    ASSERT_NO_FATAL_FAILURE(program.start(x));

    // The drag runs along y = 500 over a white and then a black window.
    TestWindow white(QRect(200, 400, 700, 200), Qt::white, QStringLiteral("white"));
    TestWindow black(QRect(900, 400, 700, 200), Qt::black, QStringLiteral("black"));
    ASSERT_NO_FATAL_FAILURE(mapBelowOverlay(x, program, {&white, &black}));
    const Shot before = x.grab();

    // Well away from the press (its click effect) and from the windows' edge;
    // rows 499 and 500 lie inside the 4-point line centred on y = 500.
    const QRect onWhite(700, 499, 160, 2), onBlack(940, 499, 160, 2);
    auto trailAlpha = [&](const Shot &s, Rgb *color) {
        const Rgb w = medianColor(s, onWhite), b = medianColor(s, onBlack);
        const double a = alphaOverWhiteAndBlack(w, b);
        if (color)
            *color = colorUnder(b, a);
        return a;
    };

    const QPoint start(500, 500);
    x.moveTo(start);
    sleepMs(60);
    x.press(1);
    // Relative XTest motion: 80 steps of 10 points, about 0.65 s in all.
    for (int i = 0; i < 80; ++i) {
        sleepMs(8);
        x.moveBy(10, 0);
    }
    // The trail's lifetime runs from its last point: the first grab that
    // shows the line between the last two points (10 apart) starts it. Its
    // newest part, over the black window, fades from there on and is
    // trimmed only as it vanishes; its opacity there is told by its green
    // against that at its strongest.
    const QPoint end = start + QPoint(800, 0);
    const QRect atEnd(end.x() - 7, 499, 4, 2), nearEnd(end.x() - 60, 499, 56, 2);
    // The trail at its strongest (its opacity once drawn, before it fades),
    // then at full strength until a while after its last point, then
    // fainter but there, then gone: what the screen shows while it changes.
    Shot during, fading;
    double alphaDuring = 0, endSeen = -1, lastStrong = -1;
    int strongestGreen = 0;
    waitUntil(
        [&] {
            const Shot s = x.grab(QRect(onWhite.topLeft(), atEnd.bottomRight()).adjusted(-2, -2, 2, 2));
            const double a = trailAlpha(s, nullptr);
            if (a > alphaDuring) {
                alphaDuring = a;
                during = s;
            }
            if (endSeen < 0 && medianColor(s, atEnd) != black.color())
                endSeen = s.takenAt;
            if (endSeen < 0)
                return false;
            const int green = medianColor(s, nearEnd).g;
            strongestGreen = std::max(strongestGreen, green);
            const double opacity = strongestGreen > 0 ? kTrailOpacity * green / strongestGreen : 0;
            // Fading: clearly below its strongest, still there.
            if (opacity >= kTrailOpacity - 0.1)
                lastStrong = s.takenAt;
            else if (opacity > 0.1)
                fading = s;
            return !fading.isNull();
        },
        patienceMs, 2);
    x.release(1);
    ASSERT_FALSE(during.isNull()) << "no trail showed";
    keep(during.image, QStringLiteral("during"));
    Rgb color;
    trailAlpha(during, &color);
    std::printf("trail at its strongest: opacity %.3f, colour %s\n", alphaDuring, qPrintable(toString(color)));
    EXPECT_NEAR(alphaDuring, kTrailOpacity, 0.05);
    EXPECT_TRUE(isGreen(color)) << "trail colour " << toString(color).toStdString();
    ASSERT_FALSE(fading.isNull()) << "the trail did not fade from its last point";
    keep(fading.image, QStringLiteral("fading"));
    // Fainter half a lifetime after its last point.
    const double strongFor = lastStrong - endSeen;
    std::printf("trail at full strength for %.0f ms after its last point showed\n", strongFor * 1000);
    EXPECT_LE(strongFor, 0.5 * kDuration + kLoadMargin) << "not fainter half a lifetime after its last point";

    // Then it has gone, with the press's effect, a lifetime after its last
    // point.
    std::vector<Sighting> trail{{"the trail after its last point", QRect(start - QPoint(70, 70), end + QPoint(70, 70)),
                                 endSeen, fading.takenAt}};
    const double limit = kDuration + kLoadMargin;
    Shot after;
    const Difference left = untilGone(x, before, otherWindows(x, {&white, &black}), trail, limit, &after);
    if (left.count)
        keep(markDifferences(before, after, 2), QStringLiteral("left-over"));
    EXPECT_EQ(left.count, 0) << "pixels still changed in " << left.bounds.x() << "," << left.bounds.y() << " "
                             << left.bounds.width() << "x" << left.bounds.height();
    expectSpansWithin(trail, limit);

    // The press and the release reached the window the drag started in.
    ASSERT_TRUE(white.waitForEvents(2, patienceMs));
    const QList<ButtonRecord> events = white.events();
    ASSERT_EQ(events.size(), 2);
    EXPECT_TRUE(events[0].press);
    EXPECT_EQ(events[0].root, start);
    EXPECT_FALSE(events[1].press);
    EXPECT_EQ(events[1].root, start + QPoint(800, 0));
}

TEST_F(ClickEffects, LabelledCircleShowsLForTheLeftAndRForTheRightButton)
{
    VELTRIM_E2E_NEEDS_PROGRAM();
    VELTRIM_E2E_ON_OWN_DISPLAY();
    XScreen x;
    ASSERT_TRUE(x.error().isEmpty()) << x.error().toStdString();
    // Both buttons draw the labelled circle.
    Program program({{QStringLiteral("leftClickEffect"), 2}, {QStringLiteral("rightClickEffect"), 2}});
    ASSERT_NO_FATAL_FAILURE(program.start(x));
    TestWindow white(QRect(300, 300, 1300, 500), Qt::white, QStringLiteral("white"));
    ASSERT_NO_FATAL_FAILURE(mapBelowOverlay(x, program, {&white}));

    // The label sits inside the disc (52.8 points wide at the default size);
    // its outline stays outside this radius.
    const int inner = int(0.4 * std::max(32.0, 0.48 * kDiameter));
    struct Case {
        const char *label;
        int button;
        QPoint at;
    } const cases[] = {{"L", 1, {700, 550}}, {"R", 3, {1200, 550}}};
    int reported = 0;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.label);
        // The first picture of the circle with its label drawn.
        const ClickShot click = clickAndWatch(x, c.at, c.button, white.color(),
                                              [&](const Shot &s) { return inkAround(s, c.at, inner).count >= 40; });
        keep((click.shot.isNull() ? click.first : click.shot).image, QLatin1String(c.label));
        const Ink ink = inkAround(click.shot.isNull() ? click.first : click.shot, c.at, inner);
        std::printf("%s: %d dark pixels in %dx%d at (%d,%d), %d in the upper right\n", c.label, ink.count,
                    ink.bounds.width(), ink.bounds.height(), ink.bounds.x(), ink.bounds.y(), ink.upperRight);
        ASSERT_GE(ink.count, 40) << "no label in the circle";
        // One line of text centred on the click.
        EXPECT_LE((ink.bounds.center() - c.at).manhattanLength(), 8);
        EXPECT_LE(ink.bounds.width(), 2 * inner);
        // R has its bowl in the upper right; L has nothing there.
        if (QByteArray(c.label) == "R")
            EXPECT_GE(ink.upperRight, ink.count / 8);
        else
            EXPECT_LE(ink.upperRight, ink.count / 30);

        reported += 2;
        ASSERT_TRUE(white.waitForEvents(reported, patienceMs)) << "the click did not reach the window below";
        const QList<ButtonRecord> events = white.events().mid(reported - 2);
        EXPECT_TRUE(events[0].press);
        EXPECT_FALSE(events[1].press);
        for (const ButtonRecord &e : events) {
            EXPECT_EQ(e.button, c.button);
            EXPECT_EQ(e.root, c.at);
        }
    }
}

TEST_F(ClickEffects, WithoutCompositingManagerTheScreenKeepsItsContent)
{
    VELTRIM_E2E_NEEDS_PROGRAM();
    VELTRIM_E2E_ON_OWN_DISPLAY(QStringLiteral("--no-compositor"));
    XScreen x;
    ASSERT_TRUE(x.error().isEmpty()) << x.error().toStdString();
    ASSERT_FALSE(x.compositorRunning());

    TestWindow window(QRect(200, 150, 1500, 800), QColor(170, 180, 190), QStringLiteral("grey"));
    QString error;
    ASSERT_TRUE(window.start(&error)) << error.toStdString();
    ASSERT_TRUE(
        waitUntil([&] { return medianColor(x.grab(), box(window.center(), 3)) == window.color(); }, patienceMs, 20))
        << "the test window does not show its colour";
    const Shot before = x.grab();
    keep(before.image, QStringLiteral("before"));

    Program program;
    ASSERT_NO_FATAL_FAILURE(program.start(x));
    sleepMs(500);

    // Other windows (the tray, any window of the program that is not an
    // overlay) may change what they cover; nothing else may change.
    const QRegion others = otherWindows(x, {&window});
    auto expectUnchanged = [&](const Shot &now, const QRegion &ignore, const QString &when) {
        const Difference d = compare(before, now, 2, ignore);
        if (d.count)
            keep(markDifferences(before, now, 2), when);
        EXPECT_EQ(d.count, 0) << when.toStdString() << ": " << d.count << " pixels changed (" << d.blackened
                              << " turned black) in " << d.bounds.x() << "," << d.bounds.y() << " " << d.bounds.width()
                              << "x" << d.bounds.height();
    };
    expectUnchanged(x.grab(), others, QStringLiteral("idle"));

    // Click where no other window lies near.
    QPoint at;
    const QRect inside = window.geometry().adjusted(130, 130, -130, -130);
    for (int y = inside.top(); y <= inside.bottom() && at.isNull(); y += 20)
        for (int xx = inside.left(); xx <= inside.right() && at.isNull(); xx += 20)
            if (!others.intersects(box({xx, y}, 130)))
                at = QPoint(xx, y);
    ASSERT_FALSE(at.isNull()) << "other windows cover the whole test window";

    // The first picture with the effect round the point (drawn hard-edged,
    // the translucent disc at its centre may not show at all).
    x.moveTo(at);
    sleepMs(60);
    x.click(1);
    // Only that area is watched: a grab of the whole screen on a busy
    // machine may take longer than the effect shows. The whole screen is
    // grabbed once it shows.
    Shot during;
    double firstSeen = -1;
    waitUntil(
        [&] {
            const Shot s = x.grab(box(at, 130));
            if (compare(before, s, 2).count == 0)
                return false;
            firstSeen = s.takenAt;
            during = x.grab();
            return true;
        },
        patienceMs, 2);
    ASSERT_FALSE(during.isNull()) << "no effect showed round the click";
    // Watched from there until it has ended, within its lifetime and 0.2 s
    // of showing: then nothing has changed.
    std::vector<Sighting> click{{"the click", box(at, 130), firstSeen, firstSeen}};
    const double limit = kDuration + 0.2 + kLoadMargin;
    Shot after;
    untilGone(x, before, others, click, limit, &after);
    keep(during.image, QStringLiteral("during"));
    expectUnchanged(during, others.united(box(at, 130)), QStringLiteral("during-click"));
    expectOneClick(window, at, 1);
    expectUnchanged(after, others, QStringLiteral("after-click"));
    expectSpansWithin(click, limit);
}

// Without a compositing manager the overlay cannot be translucent: it shows
// exactly the pixels the effects draw at least half opaque, in their own
// colour, and the desktop everywhere else, also inside the effects' bounds
// (no black boxes). The program says so once when it starts.
TEST_F(ClickEffects, WithoutCompositingManagerEffectsShowAsHardEdgedShapes)
{
    VELTRIM_E2E_NEEDS_PROGRAM();
    VELTRIM_E2E_ON_OWN_DISPLAY(QStringLiteral("--no-compositor"));
    XScreen x;
    ASSERT_TRUE(x.error().isEmpty()) << x.error().toStdString();
    ASSERT_FALSE(x.compositorRunning());
    // A spotlight opaque enough to pass the half-opacity rule.
    Program program({{QStringLiteral("showPointerHighlight"), true}, {QStringLiteral("pointerOpacity"), 0.6}});
    ASSERT_NO_FATAL_FAILURE(program.start(x));
    TestWindow desk(QRect(100, 100, 1700, 850), QColor(170, 180, 190), QStringLiteral("desk"));
    x.moveTo(QPoint(40, 1040)); // the spotlight away from the desk's middle
    ASSERT_NO_FATAL_FAILURE(mapBelowOverlay(x, program, {&desk}));
    const Rgb background = desk.color();
    auto isBackground = [&](Rgb c) { return distance(c, background) <= 8; };
    auto isEffect = [&](Rgb c) { return isGreen(c); };

    // Every dark pixel in an area lies on the edge of a shape (a ring's
    // shadow, the outline of an antialiased edge): within 3 pixels of a
    // pixel of the effect's colour. A box of black has pixels far from any.
    auto strayDarkPixels = [&](const Shot &s, const QRect &area) {
        int stray = 0;
        for (int y = area.top(); y <= area.bottom(); ++y)
            for (int xx = area.left(); xx <= area.right(); ++xx) {
                if (luminance(s.at({xx, y})) > 60)
                    continue;
                bool nearEffect = false;
                for (int dy = -3; dy <= 3 && !nearEffect; ++dy)
                    for (int dx = -3; dx <= 3 && !nearEffect; ++dx)
                        nearEffect = isEffect(s.at({xx + dx, y + dy}));
                stray += nearEffect ? 0 : 1;
            }
        return stray;
    };

    // A click: the ripple's rings show in their colour round the point; the
    // desk shows between them and at the corners of their bounds.
    const QPoint at(500, 400);
    auto ringPixelsAt = [&](const Shot &s) {
        int count = 0;
        for (const QPoint &p : std::vector<QPoint>{{0, -1}, {1, 0}, {0, 1}, {-1, 0}})
            for (int r = 5; r < 60; ++r)
                count += isEffect(s.at(at + p * r)) ? 1 : 0;
        return count;
    };
    const ClickShot click = clickAndWatch(x, at, 1, background, [&](const Shot &s) { return ringPixelsAt(s) > 4; });
    const Shot &ripple = click.shot.isNull() ? click.first : click.shot;
    keep(ripple.image, QStringLiteral("ripple"));
    saveArtifact(x.grab().image, QStringLiteral("no-compositor-ripple"));
    EXPECT_GT(ringPixelsAt(ripple), 4) << "no ring shows";
    for (const QPoint &corner : {QPoint(-50, -50), QPoint(50, -50), QPoint(-50, 50), QPoint(50, 50)})
        EXPECT_TRUE(isBackground(ripple.at(at + corner)))
            << "corner " << corner.x() << "," << corner.y() << " is " << toString(ripple.at(at + corner)).toStdString();
    EXPECT_EQ(strayDarkPixels(ripple, box(at, 60)), 0) << "black shows inside the ripple's bounds";

    // A diagonal drag: the trail shows along its path; the corners of its
    // bounding box away from the path show the desk.
    const QPoint from(800, 300);
    x.moveTo(from);
    sleepMs(60);
    x.press(1);
    for (int i = 0; i < 40; ++i) {
        sleepMs(8);
        x.moveBy(10, 5);
    }
    const QPoint to = from + QPoint(400, 200);
    // On the path, its newest part (the trail fades from its last point
    // on), outside the spotlight at the pointer.
    const QPoint onPath = to - QPoint(60, 30);
    const auto spotlightCorners = {QPoint(-29, -29), QPoint(29, -29), QPoint(-29, 29), QPoint(29, 29)};
    // Grabs of the drag's bounds and the spotlight's square only: a grab of
    // the whole screen on a busy machine may take longer than the trail
    // shows.
    const QRect dragArea = QRect(from, to).adjusted(-40, -40, 40, 40);
    Shot trail, spotlight;
    waitUntil(
        [&] {
            const Shot s = x.grab(dragArea);
            if (trail.isNull() && isEffect(s.at(onPath)))
                trail = s;
            if (isEffect(s.at(to + QPoint(20, 0))) &&
                std::all_of(spotlightCorners.begin(), spotlightCorners.end(),
                            [&](QPoint corner) { return isBackground(s.at(to + corner)); }))
                spotlight = s;
            return !trail.isNull() && !spotlight.isNull();
        },
        patienceMs, 2);
    x.release(1);
    ASSERT_FALSE(trail.isNull()) << "no trail showed on the path";
    keep(trail.image, QStringLiteral("trail"));
    saveArtifact(trail.image, QStringLiteral("no-compositor-trail"));
    EXPECT_TRUE(isEffect(trail.at(onPath))) << "on the path: " << toString(trail.at(onPath)).toStdString();
    for (const QPoint &p : {QPoint(to.x() - 20, from.y() + 20), QPoint(from.x() + 20, to.y() - 20)})
        EXPECT_TRUE(isBackground(trail.at(p)))
            << "off the path at " << p.x() << "," << p.y() << ": " << toString(trail.at(p)).toStdString();
    EXPECT_EQ(strayDarkPixels(trail, QRect(from, to).adjusted(60, 60, -60, -60)), 0)
        << "black shows inside the trail's bounds";

    // The spotlight follows the pointer there: a disc of its colour, the
    // desk at the corners of its square (64 points by default).
    if (spotlight.isNull())
        saveArtifact(x.grab().image, QStringLiteral("no-compositor-spotlight"));
    EXPECT_FALSE(spotlight.isNull()) << "no spotlight at the pointer with the desk at its square's corners";

    // The program's output reaches this process through its event loop.
    QCoreApplication::processEvents(QEventLoop::AllEvents, 200);
    const int told = int(program.app.output().count(QStringLiteral("No compositing manager is running")));
    EXPECT_EQ(told, 1) << program.app.output().toStdString();
}

/*
 * Checks desktopSamplePoints against a table of cases on a 1920 × 1080 root. Each row gives the
 * windows, the preferred area, how many points to ask for and the points expected back. The margin
 * is always 40, and every point returned is also checked to lie outside every window.
 */
#include "platform/capture/DesktopPicture.h"

#include <gtest/gtest.h>

#include <vector>

using veltrim::capture::desktopSamplePoints;

namespace {

// Where the colour a compositing manager fills the desktop with is read:
// where the desktop shows, clear of windows and their shadows, in the
// captured area first.
TEST(DesktopSamplePoints, LieWhereTheDesktopShowsInTheAreaFirst)
{
    const QRect root(0, 0, 1920, 1080);
    struct Row {
        const char *name;
        QList<QRect> windows;
        QRect preferred;
        // An upper bound: fewer can come back, as in the row asking for 3 that expects 2, and the
        // last row that expects none.
        int count;
        QList<QPoint> expected;
    };
    const std::vector<Row> rows{
        {"a bare desktop: the middle of the area", {}, QRect(0, 0, 800, 600), 1, {QPoint(399, 299)}},
        {"the area before the rest of the screen",
         {},
         QRect(1000, 0, 920, 1080),
         3,
         {QPoint(1459, 539), QPoint(499, 539)}},
        {"clear of a window by the margin", {QRect(0, 0, 1800, 1080)}, QRect(0, 0, 1920, 1080), 1, {QPoint(1879, 539)}},
        {"between windows closer than the margin, still where the desktop shows",
         {QRect(0, 0, 1900, 1080)},
         QRect(0, 0, 1920, 1080),
         1,
         {QPoint(1909, 539)}},
        {"the largest free part first",
         {QRect(0, 0, 1920, 500), QRect(0, 700, 1920, 380)},
         QRect(),
         1,
         {QPoint(959, 599)}},
        {"no desktop showing", {QRect(0, 0, 1920, 1080)}, QRect(0, 0, 800, 600), 4, {}},
    };
    for (const Row &row : rows) {
        // Names the row in any failure inside the loop.
        SCOPED_TRACE(row.name);
        const QList<QPoint> points = desktopSamplePoints(root, row.windows, row.preferred, 40, row.count);
        EXPECT_EQ(points, row.expected);
        for (const QPoint p : points)
            for (const QRect &w : row.windows)
                EXPECT_FALSE(w.contains(p)) << "inside a window";
    }
}

} // namespace

#pragma once

// Waiting for a condition while the event loop runs, for GoogleTest tests.
//
//   ASSERT_TRUE(waitFor([&] { return answer.has_value(); }, 3000));
//
// Qt's QTRY_VERIFY and QTRY_COMPARE cannot be used here: they report a
// failure through QTest, which GoogleTest never sees, so a condition that
// never came true would pass silently.

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QTest>

#include <functional>

namespace veltrim::test {

inline bool waitFor(const std::function<bool()> &condition, int timeoutMs)
{
    QDeadlineTimer deadline(timeoutMs);
    while (!condition()) {
        if (deadline.hasExpired())
            return condition();
        QTest::qWait(10);
    }
    return true;
}

} // namespace veltrim::test

#pragma once

// Waiting for a condition while the event loop runs, in GoogleTest tests:
// the one helper every test uses for it.
//
//   ASSERT_TRUE(waitFor([&] { return answer.has_value(); }, 3000)) << "no answer came";
//   EXPECT_TRUE(waitFor([&] { return label->text() == expected; })) << qPrintable(label->text());
//
// Qt's QTRY_VERIFY, QTRY_COMPARE, QVERIFY and QCOMPARE cannot be used in a
// GoogleTest test: they report a failure to QTest, which GoogleTest never
// hears of, and return from the function, so a check that failed passes
// silently. A test in this folder keeps them out of the tests.
//
// The time-out only ends a test that has already failed; make it generous,
// the machines running the tests are busy. It measures no speed.

#include <QDeadlineTimer>
#include <QtCore/qtestsupport_core.h>

#include <functional>

namespace veltrim::test {

// Runs the event loop (posted events and deferred deletions included) until
// `condition` holds or `timeoutMs` have passed; answers whether it holds.
inline bool waitFor(const std::function<bool()> &condition, int timeoutMs = 3000)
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

// The version rule, the comparison of releases and the JSON form.
#include "updates/MacRelease.h"

#include <gtest/gtest.h>

using namespace veltrim;

using Components = std::optional<std::array<qint64, 4>>;

TEST(MacRelease, VersionRule)
{
    struct Case {
        const char *version;
        const char *build;
        Components components;
    };
    const qint64 big = std::numeric_limits<qint64>::max();
    // The version needs exactly three dot-separated numbers and the build one number; each may
    // carry leading zeros or a sign but must not be negative, spaces anywhere fail, the build must
    // be above 0, and the largest qint64 is accepted while one more overflows and fails.
    const Case cases[] = {
        {"2.10.0", "31", std::array<qint64, 4>{2, 10, 0, 31}},
        {"02.10.0", "31", std::array<qint64, 4>{2, 10, 0, 31}},
        {"+1.0.0", "+7", std::array<qint64, 4>{1, 0, 0, 7}},
        {"-0.0.0", "1", std::array<qint64, 4>{0, 0, 0, 1}},
        {"9223372036854775807.0.0", "1", std::array<qint64, 4>{big, 0, 0, 1}},
        {"2.10", "31", std::nullopt},
        {"2.10.0.1", "31", std::nullopt},
        {"2.x.0", "31", std::nullopt},
        {"2.-1.0", "31", std::nullopt},
        {"1..2", "31", std::nullopt},
        {"2.10.0 ", "31", std::nullopt},
        {" 2.10.0", "31", std::nullopt},
        {"2.10.0", "31 ", std::nullopt},
        {"2.10.0", "0", std::nullopt},
        {"2.10.0", "-3", std::nullopt},
        {"2.10.0", "", std::nullopt},
        {"2.10.+", "1", std::nullopt},
        {"9223372036854775808.0.0", "1", std::nullopt},
        {"1.2.3", "99999999999999999999", std::nullopt},
        {"１.2.3", "1", std::nullopt}, // a full-width digit is not an ASCII one
    };
    for (const Case &c : cases) {
        const MacRelease release{QString::fromUtf8(c.version), QString::fromUtf8(c.build)};
        EXPECT_EQ(release.components(), c.components) << c.version << " / " << c.build;
    }
}

TEST(MacRelease, NewerComparesNumbersInOrderAndNeedsTwoUsableDescriptions)
{
    struct Case {
        MacRelease candidate;
        MacRelease installed;
        bool newer;
    };
    // Versions compare number by number, so 1.2.10 beats 1.2.9 and 1.10.0 beats 1.9.9; the build
    // decides only between equal versions, and leading zeros do not make a release newer.
    const Case cases[] = {
        {{"1.2.10", "1"}, {"1.2.9", "99"}, true},
        {{"1.2.3", "8"}, {"1.2.3", "7"}, true},
        {{"1.10.0", "1"}, {"1.9.9", "1"}, true},
        {{"2.0.0", "1"}, {"1.99.99", "999"}, true},
        {{"1.2.3", "7"}, {"1.2.3", "7"}, false},
        {{"01.2.3", "7"}, {"1.2.3", "7"}, false},
        {{"1.2.9", "99"}, {"1.2.10", "1"}, false},
        {{"9.9.9", "1"}, {"1.2", "1"}, false},   // the installed one breaks the rule
        {{"9.9", "1"}, {"1.2.3", "1"}, false},   // the candidate breaks it
        {{"9.9.9", "0"}, {"1.2.3", "1"}, false}, // build 0
    };
    for (const Case &c : cases)
        EXPECT_EQ(c.candidate.newerThan(c.installed), c.newer)
            << c.candidate.tag().toStdString() << " vs " << c.installed.tag().toStdString();
    // A tag is the version followed by the build in parentheses.
    EXPECT_EQ((MacRelease{"1.4.2", "57"}.tag()), QStringLiteral("1.4.2 (57)"));
}

TEST(MacRelease, InstalledNeedsBothPartsAndTheBuildHasThem)
{
    // describe refuses a description whose version or build is empty.
    EXPECT_FALSE(MacRelease::describe(QStringLiteral("1.0.0"), QString()));
    EXPECT_FALSE(MacRelease::describe(QString(), QStringLiteral("3")));
    // Not checked against the version rule here.
    EXPECT_EQ(MacRelease::describe(QStringLiteral("1.0"), QStringLiteral("x")), (MacRelease{"1.0", "x"}));
    // installed() describes the program the test is built with, and its version must itself pass
    // the rule.
    const auto installed = MacRelease::installed();
    ASSERT_TRUE(installed);
    EXPECT_TRUE(installed->components()) << "the build's own version must follow the rule: "
                                         << installed->tag().toStdString();
}

TEST(MacRelease, DecodesOnlyTheJsonFormWithStringMembers)
{
    struct Case {
        const char *json;
        std::optional<MacRelease> release;
    };
    // Extra members, in any order, are ignored and the version rule is not applied here; a number,
    // a null or missing member, a non-object and non-JSON text all fail with the decoding error.
    const Case cases[] = {
        {R"({"version":"1.2.3","build":"4"})", MacRelease{"1.2.3", "4"}},
        {R"({"build":"4","version":"1.2.3","notes":[1,2],"url":"https://elsewhere"})", MacRelease{"1.2.3", "4"}},
        {R"({"version":"1.2","build":"0"})", MacRelease{"1.2", "0"}}, // the rule is checked later
        {R"({"version":1.2,"build":"4"})", std::nullopt},
        {R"({"version":"1.2.3","build":4})", std::nullopt},
        {R"({"version":"1.2.3"})", std::nullopt},
        {R"({"version":null,"build":"4"})", std::nullopt},
        {R"(["1.2.3","4"])", std::nullopt},
        {R"("1.2.3")", std::nullopt},
        {"<html>not json</html>", std::nullopt},
        {"", std::nullopt},
    };
    for (const Case &c : cases) {
        const Result<MacRelease> decoded = MacRelease::decode(QByteArray(c.json));
        if (c.release) {
            // GoogleTest evaluates the streamed message only when the assertion fails, so error()
            // is read only for a failed decode.
            ASSERT_TRUE(decoded) << c.json << ": " << decoded.error().message.toStdString();
            EXPECT_EQ(*decoded, *c.release) << c.json;
        } else {
            ASSERT_FALSE(decoded) << c.json;
            // Every refused form fails with the same domain and code.
            EXPECT_EQ(decoded.error().domain, QStringLiteral("VeltrimUpdates"));
            EXPECT_EQ(decoded.error().code, int(ReleaseError::decoding)) << c.json;
        }
    }
}

// Crash records read back from an earlier run (untrusted text) and the
// summary made of them.
#include "updates/CrashCapture.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <gtest/gtest.h>

using namespace veltrim;

namespace {

// A complete record as the tests expect the handler to write it: the header line, one key=value
// line per field and a closing end line; the checks below read each field back from it.
const QByteArray goodRecord = "veltrim-crash 1\n"
                              "version=0.1.0 (1)\n"
                              "program=/home/ann/bin/veltrim\n"
                              "base=0x55d0c0de0000\n"
                              "signal=11\n"
                              "code=1\n"
                              "time=1715990400\n"
                              "addresses=0x55d0c0de1234,0x7f00deadbeef\n"
                              "end\n";

} // namespace

TEST(CrashRecord, ReadsWhatTheHandlerWritesAndRejectsTheRest)
{
    const auto record = CrashCapture::parse(goodRecord);
    ASSERT_TRUE(record);
    EXPECT_EQ(record->signal, 11);
    EXPECT_EQ(record->code, 1);
    EXPECT_EQ(record->time, QDateTime(QDate(2024, 5, 18), QTime(0, 0), Qt::UTC));
    EXPECT_EQ(record->version, QStringLiteral("0.1.0 (1)"));
    EXPECT_EQ(record->programBase, 0x55d0c0de0000ull);
    EXPECT_EQ(record->addresses, (QList<quint64>{0x55d0c0de1234ull, 0x7f00deadbeefull}));

    struct Case {
        const char *name;
        QByteArray text;
        bool valid;
    };
    // Ten thousand entries is far past the 128 addresses a parsed record may keep, and the case
    // still counts as valid, so the list must be capped rather than refused.
    QByteArray manyAddresses = "veltrim-crash 1\nsignal=6\naddresses=";
    for (int i = 0; i < 10000; ++i)
        manyAddresses += "0x1234,";
    // Each case says only whether a record comes out: a missing or different header, or a missing,
    // zero, out-of-range or non-numeric signal is refused, while a record cut off after its
    // signal, or one with bad addresses or stray bytes, is kept. The binary case passes length 38,
    // one more than its 37 visible bytes (16 + 9 + 8 + 3 + 1), so the literal's terminating zero
    // byte is part of the text too.
    const Case cases[] = {
        {"empty", "", false},
        {"no header", "signal=11\n", false},
        {"other header", "crash 2\nsignal=11\n", false},
        {"no signal", "veltrim-crash 1\nversion=1\n", false},
        {"signal 0", "veltrim-crash 1\nsignal=0\n", false},
        {"signal 99", "veltrim-crash 1\nsignal=99\n", false},
        {"signal text", "veltrim-crash 1\nsignal=eleven\n", false},
        {"cut short after the signal", "veltrim-crash 1\nversion=0.1.0 (1)\nsignal=7\ncode=", true},
        {"bad addresses skipped", "veltrim-crash 1\nsignal=4\naddresses=0x10,zz,0x,0x12345678901234567,0x20\n", true},
        {"binary noise", QByteArray("veltrim-crash 1\nsignal=8\nversion=\x01\x02\xff\n", 38), true},
        {"ten thousand addresses", manyAddresses, true},
    };
    for (const Case &c : cases) {
        const auto parsed = CrashCapture::parse(c.text);
        // Whatever the input, a parsed record holds at most 128 addresses.
        EXPECT_EQ(parsed.has_value(), c.valid) << c.name;
        if (parsed)
            EXPECT_LE(parsed->addresses.size(), 128) << c.name;
    }
    // Bad entries are dropped one by one: zz is not hex, 0x has no digits and 0x12345678901234567
    // has 17 hex digits, too many for 64 bits; only 0x10 and 0x20 remain, in their order.
    EXPECT_EQ(
        CrashCapture::parse("veltrim-crash 1\nsignal=4\naddresses=0x10,zz,0x,0x12345678901234567,0x20\n")->addresses,
        (QList<quint64>{0x10, 0x20}));
}

TEST(CrashRecord, SummaryKeepsTheHomeFolderOutAndIsCutTo15000Characters)
{
    const CrashRecord record = *CrashCapture::parse(goodRecord);
    // The home folder is given with a trailing slash, yet the report must not contain it even
    // without the slash.
    const QHash<QString, QString> summary = crashSummary(record, QStringLiteral("/home/ann/"));
    EXPECT_EQ(summary.value(QStringLiteral("signal")), QStringLiteral("11"));
    EXPECT_TRUE(summary.contains(QStringLiteral("exception")));
    EXPECT_EQ(summary.value(QStringLiteral("exception")), QString());
    const QString report = summary.value(QStringLiteral("report"));
    EXPECT_FALSE(report.contains(QStringLiteral("/home/ann"))) << report.toStdString();
    // The report is a JSON object: the program path has the home folder replaced by a tilde, and
    // the base address is written as lower-case hex with 0x.
    const QJsonObject details = QJsonDocument::fromJson(report.toUtf8()).object();
    EXPECT_EQ(details.value(QStringLiteral("program")).toString(), QStringLiteral("~/bin/veltrim"));
    EXPECT_EQ(details.value(QStringLiteral("time")).toString(), QStringLiteral("2024-05-18T00:00:00Z"));
    EXPECT_EQ(details.value(QStringLiteral("programBase")).toString(), QStringLiteral("0x55d0c0de0000"));

    struct Strip {
        const char *text;
        const char *home;
        const char *stripped;
    };
    // The home folder is stripped only as a whole leading path component: a longer sibling name
    // stays, a trailing slash on the home is ignored, a plus sign is matched literally and a root
    // home strips nothing.
    const Strip strips[] = {
        {"/home/ann/bin/veltrim", "/home/ann", "~/bin/veltrim"},
        {"/home/ann", "/home/ann/", "~"},
        {"/home/anne/bin/veltrim", "/home/ann", "/home/anne/bin/veltrim"},
        {"/opt/veltrim", "/home/ann", "/opt/veltrim"},
        {"/home/a+b/x", "/home/a+b", "~/x"},
        {"/usr/bin/veltrim", "/", "/usr/bin/veltrim"},
    };
    for (const Strip &s : strips)
        EXPECT_EQ(withoutHomeFolder(QString::fromUtf8(s.text), QString::fromUtf8(s.home)),
                  QString::fromUtf8(s.stripped))
            << s.text;

    // Text longer than the limit is cut to it; text at or under the limit comes back unchanged.
    EXPECT_EQ(cutToCharacters(QString(20000, u'x'), 15000).size(), 15000);
    EXPECT_EQ(cutToCharacters(QStringLiteral("short"), 15000), QStringLiteral("short"));
    // A character outside the basic plane is never split in two.
    QString wide;
    for (int i = 0; i < 20000; ++i)
        wide += QStringLiteral("😀");
    // The limit counts characters, not UTF-16 units: 20000 emoji take 40000 units, and 15000
    // characters keep 30000 units ending on a low surrogate.
    const QString cut = cutToCharacters(wide, 15000);
    EXPECT_EQ(cut.size(), 30000);
    EXPECT_TRUE(cut.back().isLowSurrogate());

    CrashRecord huge = record;
    huge.program = QStringLiteral("/opt/") + QString(20000, u'p');
    // With an empty home nothing is stripped, and the report built from a 20005-character program
    // path is cut to exactly 15000.
    EXPECT_EQ(crashSummary(huge, QString()).value(QStringLiteral("report")).size(), 15000);
}

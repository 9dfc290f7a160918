// Qt's test macros cannot fail inside a GoogleTest test: QVERIFY, QCOMPARE,
// QTRY_VERIFY, QTRY_COMPARE and their other forms report a failure to QTest,
// which GoogleTest never hears of, and return from the function, so a check
// that failed passes silently. This keeps them out of every file under
// tests/ that is not a QTest program of its own (one with a QTEST_MAIN);
// waitFor() in WaitFor.h is what to use for waiting on a condition.
#include "TestSupport.h"

#include <QDirIterator>
#include <QFile>
#include <QRegularExpression>
#include <gtest/gtest.h>

using namespace veltrim::test;

namespace {

// Whether the quote at `i` separates digits (1'000, 0xFF'FF) rather than
// opening a character literal (u'x' has a prefix that is no number).
bool afterNumber(const QString &text, qsizetype i)
{
    qsizetype start = i;
    while (start > 0 && (text[start - 1].isLetterOrNumber() || text[start - 1] == u'_' || text[start - 1] == u'\''))
        --start;
    return start < i && text[start].isDigit();
}

// The text with comments, string and character literals blanked out (line
// breaks kept), so that only code is looked at.
QString codeOnly(const QString &text)
{
    QString out = text;
    enum class In { code, lineComment, blockComment, string, character, rawString } in = In::code;
    QString rawEnd;
    for (qsizetype i = 0; i < out.size(); ++i) {
        const QChar c = out[i];
        const QChar next = i + 1 < out.size() ? out[i + 1] : QChar();
        const auto blank = [&](qsizetype k) {
            if (out[k] != u'\n')
                out[k] = u' ';
        };
        switch (in) {
        case In::code:
            if (c == u'/' && next == u'/') {
                in = In::lineComment;
                blank(i);
            } else if (c == u'/' && next == u'*') {
                in = In::blockComment;
                blank(i);
                blank(++i);
            } else if (c == u'R' && next == u'"') {
                const qsizetype open = out.indexOf(u'(', i + 2);
                if (open < 0)
                    break;
                rawEnd = u')' + out.mid(i + 2, open - i - 2) + u'"';
                in = In::rawString;
                i = open;
            } else if (c == u'"') {
                in = In::string;
            } else if (c == u'\'' && !afterNumber(out, i)) {
                in = In::character;
            }
            break;
        case In::lineComment:
            if (c == u'\n')
                in = In::code;
            else
                blank(i);
            break;
        case In::blockComment:
            if (c == u'*' && next == u'/') {
                blank(i);
                blank(++i);
                in = In::code;
            } else {
                blank(i);
            }
            break;
        case In::string:
        case In::character:
            if (c == u'\\') {
                blank(i);
                if (i + 1 < out.size())
                    blank(++i);
            } else if ((in == In::string && c == u'"') || (in == In::character && c == u'\'')) {
                in = In::code;
            } else {
                blank(i);
            }
            break;
        case In::rawString:
            if (out.mid(i, rawEnd.size()) == rawEnd) {
                i += rawEnd.size() - 1;
                in = In::code;
            } else {
                blank(i);
            }
            break;
        }
    }
    return out;
}

// Each use of a QTest check or wait in a source text, as "line: name";
// none for a QTest program of its own.
QStringList qtestChecks(const QString &text)
{
    const QString code = codeOnly(text);
    static const QRegularExpression program(QStringLiteral(R"(\bQTEST_(GUILESS_|APPLESS_)?MAIN\b)"));
    if (program.match(code).hasMatch())
        return {};
    static const QRegularExpression check(
        QStringLiteral(R"(\b(QTRY_\w+|QVERIFY\w*|QCOMPARE\w*|QFAIL|QSKIP|QEXPECT_FAIL|QTEST)\s*\()"));
    QStringList found;
    for (auto it = check.globalMatch(code); it.hasNext();) {
        const QRegularExpressionMatch m = it.next();
        const qsizetype line = code.left(m.capturedStart()).count(u'\n') + 1;
        found << QStringLiteral("%1: %2").arg(line).arg(m.captured(1));
    }
    return found;
}

} // namespace

TEST(QtTestMacros, FoundInCodeOnlyAndOutsideQTestPrograms)
{
    const struct {
        const char *text;
        QStringList found;
    } cases[] = {
        {"TEST(A, B)\n{\n    QTRY_VERIFY_WITH_TIMEOUT(ready(), 2000);\n}\n",
         {QStringLiteral("3: QTRY_VERIFY_WITH_TIMEOUT")}},
        {"QVERIFY(a);\nQCOMPARE (a, b);\nQTRY_COMPARE(x, 1); QVERIFY2(c, \"why\");\n",
         {QStringLiteral("1: QVERIFY"), QStringLiteral("2: QCOMPARE"), QStringLiteral("3: QTRY_COMPARE"),
          QStringLiteral("3: QVERIFY2")}},
        {"QCOMPARE_EQ(a, b); QSKIP(\"no\"); QFAIL(\"x\");\n",
         {QStringLiteral("1: QCOMPARE_EQ"), QStringLiteral("1: QSKIP"), QStringLiteral("1: QFAIL")}},
        // Named in comments and texts only.
        {"// QTRY_VERIFY(x) cannot fail here\n/* QCOMPARE(a, b) */\nconst char *s = \"QVERIFY(x)\";\n", {}},
        {"auto r = R\"(QVERIFY(x))\"; char q = '\"'; int n = 1'000; QChar c = u'('; QVERIFY(y);\n",
         {QStringLiteral("1: QVERIFY")}},
        // Other names that only start alike.
        {"MY_QVERIFY_HELPER; QVERIFYING; QCOMPARED;\n", {}},
        // A QTest program of its own may use them.
        {"class T : public QObject { void f() { QVERIFY(true); } };\nQTEST_MAIN(T)\n", {}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(qtestChecks(QString::fromUtf8(c.text)), c.found);
    }
}

TEST(QtTestMacros, NoGoogleTestTestUsesThem)
{
    const QString root = sourcePath(QStringLiteral("tests"));
    QStringList uses, scanned;
    QDirIterator it(root, {QStringLiteral("*.cpp"), QStringLiteral("*.h")}, QDir::Files, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        QFile file(it.next());
        ASSERT_TRUE(file.open(QIODevice::ReadOnly)) << qPrintable(file.fileName());
        const QString path = QDir(root).relativeFilePath(file.fileName());
        scanned << path;
        for (const QString &use : qtestChecks(QString::fromUtf8(file.readAll())))
            uses << path + u':' + use;
    }
    ASSERT_TRUE(scanned.contains(QStringLiteral("support/QtTestMacros_test.cpp")))
        << "the tests were not found under " << qPrintable(root);
    EXPECT_TRUE(uses.isEmpty()) << "QTest checks cannot fail in a GoogleTest test; use EXPECT_TRUE/ASSERT_TRUE "
                                   "and waitFor() from WaitFor.h:\n"
                                << qPrintable(uses.join(u'\n'));
}

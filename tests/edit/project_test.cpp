/*
 * Tests reading and writing of the project file: a property list holding a version, a source path,
 * an optional bookmark and an array of edits, where each entry is a dictionary with one key naming
 * its kind. XML projects are built by hand from small string helpers that use the file's short
 * keys (_0 span, _1 rectangle, _2 opacity, _3 words or file name, _4 picture data). Binary
 * projects come from the writer itself or from fixtures of another writer. The tests cover round
 * trips, number parsing that ignores the locale, text encodings, caps on entries, words, pixels
 * and file size, validation against the source duration, and damaged input. Every refusal is read
 * through failure() as an EditError.
 */
#include "EditTestSupport.h"
#include "TestSupport.h"

#include "edit/RecordingEditProject.h"
#include "edit/RecordingOverlayArtwork.h"

#include <QFile>
#include <QFileInfo>
#include <QRandomGenerator>
#include <QStringEncoder>

#include <plist/plist.h>

#include <langinfo.h>
#include <locale.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <functional>

using namespace veltrim;

namespace {

// The message for any structural, encoding or limit problem with the file itself.
const QString unreadableText = QStringLiteral("This project file could not be opened.");
// Given for versions other than the one this code writes; the Validation cases include version 0.
const QString newerText = QStringLiteral("This project requires a newer version of Veltrim.");
// Given when the source path is not an absolute path to a readable regular file.
const QString sourceMissingText = QStringLiteral("Could not open the original video linked to this project.");
// Given when a span reaches past the source's duration by more than a small tolerance.
const QString sourceChangedText = QStringLiteral("The original video linked to this project no longer matches it.");

// The message of the EditError `run` throws, or "" when it throws none.
QString failure(const std::function<void()> &run)
{
    // Any exception that is not an EditError escapes and fails the test.
    try {
        run();
    } catch (const EditError &error) {
        // Each EditError caught here must also carry this domain and code 1, so a refusal through
        // some other error kind fails the test.
        EXPECT_EQ(error.domain(), QStringLiteral("VeltrimRecordingEdit"));
        EXPECT_EQ(error.code(), 1);
        return error.localizedDescription();
    }
    return {};
}

// --- projects written by hand, as XML ---------------------------------------

QString real(double v)
{
    // Seventeen significant digits, so every double is written exactly and reads back as the same
    // value.
    return QStringLiteral("<real>%1</real>").arg(v, 0, 'g', 17);
}

// A span under key _0, as a dictionary with start and end reals.
QString span(double start, double end)
{
    return QStringLiteral("<key>_0</key><dict><key>start</key>%1<key>end</key>%2</dict>").arg(real(start), real(end));
}

// A rectangle under key _1, as two arrays: [x, y] and then [width, height].
QString rect(double x, double y, double w, double h)
{
    return QStringLiteral("<key>_1</key><array><array>%1%2</array><array>%3%4</array></array>")
        .arg(real(x), real(y), real(w), real(h));
}

QString cut(double start, double end)
{
    // A cut entry holds only a span.
    return QStringLiteral("<dict><key>cut</key><dict>%1</dict></dict>").arg(span(start, end));
}

QString mask(double start, double end, double x = 0, double y = 0, double w = 0.5, double h = 0.5)
{
    // A mask entry holds a span and a rectangle; by default it covers the top-left quarter.
    return QStringLiteral("<dict><key>mask</key><dict>%1%2</dict></dict>").arg(span(start, end), rect(x, y, w, h));
}

QString text(double start, double end, const QString &words, double opacity = 1, double x = 0.1, double w = 0.5)
{
    // Words are HTML-escaped so that characters such as < and & keep the XML well formed; y and
    // height stay at 0.1 and 0.2.
    return QStringLiteral(
               "<dict><key>text</key><dict>%1%2<key>_2</key>%3<key>_3</key><string>%4</string></dict></dict>")
        .arg(span(start, end), rect(x, 0.1, w, 0.2), real(opacity), words.toHtmlEscaped());
}

QString image(double start, double end, const QByteArray &png, double opacity = 1)
{
    // Picture data goes under _4 as base64, with the file name fixed at logo.png and the rectangle
    // fixed at the lower-right quarter.
    return QStringLiteral("<dict><key>image</key><dict>%1%2<key>_2</key>%3<key>_3</key><string>logo.png</string>"
                          "<key>_4</key><data>%4</data></dict></dict>")
        .arg(span(start, end), rect(0.5, 0.5, 0.25, 0.25), real(opacity), QString::fromLatin1(png.toBase64()));
}

QByteArray xmlProject(const QString &edits, const QString &version = QStringLiteral("<integer>1</integer>"))
{
    // The version element is passed as raw XML, so callers can also give a wrong number or a wrong
    // type. The source path is fixed at /tmp/source.mp4.
    return QStringLiteral("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<plist version=\"1.0\"><dict>"
                          "<key>version</key>%1<key>sourcePath</key><string>/tmp/source.mp4</string>"
                          "<key>edits</key><array>%2</array></dict></plist>")
        .arg(version, edits)
        .toUtf8();
}

QByteArray smallPng()
{
    // 40 x 20 half-transparent red, so the alpha channel is exercised when the picture is decoded.
    QImage picture(40, 20, QImage::Format_ARGB32);
    picture.fill(QColor(255, 0, 0, 128));
    return test::encoded(picture, "png");
}

QByteArray fixture(const char *name)
{
    QFile file(test::sourcePath(QStringLiteral("tests/edit/fixtures/") + QLatin1String(name)));
    // A missing fixture is reported here, and the empty bytes then fail the test that uses them.
    EXPECT_TRUE(file.open(QIODevice::ReadOnly)) << name;
    return file.readAll();
}

// The same XML in UTF-16 with a byte-order mark, declared as such.
QByteArray utf16(QByteArray xml, QStringConverter::Encoding encoding)
{
    // The declaration is changed to match the new encoding; a mismatch is tested separately as a
    // refusal.
    xml.replace("encoding=\"UTF-8\"", "encoding=\"UTF-16\"");
    // The byte-order mark lets the parser tell little-endian from big-endian UTF-16.
    return QStringEncoder(encoding, QStringConverter::Flag::WriteBom).encode(QString::fromUtf8(xml));
}

// Reals and whole numbers as XML files write them read as the numbers they
// are written as, in the C syntax.
void expectRealsInTheCSyntax()
{
    // Each written value becomes the end of a cut. The cases cover surrounding whitespace, a
    // leading plus sign, exponents with either case of E, and an integer where a real is expected.
    struct Case {
        const char *written;
        double value;
    };
    const Case cases[] = {
        {"<real>4.5</real>", 4.5},       {"<real>7.25</real>", 7.25}, {"<real> 0.125\n</real>", 0.125},
        {"<real>+2</real>", 2},          {"<real>1.5e1</real>", 15},  {"<real>-0.5</real>", -0.5},
        {"<real>2.5E-3</real>", 0.0025}, {"<integer>5</integer>", 5},
    };
    for (const Case &c : cases) {
        const QByteArray file =
            xmlProject(QStringLiteral("<dict><key>cut</key><dict><key>_0</key><dict><key>start</key><real>0</real>"
                                      "<key>end</key>%1</dict></dict></dict>")
                           .arg(QLatin1String(c.written)));
        // Starts as NaN, so a value that is never read cannot match any expected number.
        double read = qQNaN();
        const QString message =
            failure([&] { read = RecordingEditProject::decode(file).entries().value(0).range.end; });
        EXPECT_EQ(message, QString()) << c.written;
        EXPECT_EQ(read, c.value) << c.written;
    }
}

// A decimal-comma locale for the numbers of this thread while it lives, as a
// German, Brazilian Portuguese or Spanish desktop sets it for the whole
// program; none when no such locale is installed.
class DecimalCommaLocale
{
public:
    // Installs the first listed locale the system has, for this thread only. When none exists,
    // m_locale stays null and the thread's locale is left as it was.
    DecimalCommaLocale()
    {
        for (const char *name : {"de_DE.UTF-8", "pt_BR.UTF-8", "es_ES.UTF-8"}) {
            // Only LC_NUMERIC is replaced, so only number formatting changes, including the
            // decimal point the C library uses.
            m_locale = newlocale(LC_NUMERIC_MASK, name, locale_t(nullptr));
            if (m_locale) {
                m_name = name;
                m_previous = uselocale(m_locale);
                return;
            }
        }
    }
    // Restores and frees only when a locale was installed; otherwise there is nothing to undo.
    ~DecimalCommaLocale()
    {
        if (m_locale) {
            uselocale(m_previous);
            freelocale(m_locale);
        }
    }
    // Not copyable, so the locale is freed exactly once and the previous one restored exactly
    // once.
    DecimalCommaLocale(const DecimalCommaLocale &) = delete;
    DecimalCommaLocale &operator=(const DecimalCommaLocale &) = delete;

    // Null when no decimal-comma locale was found; the test skips in that case.
    const char *name() const { return m_name; }
    // What the C library now takes for the decimal point.
    static QByteArray decimalPoint() { return nl_langinfo(RADIXCHAR); }

private:
    locale_t m_locale = locale_t(nullptr);
    locale_t m_previous = locale_t(nullptr);
    const char *m_name = nullptr;
};

class ProjectTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        test::useDejaVuSans();
        ASSERT_TRUE(dir.isValid());
        source = dir.filePath(QStringLiteral("Recording.mp4"));
        QFile file(source);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        // Never decoded as video; these tests need only a readable regular file at the source
        // path.
        file.write("not really a movie");
    }

    QTemporaryDir dir;
    QString source;
};

} // namespace

TEST_F(ProjectTest, EveryEditKindSurvivesARoundTrip)
{
    QImage picture(300, 200, QImage::Format_ARGB32);
    picture.fill(QColor(10, 200, 30, 200));
    picture.setPixel(0, 0, qRgba(255, 255, 255, 255));
    // A badge drawn from the words, so its bitmap has the size the artwork code gives it.
    const RecordingBitmap badge = RecordingOverlayArtwork::text(QStringLiteral("Hello"));
    ASSERT_TRUE(badge);
    // Every edit kind appears, with two cuts placed apart and overlays that overlap the cuts.
    const QList<RecordingEdit> edits{
        RecordingEdit::cut({2, 4.5}),
        RecordingEdit::mask({{0, 1}, {0.5, 0, 0.5, 1}}),
        RecordingEdit::overlay(
            {{5, 7.25}, {badge, {0.1, 0.1, 0.3, 0.2}, 0.8}, RecordingOverlay::Content::text("Hello")}),
        RecordingEdit::overlay({{6, 9},
                                {std::make_shared<const QImage>(picture), {0.6, 0.6, 0.4, 0.4}, 0.5},
                                RecordingOverlay::Content::image("logo.png")}),
        RecordingEdit::cut({8, 9}),
    };

    const QString path = dir.filePath(QStringLiteral("Work.veltrim-project"));
    RecordingEditProject(source, edits).write(path);
    QFile written(path);
    ASSERT_TRUE(written.open(QIODevice::ReadOnly));
    // The writer produces a binary property list, which begins with the bplist00 signature.
    EXPECT_TRUE(written.readAll().startsWith("bplist00"));

    const RecordingEditProject project = RecordingEditProject::open(path);
    EXPECT_EQ(project.version(), 1);
    EXPECT_EQ(project.sourceURL(), source);
    // Projects written here carry no bookmark, only the path.
    EXPECT_FALSE(project.sourceBookmark());
    // A duration of 10 seconds covers every span, the latest of which ends at 9.
    const QList<RecordingEdit> restored = project.restoreEdits(10);
    ASSERT_EQ(restored.size(), edits.size());
    for (int i = 0; i < edits.size(); ++i) {
        if (!edits[i].isOverlay()) {
            EXPECT_EQ(restored[i], edits[i]) << i;
            continue;
        }
        const RecordingOverlay &before = edits[i].overlayValue();
        const RecordingOverlay &after = restored[i].overlayValue();
        // Restored overlays hold new bitmaps, so they compare unequal and are checked field by
        // field instead.
        EXPECT_NE(restored[i], edits[i]) << i << ": a new bitmap";
        EXPECT_EQ(after.range, before.range) << i;
        EXPECT_EQ(after.graphic.rect, before.graphic.rect) << i;
        EXPECT_EQ(after.graphic.opacity, before.graphic.opacity) << i;
        EXPECT_EQ(after.content, before.content) << i;
        ASSERT_TRUE(after.graphic.image);
        EXPECT_EQ(after.graphic.image->size(), before.graphic.image->size()) << i;
        // Both sides are converted to one format, so a different stored format alone does not fail
        // the comparison.
        EXPECT_EQ(after.graphic.image->convertToFormat(QImage::Format_ARGB32),
                  before.graphic.image->convertToFormat(QImage::Format_ARGB32))
            << i;
    }
}

// A picture whose file records pixels twice as wide as tall is made square
// when it is added; saved and opened again it keeps that shape instead of
// being squeezed once more.
TEST_F(ProjectTest, APictureOfNonSquarePixelsKeepsItsShapeThroughAProject)
{
    // Fewer dots per meter across than down marks each pixel as twice as wide as tall. Adding the
    // picture keeps the width and halves the height, 200 x 100 becoming 200 x 50.
    QImage photo(200, 100, QImage::Format_RGB32);
    photo.fill(Qt::red);
    photo.setDotsPerMeterX(1000);
    photo.setDotsPerMeterY(2000);
    const std::optional<RecordingImageSource> file = RecordingImageSource::fromData(test::encoded(photo, "jpg"));
    ASSERT_TRUE(file);
    // 8192 is far above the picture's size, so only the pixel-shape correction changes it.
    const RecordingBitmap added = RecordingOverlayArtwork::thumbnail(*file, 8192);
    ASSERT_TRUE(added);
    ASSERT_EQ(added->size(), QSize(200, 50));
    const QString path = dir.filePath(QStringLiteral("Photo.veltrim-project"));
    RecordingEditProject(source, {RecordingEdit::overlay({{1, 2},
                                                          {added, {0.1, 0.1, 0.5, 0.5}, 1},
                                                          RecordingOverlay::Content::image(QStringLiteral("p.jpg"))})})
        .write(path);
    const QList<RecordingEdit> restored = RecordingEditProject::open(path).restoreEdits(10);
    ASSERT_EQ(restored.size(), 1);
    // Reopening keeps 200 x 50 rather than halving the height again to 200 x 25.
    EXPECT_EQ(restored[0].overlayValue().graphic.image->size(), QSize(200, 50));
}

TEST_F(ProjectTest, WriterStoresRealsAndNoBookmark)
{
    // encoded() gives the bytes that write() would store, without touching the disk.
    const QByteArray bytes = RecordingEditProject(source, {RecordingEdit::cut({2, 4})}).encoded();
    plist_t root = nullptr;
    // Parsed with libplist on its own, so the stored node types can be checked independently of
    // the project reader.
    plist_from_bin(bytes.constData(), uint32_t(bytes.size()), &root);
    ASSERT_TRUE(root);
    EXPECT_FALSE(plist_dict_get_item(root, "sourceBookmark"));
    plist_t entry = plist_array_get_item(plist_dict_get_item(root, "edits"), 0);
    plist_t start = plist_dict_get_item(plist_dict_get_item(plist_dict_get_item(entry, "cut"), "_0"), "start");
    ASSERT_TRUE(start);
    // Even the whole number 2 is stored as a real, not as an integer.
    EXPECT_EQ(plist_get_node_type(start), PLIST_REAL);
    // libplist allocates the tree, so it must be freed by hand.
    plist_free(root);
}

TEST_F(ProjectTest, RealsAreReadInTheCSyntax)
{
    expectRealsInTheCSyntax();
}

TEST_F(ProjectTest, RealsDoNotDependOnADecimalCommaLocale)
{
    const DecimalCommaLocale comma;
    // Skipped rather than failed, since the result depends on which locales the machine has
    // installed.
    if (!comma.name())
        GTEST_SKIP() << "No decimal-comma locale (de_DE.UTF-8, pt_BR.UTF-8, es_ES.UTF-8) is installed; "
                        "scripts/test.sh generates de_DE.UTF-8 with localedef from the locales package.";
    // Makes sure the locale really took effect, so passing the cases below proves independence
    // from it.
    ASSERT_EQ(DecimalCommaLocale::decimalPoint(), ",") << comma.name();
    expectRealsInTheCSyntax();

    // A whole file of another writer reads as it does anywhere.
    const QList<RecordingEdit> edits =
        RecordingEditProject::decode(fixture("other-writer.xml.veltrim-project")).restoreEdits(10);
    ASSERT_EQ(edits.size(), 3);
    EXPECT_EQ(edits[0], RecordingEdit::cut({2, 4.5}));
    EXPECT_EQ(edits[1], RecordingEdit::mask({{0, 1}, {0.5, 0, 0.5, 1}}));
    EXPECT_EQ(edits[2].overlayValue().graphic.rect, (RecordingRect{0.1, 0.1, 0.3, 0.2}));
    EXPECT_EQ(edits[2].overlayValue().graphic.opacity, 0.8);

    // The thread's own locale is back after reading, and after a file the
    // parser gives up on.
    EXPECT_EQ(DecimalCommaLocale::decimalPoint(), ",");
    // A truncated plist that the parser gives up on; the thread's locale must still be restored
    // afterwards.
    EXPECT_EQ(failure([&] { RecordingEditProject::decode("<plist><real>4.5</real>"); }), unreadableText);
    EXPECT_EQ(DecimalCommaLocale::decimalPoint(), ",");
}

TEST_F(ProjectTest, TextEncodings)
{
    // Words that are not ASCII, with a character outside the BMP (a
    // surrogate pair in UTF-16).
    const QString words = QStringLiteral("Gr\u00FC\u00DFe \u00E0 tous \U0001F600");
    const QByteArray xml = xmlProject(text(1, 2, words));
    // Swaps the UTF-8 bytes of the words for other bytes, leaving the rest of the XML unchanged.
    const auto withWords = [&](const QByteArray &inside) {
        QByteArray file = xml;
        file.replace(words.toUtf8(), inside);
        return file;
    };
    // A binary project written by our writer with one text overlay holding the given words.
    const auto binary = [&](const QString &written) {
        const RecordingBitmap badge = RecordingOverlayArtwork::text(written);
        return RecordingEditProject(
                   source, {RecordingEdit::overlay(
                               {{1, 2}, {badge, {0.1, 0.1, 0.3, 0.2}, 1}, RecordingOverlay::Content::text(written)})})
            .encoded();
    };
    // Binary files store ASCII words as ASCII, others as UTF-16 (big endian).
    QByteArray binaryAbove127 = binary(QStringLiteral("Hello"));
    // In a binary property list 0x55 starts an ASCII string of length 5, so this finds the stored
    // Hello.
    ASSERT_TRUE(binaryAbove127.contains("\x55Hello"));
    // Puts a byte above 127 into a string marked as ASCII, without changing its length.
    binaryAbove127.replace("\x55Hello", "\x55H\xE9llo");
    // The smiley's surrogate pair in UTF-16 (big endian), and its high half
    // followed by an "X".
    const QByteArray pair = QByteArray::fromHex("d83dde00");
    const QByteArray unpaired = QByteArray::fromHex("d83d0058");
    QByteArray binaryUnpaired = binary(words);
    ASSERT_TRUE(binaryUnpaired.contains(pair));
    binaryUnpaired.replace(pair, unpaired);
    // Without a declaration: nothing but the surrogate is wrong.
    QByteArray utf16Unpaired = utf16(xml.sliced(xml.indexOf("<plist")), QStringConverter::Utf16BE);
    ASSERT_TRUE(utf16Unpaired.contains(pair));
    utf16Unpaired.replace(pair, unpaired);

    struct Case {
        const char *name;
        QByteArray file;
        bool opens;
    };
    const Case cases[] = {
        {"XML in UTF-8", xml, true},
        {"XML in UTF-8 with a byte-order mark", "\xEF\xBB\xBF" + xml, true},
        {"XML in UTF-16, little endian", utf16(xml, QStringConverter::Utf16LE), true},
        {"XML in UTF-16, big endian", utf16(xml, QStringConverter::Utf16BE), true},
        {"binary, words in UTF-16", binary(words), true},
        {"XML bytes that are no UTF-8",
         withWords("Gr\xFC\xDF"
                   "e"),
         false},
        {"XML with a surrogate coded in UTF-8",
         withWords("Gr\xED\xA0\x80"
                   "e"),
         false},
        {"XML with an overlong sequence",
         withWords("Gr\xC0\xAF"
                   "e"),
         false},
        {"XML with a surrogate as a character reference", withWords("Gr&#xD800;e"), false},
        {"XML declared in another encoding", QByteArray(xml).replace("encoding=\"UTF-8\"", "encoding=\"ISO-8859-1\""),
         false},
        {"XML in UTF-16 with an unpaired surrogate", utf16Unpaired, false},
        {"binary ASCII string with a byte above 127", binaryAbove127, false},
        {"binary UTF-16 string with an unpaired surrogate", binaryUnpaired, false},
    };
    // Every case must either open with the words intact or be refused with the unreadable message;
    // nothing in between.
    for (const Case &c : cases) {
        QList<RecordingEdit> restored;
        const QString message = failure([&] { restored = RecordingEditProject::decode(c.file).restoreEdits(10); });
        EXPECT_EQ(message, c.opens ? QString() : unreadableText) << c.name;
        // When an opening case restores no edit or several, the size check is skipped here and the
        // words go unchecked.
        if (c.opens && restored.size() == 1)
            EXPECT_EQ(restored[0].overlayValue().content.value, words) << c.name;
    }
}

TEST_F(ProjectTest, StringsHoldingNulAreNeverCutShort)
{
    // Binary files of our writer with a "~" turned into U+0000 afterwards:
    // ASCII strings hold it as a byte, UTF-16 ones as a unit.
    const auto withNul = [&](const QString &path, const QString &words) {
        QList<RecordingEdit> edits;
        if (!words.isEmpty())
            edits.append(RecordingEdit::overlay({{1, 2},
                                                 {RecordingOverlayArtwork::text(words), {0.1, 0.1, 0.3, 0.2}, 1},
                                                 RecordingOverlay::Content::text(words)}));
        QByteArray file = RecordingEditProject(path, edits).encoded();
        // The string holding the "~" decides the width, since ASCII and UTF-16 strings store it
        // differently.
        const QString &marked = path.contains(u'~') ? path : words;
        const bool ascii = std::all_of(marked.begin(), marked.end(), [](QChar c) { return c.unicode() < 0x80; });
        const QByteArray tilde = ascii ? QByteArray("~") : QByteArray::fromHex("007e");
        const QByteArray nul = ascii ? QByteArray(1, '\0') : QByteArray(2, '\0');
        // Exactly one match, so the replacement cannot hit some other byte of the file.
        EXPECT_EQ(file.count(tilde), 1) << qPrintable(path + words);
        return file.replace(tilde, nul);
    };
    // A recording whose name is not ASCII, for a path stored as UTF-16.
    const QString accented = dir.filePath(QStringLiteral("Aufnahme \u2013 Gr\u00FC\u00DFe.mp4"));
    // A real file, so a failure of sourceURL can only come from the U+0000 and what follows it.
    ASSERT_TRUE(QFile::copy(source, accented));
    const QString elsewhere = QStringLiteral("/tmp/source.mp4");

    // A path with U+0000 after a real recording's path reads, but names no
    // file, and is not written again cut short.
    for (const QString &path : {source, accented}) {
        // The stored path becomes the recording's path followed by U+0000 and ".txt". It decodes,
        // but must be judged whole and not cut at U+0000.
        const RecordingEditProject project = RecordingEditProject::decode(withNul(path + QStringLiteral("~.txt"), {}));
        EXPECT_EQ(failure([&] { project.sourceURL(); }), sourceMissingText) << qPrintable(path);
        // Writing it again would store a path cut at U+0000, so the writer refuses.
        EXPECT_EQ(failure([&] { project.encoded(); }), QStringLiteral("Could not save the project."))
            << qPrintable(path);
    }

    // Words holding U+0000 anywhere cannot come back as stored: the file
    // does not open.
    struct Case {
        const char *name;
        QByteArray file;
    };
    // Words holding U+0000 are refused at decode, wherever the U+0000 sits and whichever writer
    // and encoding stored it.
    const Case cases[] = {
        {"ASCII words", withNul(elsewhere, QStringLiteral("Before~after"))},
        {"ASCII words ending in U+0000", withNul(elsewhere, QStringLiteral("last~"))},
        {"UTF-16 words", withNul(elsewhere, QStringLiteral("Gr\u00FC\u00DFe~danach"))},
        {"words of another writer, ASCII and UTF-16", fixture("nul-words.binary.veltrim-project")},
        {"XML character reference", xmlProject(text(1, 2, QStringLiteral("Before"))).replace("Before", "Be&#0;fore")},
        {"XML byte", xmlProject(text(1, 2, QStringLiteral("Before"))).replace("Before", QByteArray("Be\0fore", 7))},
        {"XML path", xmlProject({}).replace("source.mp4", "source.mp4&#0;.txt")},
    };
    for (const Case &c : cases)
        EXPECT_EQ(failure([&] { RecordingEditProject::decode(c.file); }), unreadableText) << c.name;

    // The writer refuses what it could only write cut short.
    const QString nul(QChar(0));
    const QString words = QStringLiteral("Before") + nul + QStringLiteral("after");
    const QList<RecordingEdit> edits{
        RecordingEdit::overlay({{1, 2},
                                {RecordingOverlayArtwork::text(words), {0.1, 0.1, 0.3, 0.2}, 1},
                                RecordingOverlay::Content::text(words)})};
    EXPECT_EQ(failure([&] { RecordingEditProject(source, edits).encoded(); }),
              QStringLiteral("Could not save the project."));
    EXPECT_EQ(failure([&] { RecordingEditProject(source + nul + QStringLiteral(".txt"), {}).encoded(); }),
              QStringLiteral("Could not save the project."));
}

TEST_F(ProjectTest, OverlayBitmapsStayWithinThePixelBudget)
{
    // Each picture overlay takes its 512 x 512 bitmap (1 MiB at 4 bytes a
    // pixel) for good and as much again while it is decoded; each badge
    // takes its own size.
    QImage picture(512, 512, QImage::Format_ARGB32);
    picture.fill(Qt::darkGreen);
    const QByteArray png = test::encoded(picture, "png");
    const QString words = QStringLiteral("Many long words on this badge, ").repeated(3);
    const RecordingBitmap badge = RecordingOverlayArtwork::text(words);
    ASSERT_TRUE(badge);
    // Four bytes per pixel, the same rate the budget counts in.
    const qint64 badgeBytes = 4 * qint64(badge->width()) * badge->height();
    QString pictures;
    QString texts;
    // Twenty copies of the same picture and the same words, so each overlay costs the same.
    for (int i = 0; i < 20; ++i) {
        pictures += image(1, 2, png);
        texts += text(1, 2, words);
    }
    const qint64 mebibyte = 1024 * 1024;
    struct Case {
        const char *name;
        QByteArray file;
        qint64 budget;
        bool opens;
    };
    // Peak memory for twenty pictures is the 20 MiB they keep plus 1 MiB for the one being
    // decoded, so 21 MiB is just enough. Badges cost only their own size, so twenty fit exactly in
    // 20 times one badge.
    const Case cases[] = {
        {"20 pictures in just enough", xmlProject(pictures), 21 * mebibyte, true},
        {"20 pictures in a byte less", xmlProject(pictures), 21 * mebibyte - 1, false},
        {"20 badges in just enough", xmlProject(texts), 20 * badgeBytes, true},
        {"20 badges in a byte less", xmlProject(texts), 20 * badgeBytes - 1, false},
    };
    for (const Case &c : cases) {
        // The budget is the second argument to restoreEdits; the limit is applied while the edits
        // are restored.
        const QString message = failure([&] { RecordingEditProject::decode(c.file).restoreEdits(10, c.budget); });
        EXPECT_EQ(message, c.opens ? QString() : unreadableText) << c.name;
    }

    // A file of 17 KB whose 10,000 overlays share one 4096 x 4096 picture
    // would take 640 GiB of bitmaps; it fails within the default budget.
    EXPECT_EQ(failure([&] {
                  // Decode succeeds here; the refusal comes from restoreEdits under its default
                  // budget.
                  RecordingEditProject::decode(fixture("shared-picture.binary.veltrim-project")).restoreEdits(10);
              }),
              unreadableText);
}

TEST_F(ProjectTest, Validation)
{
    // The source duration every case is restored against.
    const double d = 10;
    struct Case {
        const char *name;
        QByteArray file;
        QString expected; // empty: opens
    };
    const QString ok;
    // Rectangle edges may pass 0..1 by a tiny tolerance: 1.0000005 opens, while 1.00001 and
    // -0.00001 do not. Span ends may pass the duration by 0.0005 s but not 0.002 s. When a file
    // has both a structural error and a span past the source, the structural error decides the
    // message.
    const Case cases[] = {
        {"empty edit list", xmlProject({}), ok},
        {"masks and overlays only", xmlProject(mask(0, 10) + text(1, 2, QStringLiteral("Hi"))), ok},
        {"right edge at 1.0000005", xmlProject(mask(0, 1, 0.5000005, 0, 0.5, 0.5)), ok},
        {"right edge at 1.00001", xmlProject(mask(0, 1, 0.50001, 0, 0.5, 0.5)), unreadableText},
        {"left edge at -0.00001", xmlProject(mask(0, 1, -0.00001, 0, 0.5, 0.5)), unreadableText},
        {"negative width judged by its positive sides", xmlProject(mask(0, 1, 1, 0, -0.5, 0.5)), ok},
        {"zero height", xmlProject(mask(0, 1, 0, 0, 0.5, 0)), unreadableText},
        {"NaN rectangle", xmlProject(mask(0, 1, qQNaN(), 0, 0.5, 0.5)), unreadableText},
        {"span end at D + 0.0005", xmlProject(cut(9, d + 0.0005)), ok},
        // A sound file whose spans reach past the recording: the recording
        // was replaced by a shorter one.
        {"span end at D + 0.002", xmlProject(cut(9, d + 0.002)), sourceChangedText},
        {"overlay ending after the source", xmlProject(cut(1, 2) + text(9, 30, QStringLiteral("Hi"))),
         sourceChangedText},
        {"span after the source and a broken rectangle",
         xmlProject(mask(11, 12, 0, 0, 0.5, 0.5) + mask(1, 2, 0.50001, 0, 0.5, 0.5)), unreadableText},
        {"span after the source and the start not before the end", xmlProject(cut(11, 12) + cut(5, 4)), unreadableText},
        {"infinite end", xmlProject(cut(1, qInf())), unreadableText},
        {"negative start", xmlProject(cut(-0.1, 1)), unreadableText},
        {"start not before end", xmlProject(cut(3, 3)), unreadableText},
        {"opacity above 1", xmlProject(text(1, 2, QStringLiteral("Hi"), 1.01)), unreadableText},
        {"empty words", xmlProject(text(1, 2, QString())), unreadableText},
        {"words of spaces only", xmlProject(text(1, 2, QStringLiteral("   "))), ok},
        {"words too tall for a badge", xmlProject(text(1, 2, QString(60, u'\n').replace(u'\n', QStringLiteral("x\n")))),
         unreadableText},
        {"words over 10000 characters", xmlProject(text(1, 2, QString(10001, u'a'))), unreadableText},
        {"picture", xmlProject(image(1, 2, smallPng())), ok},
        {"picture bytes that are no picture", xmlProject(image(1, 2, "no picture")), unreadableText},
        {"version 0", xmlProject({}, QStringLiteral("<integer>0</integer>")), newerText},
        {"version 2", xmlProject(cut(1, 2), QStringLiteral("<integer>2</integer>")), newerText},
        {"version 2, edits unreadable", xmlProject(QStringLiteral("<string/>"), QStringLiteral("<integer>2</integer>")),
         newerText},
        {"version as a string", xmlProject({}, QStringLiteral("<string>1</string>")), unreadableText},
        {"entry with cut and mask",
         xmlProject(QStringLiteral("<dict><key>cut</key><dict>%1</dict><key>mask</key><dict>%1%2</dict></dict>")
                        .arg(span(1, 2), rect(0, 0, 1, 1))),
         unreadableText},
        {"entry with no case", xmlProject(QStringLiteral("<dict><key>other</key><dict/></dict>")), unreadableText},
        {"field missing", xmlProject(QStringLiteral("<dict><key>mask</key><dict>%1</dict></dict>").arg(span(1, 2))),
         unreadableText},
        {"cuts leave 0.02 s", xmlProject(cut(0, 9.98)), unreadableText},
        {"two cuts leave under 0.05 s between them", xmlProject(cut(0, 5) + cut(5.05, 10)), unreadableText},
        {"cuts leave a little more", xmlProject(cut(0, 9.9)), ok},
    };
    for (const Case &c : cases) {
        // Each case is decoded and then restored, so problems from either step show up.
        const QString message = failure([&] { RecordingEditProject::decode(c.file).restoreEdits(d); });
        EXPECT_EQ(message, c.expected) << c.name;
    }

    // A source of 0.05 s or less never opens.
    EXPECT_EQ(failure([&] { RecordingEditProject::decode(xmlProject({})).restoreEdits(0.05); }), unreadableText);
    // An infinite duration is refused just like one that is too short.
    EXPECT_EQ(failure([&] { RecordingEditProject::decode(xmlProject({})).restoreEdits(qInf()); }), unreadableText);
}

TEST_F(ProjectTest, TooManyEntriesAreRefused)
{
    QString edits;
    // Exactly at the cap: entries() must hold every one of them.
    for (int i = 0; i < RecordingEditProject::maximumEntries; ++i)
        edits += mask(0, 1);
    EXPECT_EQ(RecordingEditProject::decode(xmlProject(edits)).entries().size(), RecordingEditProject::maximumEntries);
    // One entry more is refused at decode already, before restoreEdits is called.
    EXPECT_EQ(failure([&] { RecordingEditProject::decode(xmlProject(edits + mask(0, 1))); }), unreadableText);
}

// The writer never saves what the reader would refuse: each cap the reader
// applies, written at the cap and one past it. What is saved opens again
// with every edit; what is not is refused before anything is written.
TEST_F(ProjectTest, WhatTheWriterSavesTheReaderTakesBack)
{
    const double d = 10;
    const QString cannotSave = QStringLiteral("Could not save the project.");
    // Cuts that all cover [1,2], so only their number matters.
    const auto cuts = [](int count) {
        QList<RecordingEdit> edits;
        for (int i = 0; i < count; ++i)
            edits.append(RecordingEdit::cut({1, 2}));
        return edits;
    };
    // "Hi" and zero-width spaces: as long as wanted, one line high.
    const auto words = [](int length) { return QStringLiteral("Hi") + QString(length - 2, QChar(0x200B)); };
    // Its bitmap is drawn from the words, as the editor would draw it.
    const auto textOverlay = [](const QString &text) {
        return RecordingEdit::overlay({{1, 2},
                                       {RecordingOverlayArtwork::text(text), {0.1, 0.1, 0.5, 0.2}, 1},
                                       RecordingOverlay::Content::text(text)});
    };
    QImage square(64, 64, QImage::Format_ARGB32);
    square.fill(Qt::darkBlue);
    const RecordingEdit picture = RecordingEdit::overlay({{1, 2},
                                                          {std::make_shared<const QImage>(square), {0, 0, 0.5, 0.5}, 1},
                                                          RecordingOverlay::Content::image(QStringLiteral("a.png"))});
    // A picture takes its pixels for good and as many again while it is
    // decoded: two of them need three pictures' worth of room.
    const qint64 twoPictures = 3 * 4 * 64 * 64;
    // The size of one badge sets the budget for the badge cases.
    const RecordingEdit badge = textOverlay(QStringLiteral("Hello"));
    const qint64 badgeBytes =
        4 * qint64(badge.overlayValue().graphic.image->width()) * badge.overlayValue().graphic.image->height();
    // The largest budget the project allows, so only the other limits can refuse these cases.
    const qint64 plenty = RecordingEditProject::maximumPixelBytes;
    struct Case {
        const char *name;
        QList<RecordingEdit> edits;
        qint64 budget;
        bool saved;
    };
    const std::vector<Case> cases{
        {"10,000 edits", cuts(RecordingEditProject::maximumEntries), plenty, true},
        {"10,001 edits", cuts(RecordingEditProject::maximumEntries + 1), plenty, false},
        {"words of 10,000 characters", {textOverlay(words(10000))}, plenty, true},
        {"words of 10,001 characters", {textOverlay(words(10001))}, plenty, false},
        {"words of 10,052 characters", {textOverlay(words(10052))}, plenty, false},
        {"pictures in just enough room", {picture, picture}, twoPictures, true},
        {"pictures in a byte less", {picture, picture}, twoPictures - 1, false},
        {"a badge in just enough room", {badge}, badgeBytes, true},
        {"a badge in a byte less", {badge}, badgeBytes - 1, false},
        {"cuts that keep 0.06 s", {RecordingEdit::cut({0, 9.94})}, plenty, true},
        {"cuts that keep 0.04 s", {RecordingEdit::cut({0, 9.96})}, plenty, false},
        {"a span to 0.0005 s past the end", {RecordingEdit::mask({{1, d + 0.0005}, {0, 0, 1, 1}})}, plenty, true},
        {"a span to 0.002 s past the end", {RecordingEdit::mask({{1, d + 0.002}, {0, 0, 1, 1}})}, plenty, false},
    };
    // The editor asks the same before it adds an overlay.
    EXPECT_TRUE(RecordingEditProject::fitsPixelBudget({picture, picture}, twoPictures));
    EXPECT_FALSE(RecordingEditProject::fitsPixelBudget({picture, picture}, twoPictures - 1));
    int n = 0;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // A new file per case, so a file left by an earlier case cannot pass for a saved one.
        const QString path = dir.filePath(QStringLiteral("limit-%1.veltrim-project").arg(++n));
        const QString written = failure([&] {
            const RecordingEditProject project(source, c.edits);
            // Run before write, so a project the reader would refuse never reaches the disk.
            project.checkRestorable(d, c.budget);
            project.write(path);
        });
        if (!c.saved) {
            EXPECT_EQ(written, cannotSave);
            // A refused case must not leave even a partial file.
            EXPECT_FALSE(QFileInfo::exists(path));
            continue;
        }
        ASSERT_EQ(written, QString());
        QList<RecordingEdit> restored;
        // Reopened from disk under the same duration and budget the writer checked against.
        EXPECT_EQ(failure([&] { restored = RecordingEditProject::open(path).restoreEdits(d, c.budget); }), QString());
        ASSERT_EQ(restored.size(), c.edits.size());
        for (qsizetype i = 0; i < restored.size(); ++i) {
            // Only ranges and overlay contents are compared, since restored bitmaps are new
            // objects.
            EXPECT_EQ(restored[i].range(), c.edits[i].range());
            if (c.edits[i].isOverlay())
                EXPECT_EQ(restored[i].overlayValue().content, c.edits[i].overlayValue().content);
        }
    }
}

TEST_F(ProjectTest, FilesOfOtherWriters)
{
    // The same project stored by another writer in XML and in binary form; both must read alike.
    for (const char *name : {"other-writer.xml.veltrim-project", "other-writer.binary.veltrim-project"}) {
        const RecordingEditProject project =
            RecordingEditProject::open(test::sourcePath(QStringLiteral("tests/edit/fixtures/") + QLatin1String(name)));
        // The stored path is read as written. sourceURL is not called, as it would also require
        // that file to exist.
        EXPECT_EQ(project.sourcePath(), QStringLiteral("/home/someone/Movies/Demo.mp4")) << name;
        // Unlike our writer's files, these carry a bookmark.
        EXPECT_TRUE(project.sourceBookmark()) << name;
        const QList<RecordingEdit> edits = project.restoreEdits(10);
        ASSERT_EQ(edits.size(), 3) << name;
        EXPECT_EQ(edits[0], RecordingEdit::cut({2, 4.5})) << name;
        EXPECT_EQ(edits[1], RecordingEdit::mask({{0, 1}, {0.5, 0, 0.5, 1}})) << name;
        ASSERT_TRUE(edits[2].isOverlay()) << name;
        EXPECT_EQ(edits[2].overlayValue().range, (RecordingEditRange{5, 7.25})) << name;
        EXPECT_EQ(edits[2].overlayValue().content.value, QStringLiteral("Hello from another writer")) << name;
    }
}

TEST_F(ProjectTest, DamagedAndHostileFilesFailCleanly)
{
    const QByteArray good =
        RecordingEditProject(source, {RecordingEdit::cut({2, 4}), RecordingEdit::mask({{0, 1}, {0, 0, 1, 1}})})
            .encoded();
    // Every truncation of a valid binary file is refused, from no bytes at all up to one byte
    // short.
    for (qsizetype length = 0; length < good.size(); ++length)
        EXPECT_EQ(failure([&] { RecordingEditProject::decode(good.left(length)); }), unreadableText) << length;

    // A fixed seed, so the same noise is produced on every run and a failing case can be repeated.
    QRandomGenerator random(5);
    for (int i = 0; i < 200; ++i) {
        QByteArray noise(int(random.bounded(1, 400)), Qt::Uninitialized);
        for (char &c : noise)
            c = char(random.bounded(256));
        // Odd rounds start with the binary signature, so the noise gets past the signature check
        // into the binary parser.
        if (i % 2)
            noise.replace(0, 8, "bplist00");
        EXPECT_EQ(failure([&] { RecordingEditProject::decode(noise); }), unreadableText) << i;
    }

    // A binary list whose objects refer to the next one twice, 40 levels
    // deep, would expand to 2^40 values; one nested 100000 levels deep would
    // exhaust the stack.
    const auto bplist = [](int count, bool twice) {
        QByteArray objects;
        QList<quint32> offsets;
        for (int i = 0; i < count; ++i) {
            // Offsets count from the start of the file, which includes the 8 bytes of the bplist00
            // signature.
            offsets.append(quint32(8 + objects.size()));
            const quint32 next = quint32(i + 1);
            const char ref[4] = {char(next >> 24), char(next >> 16), char(next >> 8), char(next)};
            objects.append(char(twice ? 0xA2 : 0xA1));
            objects.append(ref, 4);
            if (twice)
                objects.append(ref, 4);
        }
        offsets.append(quint32(8 + objects.size()));
        objects.append("\x10\x00", 2);
        QByteArray file = "bplist00" + objects;
        // The offset table starts right after the objects, so its position is the file's size at
        // this point.
        const quint64 table = quint64(file.size());
        for (quint32 o : offsets)
            for (int shift = 24; shift >= 0; shift -= 8)
                file.append(char((o >> shift) & 0xFF));
        // The 32-byte trailer: byte 6 is the offset size, byte 7 the reference size, bytes 8-15
        // the object count and bytes 24-31 the table offset, all big endian. The top object stays
        // 0.
        QByteArray trailer(32, '\0');
        trailer[6] = 4;
        trailer[7] = 4;
        for (int b = 0; b < 8; ++b) {
            trailer[8 + b] = char((quint64(offsets.size()) >> (56 - 8 * b)) & 0xFF);
            trailer[24 + b] = char((table >> (56 - 8 * b)) & 0xFF);
        }
        return file + trailer;
    };
    // The same depth in XML.
    const int levels = 1'000'000;
    const QByteArray deepXml = "<?xml version=\"1.0\"?><plist version=\"1.0\">" +
                               QByteArray("<array>").repeated(levels) + QByteArray("</array>").repeated(levels) +
                               "</plist>";
    const auto started = std::chrono::steady_clock::now();
    // Refused without expanding the 2^40 values the shared references would produce.
    EXPECT_EQ(failure([&] { RecordingEditProject::decode(bplist(40, true)); }), unreadableText);
    // Refused without using up the stack on 100000 nested arrays.
    EXPECT_EQ(failure([&] { RecordingEditProject::decode(bplist(100000, false)); }), unreadableText);
    // A million nested arrays in XML, which must fail in the same way as the binary cases.
    EXPECT_EQ(failure([&] { RecordingEditProject::decode(deepXml); }), unreadableText);
    // All three refusals together must finish within five seconds, which rules out working through
    // the expansion before giving up.
    EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(5));
}

TEST_F(ProjectTest, OnlyRegularFilesOfSaneSizeAreRead)
{
    const QString fifo = dir.filePath(QStringLiteral("pipe.veltrim-project"));
    ASSERT_EQ(::mkfifo(QFile::encodeName(fifo).constData(), 0600), 0);
    const QString huge = dir.filePath(QStringLiteral("huge.veltrim-project"));
    {
        QFile file(huge);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        // One byte past the largest file the reader accepts; a sparse file needs no real disk
        // space.
        ASSERT_TRUE(file.resize(RecordingEditProject::maximumFileBytes + 1)); // sparse
    }
    // A pipe, an oversized file, a folder and a missing path all fail with the same message.
    for (const QString &path : {fifo, huge, dir.path(), dir.filePath(QStringLiteral("missing.veltrim-project"))})
        EXPECT_EQ(failure([&] { RecordingEditProject::open(path); }), unreadableText) << path.toStdString();
}

// sourceURL returns the path only for an absolute path to a readable regular file. A symlink to
// such a file is accepted and returned as given.
TEST_F(ProjectTest, SourceIsOnlyAnAbsolutePathToAReadableRegularFile)
{
    const QString fifo = dir.filePath(QStringLiteral("pipe.mp4"));
    ASSERT_EQ(::mkfifo(QFile::encodeName(fifo).constData(), 0600), 0);
    const QString link = dir.filePath(QStringLiteral("link.mp4"));
    ASSERT_TRUE(QFile::link(source, link));
    const QString unreadable = dir.filePath(QStringLiteral("locked.mp4"));
    // A copy of the source with read permission taken away.
    QFile::copy(source, unreadable);
    QFile::setPermissions(unreadable, QFileDevice::WriteOwner);
    // Root ignores permission bits, so for root the locked file opens.
    const bool root = ::geteuid() == 0;

    struct Case {
        QString path;
        bool opens;
    };
    // /dev/zero is not a regular file. The path with U+0000 must be judged whole, not as the
    // source path alone.
    const Case cases[] = {
        {source, true},
        {link, true},
        {QStringLiteral("Recording.mp4"), false},
        {fifo, false},
        {QStringLiteral("/dev/zero"), false},
        {dir.path(), false},
        {dir.filePath(QStringLiteral("moved.mp4")), false},
        {unreadable, root},
        {source + QChar(0) + QStringLiteral(".txt"), false},
    };
    for (const Case &c : cases) {
        // Made straight from the path, so these checks cover sourceURL only and not the file
        // format.
        const RecordingEditProject project(c.path, {});
        // For cases that open, the URL returned must be the path exactly as given.
        const QString message = failure([&] { EXPECT_EQ(project.sourceURL(), c.path); });
        EXPECT_EQ(message, c.opens ? QString() : sourceMissingText) << c.path.toStdString();
    }

    // A bookmark from another machine cannot be resolved; the path is used.
    QByteArray withBookmark = xmlProject({});
    withBookmark.replace("/tmp/source.mp4", source.toUtf8());
    // Adds a small bookmark that cannot be resolved here, so the stored path must be used instead.
    withBookmark.replace("<key>edits</key>", "<key>sourceBookmark</key><data>Ym9vaw==</data><key>edits</key>");
    const RecordingEditProject project = RecordingEditProject::decode(withBookmark);
    EXPECT_TRUE(project.sourceBookmark());
    // With the bookmark unresolved, the stored path decides the source.
    EXPECT_EQ(project.sourceURL(), source);
}

TEST(RecordingEditProjectType, ExtensionIsComparedWithoutCase)
{
    // The extension is compared without regard to case.
    EXPECT_TRUE(RecordingEditProject::isProjectFile(QStringLiteral("/a/Work.veltrim-project")));
    EXPECT_TRUE(RecordingEditProject::isProjectFile(QStringLiteral("/a/WORK.VELTRIM-PROJECT")));
    EXPECT_FALSE(RecordingEditProject::isProjectFile(QStringLiteral("/a/Work.mp4")));
    // A name that is only the extension, with no dot before it, is not a project file.
    EXPECT_FALSE(RecordingEditProject::isProjectFile(QStringLiteral("/a/veltrim-project")));
    EXPECT_EQ(RecordingEditProject::fileType(), QStringLiteral("application/x-veltrim-project"));
}

TEST(RecordingEditProjectSave, UnencodablePictureFails)
{
    // An empty QImage cannot be encoded as a picture.
    const QList<RecordingEdit> edits{RecordingEdit::overlay(
        {{0, 1}, {std::make_shared<const QImage>(), {0, 0, 1, 1}, 1}, RecordingOverlay::Content::image("x.png")})};
    // The constructor itself refuses, before encoded() or write() is ever called.
    EXPECT_EQ(failure([&] { RecordingEditProject(QStringLiteral("/x.mp4"), edits); }),
              QStringLiteral("Could not save the project."));
}

TEST(RecordingEditProjectSave, WriteFailureNamesTheFile)
{
    QTemporaryDir dir;
    // The target's folder does not exist, so the write must fail.
    const QString target = dir.filePath(QStringLiteral("missing-folder/Work.veltrim-project"));
    try {
        RecordingEditProject(QStringLiteral("/x.mp4"), {RecordingEdit::cut({1, 2})}).write(target);
        ADD_FAILURE() << "wrote into a missing folder";
    } catch (const EditError &error) {
        // The error names the file that could not be written.
        EXPECT_TRUE(error.localizedDescription().contains(QStringLiteral("Work.veltrim-project")))
            << error.localizedDescription().toStdString();
    }
    // A failed write leaves nothing at the target path.
    EXPECT_FALSE(QFileInfo::exists(target));
}

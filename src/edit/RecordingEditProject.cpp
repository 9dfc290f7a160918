#include "edit/RecordingEditProject.h"

#include "common/AppLanguage.h"
#include "edit/PropertyListLimits.h"
#include "edit/RecordingOverlayArtwork.h"

#include <QBuffer>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QImageWriter>
#include <QSaveFile>

#include <plist/plist.h>

#include <fcntl.h>
#include <locale.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <memory>

namespace veltrim {

namespace {

// Pictures of a project are restored at no more than this many pixels a side.
constexpr int restoredPictureSide = 8192;
// An edited copy must keep more than this many seconds.
constexpr double minimumKeptSeconds = 0.05;
// Rectangle edges may stray this far outside the picture (rounding).
constexpr double edgeTolerance = 0.000001;
// Spans may end this long after the source's end (rounding).
constexpr double endTolerance = 0.001;

EditError unreadable()
{
    return RecordingEditExporter::error(AppLanguage::text("This project file could not be opened."));
}

EditError recordingChanged()
{
    return RecordingEditExporter::error(
        AppLanguage::text("The original video linked to this project no longer matches it."));
}

EditError cannotSave()
{
    return RecordingEditExporter::error(AppLanguage::text("Could not save the project."));
}

// The C numeric locale on the calling thread while it lives, every other
// category as it was. libplist reads XML reals with strtod, which follows
// the thread's numeric locale: under a decimal-comma locale (German,
// Brazilian Portuguese, Spanish) "4.5" would read as 4. Only this thread is
// switched, so other threads' formatting is left alone.
class CNumericLocale
{
public:
    CNumericLocale()
    {
        const locale_t copy = duplocale(uselocale(locale_t(nullptr)));
        if (!copy)
            return;
        m_locale = newlocale(LC_NUMERIC_MASK, "C", copy);
        if (!m_locale) {
            freelocale(copy);
            return;
        }
        m_previous = uselocale(m_locale);
    }
    ~CNumericLocale()
    {
        if (!m_locale)
            return;
        uselocale(m_previous);
        freelocale(m_locale);
    }
    CNumericLocale(const CNumericLocale &) = delete;
    CNumericLocale &operator=(const CNumericLocale &) = delete;

    // False when no locale could be made: reals would read wrongly.
    explicit operator bool() const { return m_locale != locale_t(nullptr); }

private:
    locale_t m_locale = locale_t(nullptr);
    locale_t m_previous = locale_t(nullptr);
};

struct PlistDeleter {
    void operator()(void *node) const { plist_free(static_cast<plist_t>(node)); }
};
using Plist = std::unique_ptr<void, PlistDeleter>;

// ---- reading -------------------------------------------------------------

// Each helper throws unreadable() when the node is missing or of the wrong
// type.

plist_t item(plist_t dict, const char *key)
{
    if (!dict || plist_get_node_type(dict) != PLIST_DICT)
        throw unreadable();
    plist_t node = plist_dict_get_item(dict, key);
    if (!node)
        throw unreadable();
    return node;
}

double real(plist_t node)
{
    switch (plist_get_node_type(node)) {
    case PLIST_REAL: {
        double value = 0;
        plist_get_real_val(node, &value);
        return value;
    }
    case PLIST_UINT: {
        // Whole numbers written by other writers; negative ones come back
        // in two's complement.
        uint64_t value = 0;
        plist_get_uint_val(node, &value);
        return double(static_cast<int64_t>(value));
    }
    default:
        throw unreadable();
    }
}

QString string(plist_t node)
{
    if (plist_get_node_type(node) != PLIST_STRING)
        throw unreadable();
    uint64_t length = 0;
    const char *bytes = plist_get_string_ptr(node, &length);
    if (!bytes)
        throw unreadable();
    // A character takes at most 4 bytes of UTF-8.
    if (length > uint64_t(RecordingEditProject::maximumTextLength) * 4)
        throw unreadable();
    QString text = QString::fromUtf8(bytes, qsizetype(length));
    if (text.size() > RecordingEditProject::maximumTextLength)
        throw unreadable();
    return text;
}

QByteArray data(plist_t node)
{
    if (plist_get_node_type(node) != PLIST_DATA)
        throw unreadable();
    uint64_t length = 0;
    const char *bytes = plist_get_data_ptr(node, &length);
    if (!bytes && length > 0)
        throw unreadable();
    return QByteArray(bytes, qsizetype(length));
}

RecordingEditRange span(plist_t node)
{
    return {real(item(node, "start")), real(item(node, "end"))};
}

std::pair<double, double> pair(plist_t node)
{
    if (plist_get_node_type(node) != PLIST_ARRAY || plist_array_get_size(node) != 2)
        throw unreadable();
    return {real(plist_array_get_item(node, 0)), real(plist_array_get_item(node, 1))};
}

RecordingRect rectangle(plist_t node)
{
    if (plist_get_node_type(node) != PLIST_ARRAY || plist_array_get_size(node) != 2)
        throw unreadable();
    const auto [x, y] = pair(plist_array_get_item(node, 0));
    const auto [width, height] = pair(plist_array_get_item(node, 1));
    return {x, y, width, height};
}

RecordingEditProject::Entry entry(plist_t node)
{
    using Entry = RecordingEditProject::Entry;
    if (plist_get_node_type(node) != PLIST_DICT)
        throw unreadable();
    static const std::pair<const char *, Entry::Kind> cases[] = {{"cut", Entry::Kind::Cut},
                                                                 {"mask", Entry::Kind::Mask},
                                                                 {"text", Entry::Kind::Text},
                                                                 {"image", Entry::Kind::Image}};
    plist_t fields = nullptr;
    Entry e;
    for (const auto &[key, kind] : cases) {
        if (plist_t value = plist_dict_get_item(node, key)) {
            if (fields)
                throw unreadable(); // more than one case
            fields = value;
            e.kind = kind;
        }
    }
    if (!fields)
        throw unreadable();
    e.range = span(item(fields, "_0"));
    if (e.kind == Entry::Kind::Cut)
        return e;
    e.rect = rectangle(item(fields, "_1"));
    if (e.kind == Entry::Kind::Mask)
        return e;
    e.opacity = real(item(fields, "_2"));
    e.text = string(item(fields, "_3"));
    if (e.kind == Entry::Kind::Image)
        e.png = data(item(fields, "_4"));
    return e;
}

// ---- writing -------------------------------------------------------------

plist_t newString(const QString &text)
{
    return plist_new_string(text.toUtf8().constData());
}

plist_t newSpan(const RecordingEditRange &range)
{
    plist_t dict = plist_new_dict();
    plist_dict_set_item(dict, "start", plist_new_real(range.start));
    plist_dict_set_item(dict, "end", plist_new_real(range.end));
    return dict;
}

plist_t newPair(double a, double b)
{
    plist_t array = plist_new_array();
    plist_array_append_item(array, plist_new_real(a));
    plist_array_append_item(array, plist_new_real(b));
    return array;
}

plist_t newRect(const RecordingRect &rect)
{
    plist_t array = plist_new_array();
    plist_array_append_item(array, newPair(rect.x, rect.y));
    plist_array_append_item(array, newPair(rect.width, rect.height));
    return array;
}

plist_t newEntry(const RecordingEditProject::Entry &e)
{
    using Kind = RecordingEditProject::Entry::Kind;
    plist_t fields = plist_new_dict();
    plist_dict_set_item(fields, "_0", newSpan(e.range));
    if (e.kind != Kind::Cut)
        plist_dict_set_item(fields, "_1", newRect(e.rect));
    if (e.kind == Kind::Text || e.kind == Kind::Image) {
        plist_dict_set_item(fields, "_2", plist_new_real(e.opacity));
        plist_dict_set_item(fields, "_3", newString(e.text));
    }
    if (e.kind == Kind::Image)
        plist_dict_set_item(fields, "_4", plist_new_data(e.png.constData(), uint64_t(e.png.size())));
    const char *key = e.kind == Kind::Cut    ? "cut"
                      : e.kind == Kind::Mask ? "mask"
                      : e.kind == Kind::Text ? "text"
                                             : "image";
    plist_t dict = plist_new_dict();
    plist_dict_set_item(dict, key, fields);
    return dict;
}

QByteArray pngOf(const RecordingBitmap &bitmap)
{
    if (!bitmap || bitmap->isNull())
        return {};
    QByteArray bytes;
    QBuffer buffer(&bytes);
    if (!buffer.open(QIODevice::WriteOnly))
        return {};
    QImageWriter writer(&buffer, "png");
    if (!writer.write(*bitmap))
        return {};
    return bytes;
}

// ---- validation ------------------------------------------------------------

bool validRect(const RecordingRect &r)
{
    return std::abs(r.width) > 0 && std::abs(r.height) > 0 && r.minX() >= -edgeTolerance &&
           r.minY() >= -edgeTolerance && r.maxX() <= 1 + edgeTolerance && r.maxY() <= 1 + edgeTolerance;
}

bool validOpacity(double opacity)
{
    return opacity >= 0 && opacity <= 1;
}

bool validSpan(const RecordingEditRange &range, double duration)
{
    return range.start >= 0 && range.end <= duration + endTolerance && range.start < range.end;
}

// A span that only its source's length refuses: it would fit a longer
// recording.
bool spanBeyondSource(const RecordingEditRange &range, double duration)
{
    return range.start >= 0 && range.start < range.end && std::isfinite(range.end) &&
           !(range.end <= duration + endTolerance);
}

// The checks of one entry that need no bitmap, in restoreEdits()'s order.
bool validEntry(const RecordingEditProject::Entry &e, double duration)
{
    using Kind = RecordingEditProject::Entry::Kind;
    if (!validSpan(e.range, duration))
        return false;
    switch (e.kind) {
    case Kind::Cut:
        return true;
    case Kind::Mask:
        return validRect(e.rect);
    case Kind::Text:
        return validRect(e.rect) && validOpacity(e.opacity) && !e.text.isEmpty();
    case Kind::Image:
        return validRect(e.rect) && validOpacity(e.opacity);
    }
    return false;
}

// What restoring a bitmap of this kind and size takes from the budget: a
// badge is drawn at its size; a picture is decoded at its stored size (the
// size it was saved at) before it is kept.
bool charge(RecordingPixelBudget &budget, bool picture, QSize size)
{
    return picture ? budget.charge(size, size) : budget.charge(size);
}

} // namespace

QString RecordingEditProject::fileType()
{
    return QStringLiteral("application/x-veltrim-project");
}

QString RecordingEditProject::fileExtension()
{
    return QStringLiteral("veltrim-project");
}

bool RecordingEditProject::isProjectFile(const QString &path)
{
    return QFileInfo(path).suffix().compare(fileExtension(), Qt::CaseInsensitive) == 0;
}

RecordingEditProject::RecordingEditProject(const QString &source, const QList<RecordingEdit> &edits)
{
    m_version = 1;
    m_sourcePath = source;
    // No bookmark facility exists here, so none is stored; the path alone
    // finds the source again.
    // The reader's caps, so that a file is never written that could not be
    // opened again.
    if (edits.size() > maximumEntries)
        throw cannotSave();
    m_entries.reserve(edits.size());
    for (const RecordingEdit &edit : edits) {
        Entry e;
        switch (edit.kind()) {
        case RecordingEdit::Kind::Cut:
            e.kind = Entry::Kind::Cut;
            e.range = edit.cutRange();
            break;
        case RecordingEdit::Kind::Mask:
            e.kind = Entry::Kind::Mask;
            e.range = edit.maskValue().range;
            e.rect = edit.maskValue().rect;
            break;
        case RecordingEdit::Kind::Overlay: {
            const RecordingOverlay &overlay = edit.overlayValue();
            e.range = overlay.range;
            e.rect = overlay.graphic.rect;
            e.opacity = overlay.graphic.opacity;
            e.text = overlay.content.value;
            if (e.text.size() > maximumTextLength)
                throw cannotSave();
            if (overlay.graphic.image)
                e.bitmapSize = overlay.graphic.image->size();
            if (overlay.content.isText()) {
                e.kind = Entry::Kind::Text;
            } else {
                e.kind = Entry::Kind::Image;
                e.png = pngOf(overlay.graphic.image);
                if (e.png.isEmpty())
                    throw cannotSave();
            }
            break;
        }
        }
        m_entries.append(std::move(e));
    }
}

RecordingEditProject RecordingEditProject::open(const QString &path)
{
    // Opened without blocking (a FIFO must not hold us up) and read only
    // when it is a regular file of a sane size.
    const int fd = ::open(QFile::encodeName(path).constData(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0)
        throw unreadable();
    struct stat info {};
    if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode) || info.st_size > maximumFileBytes) {
        ::close(fd);
        throw unreadable();
    }
    QByteArray bytes(qsizetype(info.st_size), Qt::Uninitialized);
    qsizetype done = 0;
    while (done < bytes.size()) {
        const ssize_t n = ::read(fd, bytes.data() + done, size_t(bytes.size() - done));
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            break;
        done += n;
    }
    ::close(fd);
    if (done != bytes.size())
        throw unreadable();
    return decode(bytes);
}

RecordingEditProject RecordingEditProject::decode(const QByteArray &bytes)
{
    if (bytes.isEmpty() || bytes.size() > maximumFileBytes)
        throw unreadable();
    // libplist is given only what it reads as written: text it would take
    // wrongly (see PropertyListLimits.h) makes the file unreadable, and XML
    // reaches it in UTF-8.
    plist_t parsed = nullptr;
    bool sourceHoldsNul = false; // XML cannot hold U+0000 at all
    if (plist_is_binary(bytes.constData(), uint32_t(bytes.size()))) {
        const auto *raw = reinterpret_cast<const unsigned char *>(bytes.constData());
        // libplist would cut a string holding U+0000 short. Words are
        // never handed out changed, so such a file is not read; a path
        // holding one names no file, which sourceURL() reports.
        PropertyListLimits::BinaryStrings strings{"sourcePath"};
        if (!PropertyListLimits::binaryIsTame(raw, size_t(bytes.size()), &strings) || !strings.decodable ||
            strings.nulElsewhere)
            throw unreadable();
        sourceHoldsNul = strings.nulInTopValue;
        plist_from_bin(bytes.constData(), uint32_t(bytes.size()), &parsed);
    } else {
        const std::optional<QByteArray> xml = PropertyListLimits::xmlAsUtf8(bytes);
        if (!xml || !PropertyListLimits::xmlIsTame(xml->constData(), size_t(xml->size())) ||
            !PropertyListLimits::xmlIsWellFormedUtf8(*xml))
            throw unreadable();
        const CNumericLocale numbersInC;
        if (!numbersInC)
            throw unreadable();
        plist_from_xml(xml->constData(), uint32_t(xml->size()), &parsed);
    }
    const Plist root(parsed);
    if (!parsed || plist_get_node_type(parsed) != PLIST_DICT)
        throw unreadable();

    // The version comes first: a newer format may differ in everything else.
    plist_t version = item(parsed, "version");
    if (plist_get_node_type(version) != PLIST_UINT)
        throw unreadable();
    uint64_t versionValue = 0;
    plist_get_uint_val(version, &versionValue);
    if (versionValue != 1)
        throw RecordingEditExporter::error(AppLanguage::text("This project requires a newer version of Veltrim."));

    RecordingEditProject project;
    project.m_version = 1;
    project.m_sourcePath = string(item(parsed, "sourcePath"));
    project.m_sourceHoldsNul = sourceHoldsNul;
    if (plist_t bookmark = plist_dict_get_item(parsed, "sourceBookmark"))
        project.m_sourceBookmark = data(bookmark);
    plist_t edits = item(parsed, "edits");
    if (plist_get_node_type(edits) != PLIST_ARRAY)
        throw unreadable();
    const uint32_t count = plist_array_get_size(edits);
    if (count > uint32_t(maximumEntries))
        throw unreadable();
    project.m_entries.reserve(count);
    for (uint32_t i = 0; i < count; ++i)
        project.m_entries.append(entry(plist_array_get_item(edits, i)));
    return project;
}

QByteArray RecordingEditProject::encoded() const
{
    // libplist takes strings as C strings: one holding U+0000 would be
    // written cut short, a path then naming another file and words losing
    // their end. Such a project is not written at all.
    const auto holdsNul = [](const QString &text) { return text.contains(QChar(0)); };
    if (m_sourceHoldsNul || holdsNul(m_sourcePath) || m_sourcePath.size() > maximumTextLength ||
        std::any_of(m_entries.begin(), m_entries.end(), [&](const Entry &e) { return holdsNul(e.text); }))
        throw cannotSave();
    const Plist root(plist_new_dict());
    plist_t dict = root.get();
    plist_dict_set_item(dict, "version", plist_new_uint(uint64_t(m_version)));
    plist_dict_set_item(dict, "sourcePath", newString(m_sourcePath));
    if (m_sourceBookmark)
        plist_dict_set_item(dict, "sourceBookmark",
                            plist_new_data(m_sourceBookmark->constData(), uint64_t(m_sourceBookmark->size())));
    plist_t edits = plist_new_array();
    for (const Entry &e : m_entries)
        plist_array_append_item(edits, newEntry(e));
    plist_dict_set_item(dict, "edits", edits);

    char *bytes = nullptr;
    uint32_t length = 0;
    plist_to_bin(dict, &bytes, &length);
    QByteArray result(bytes, qsizetype(length));
    plist_to_bin_free(bytes);
    if (result.size() > maximumFileBytes)
        throw RecordingEditExporter::error(AppLanguage::text(
            "Could not save the project: it would be larger than 256 MB. Use smaller or fewer pictures."));
    return result;
}

bool RecordingEditProject::fitsPixelBudget(const QList<RecordingEdit> &edits, qint64 pixelBytes)
{
    RecordingPixelBudget budget(pixelBytes);
    for (const RecordingEdit &edit : edits) {
        if (!edit.isOverlay() || !edit.overlayValue().graphic.image)
            continue;
        const RecordingOverlay &overlay = edit.overlayValue();
        if (!charge(budget, !overlay.content.isText(), overlay.graphic.image->size()))
            return false;
    }
    return true;
}

void RecordingEditProject::checkRestorable(double duration, qint64 pixelBytes) const
{
    RecordingPixelBudget budget(pixelBytes);
    QList<RecordingEdit> cuts;
    for (const Entry &e : m_entries) {
        if (!validEntry(e, duration))
            throw cannotSave();
        const bool overlay = e.kind == Entry::Kind::Text || e.kind == Entry::Kind::Image;
        if (overlay && (!e.bitmapSize.isValid() || !charge(budget, e.kind == Entry::Kind::Image, e.bitmapSize)))
            throw cannotSave();
        if (e.kind == Entry::Kind::Cut)
            cuts.append(RecordingEdit::cut(e.range));
    }
    if (!(RecordingEditPlan::totalLength(RecordingEditPlan::keptRanges(duration, cuts)) > minimumKeptSeconds))
        throw cannotSave();
}

void RecordingEditProject::write(const QString &path) const
{
    const QByteArray bytes = encoded();
    if (bytes.isEmpty())
        throw RecordingEditExporter::error(AppLanguage::text("Could not save the project."));
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly) || file.write(bytes) != bytes.size() || !file.commit()) {
        const QString name = QFileInfo(path).fileName();
        throw EditError(QStringLiteral("File"), int(file.error()),
                        QStringLiteral("\u201C%1\u201D: %2").arg(name, file.errorString()));
    }
}

QString RecordingEditProject::sourceURL() const
{
    // Only an absolute path to a regular file is taken: a project can come
    // from anyone, and a FIFO or device named here must not be opened. A
    // path holding U+0000 names no file: the system would take the part
    // before it and open a different file.
    const QByteArray path = QFile::encodeName(m_sourcePath);
    struct stat info {};
    if (m_sourceHoldsNul || m_sourcePath.contains(QChar(0)) || !path.startsWith('/') ||
        ::stat(path.constData(), &info) != 0 || !S_ISREG(info.st_mode) || ::access(path.constData(), R_OK) != 0)
        throw RecordingEditExporter::error(
            AppLanguage::text("Could not open the original video linked to this project."));
    return m_sourcePath;
}

QList<RecordingEdit> RecordingEditProject::restoreEdits(double duration, qint64 pixelBytes) const
{
    // Badges and pictures of all overlays together stay within the budget;
    // each is charged before its pixels are allocated.
    RecordingPixelBudget budget(pixelBytes);
    QList<RecordingEdit> edits;
    edits.reserve(m_entries.size());
    // Spans that end after the source, in a file that is otherwise sound,
    // mean that the recording was replaced by a shorter one.
    bool beyondSource = false;
    for (const Entry &e : m_entries) {
        // Every check fails alike, so the cheap ones come first and nothing
        // is rendered or decoded for an entry that fails them. A span that
        // only the source's length refuses is checked as if it fitted.
        const bool beyond = spanBeyondSource(e.range, duration);
        beyondSource = beyondSource || beyond;
        if (!validEntry(e, beyond ? e.range.end : duration))
            throw unreadable();
        switch (e.kind) {
        case Entry::Kind::Cut:
            edits.append(RecordingEdit::cut(e.range));
            break;
        case Entry::Kind::Mask:
            edits.append(RecordingEdit::mask({e.range, e.rect}));
            break;
        case Entry::Kind::Text: {
            RecordingBitmap badge = RecordingOverlayArtwork::text(e.text, &budget);
            if (!badge)
                throw unreadable();
            edits.append(RecordingEdit::overlay(
                {e.range, {std::move(badge), e.rect, e.opacity}, RecordingOverlay::Content::text(e.text)}));
            break;
        }
        case Entry::Kind::Image: {
            const std::optional<RecordingImageSource> source = RecordingImageSource::fromData(e.png);
            if (!source)
                throw unreadable();
            RecordingBitmap picture = RecordingOverlayArtwork::thumbnail(*source, restoredPictureSide, &budget);
            if (!picture)
                throw unreadable();
            edits.append(RecordingEdit::overlay(
                {e.range, {std::move(picture), e.rect, e.opacity}, RecordingOverlay::Content::image(e.text)}));
            break;
        }
        }
    }
    if (beyondSource)
        throw recordingChanged();
    if (!(RecordingEditPlan::totalLength(RecordingEditPlan::keptRanges(duration, edits)) > minimumKeptSeconds))
        throw unreadable();
    return edits;
}

} // namespace veltrim

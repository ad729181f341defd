// The orders of the library list and of an item's documents.
#include "LibraryItemDisplay.h"

#include "LibraryItemDisplayParts.h"

#include "platform/Iso8601.h"

#include <QRegularExpression>

#include <algorithm>

namespace quillary {

namespace {

// The ordinary string order of the original platform: code points after canonical
// normalisation, so canonically equivalent strings are equal.
int compareStrings(const QString &a, const QString &b)
{
    if (a == b) {
        return 0;
    }
    // Below U+0300 every character is its own normal form and none combines with another, and
    // no surrogates occur, so code units order as the normalised code points do.
    const auto plain = [](const QString &text) {
        for (const QChar c : text) {
            if (c.unicode() >= 0x0300) {
                return false;
            }
        }
        return true;
    };
    if (plain(a) && plain(b)) {
        return a.compare(b) < 0 ? -1 : 1;
    }
    const QList<uint> ua = a.normalized(QString::NormalizationForm_C).toUcs4();
    const QList<uint> ub = b.normalized(QString::NormalizationForm_C).toUcs4();
    if (ua == ub) {
        return 0;
    }
    return std::lexicographical_compare(ua.begin(), ua.end(), ub.begin(), ub.end()) ? -1 : 1;
}

const QDateTime &distantPast()
{
    static const QDateTime past(QDate(1, 1, 1), QTime(0, 0), Qt::UTC);
    return past;
}

QString typeKey(const LibraryItem &item)
{
    if (item.url == kManualNoteUrl) {
        return QStringLiteral("note");
    }
    if (item.platform != QLatin1String("manual")) {
        return item.platform;
    }
    return kindLabel(item).toLower();
}

QDateTime noteTime(const ItemNote &note)
{
    if (const auto edited = LibraryItem::parsedDate(note.editedAt)) {
        return *edited;
    }
    if (const auto created = LibraryItem::parsedDate(note.createdAt)) {
        return *created;
    }
    return distantPast();
}

} // namespace

QString titleSortKey(const LibraryItem &item)
{
    static const QRegularExpression leadingNonAlphanumerics(QStringLiteral("^[^a-zA-Z0-9]+"));
    QString key;
    const QString custom = item.customTitle ? item.customTitle->trimmed() : QString();
    key = custom.isEmpty() ? item.title : custom;
    key.remove(leadingNonAlphanumerics);
    return key.toLower();
}

namespace {

bool isAsciiAlphanumeric(QChar c)
{
    const char16_t u = c.unicode();
    return (u >= u'0' && u <= u'9') || (u >= u'a' && u <= u'z') || (u >= u'A' && u <= u'Z');
}

// titleSortKey without building it, for ASCII titles: the text it starts from, past the
// characters that the key drops. None when the text is not plain ASCII.
std::optional<QStringView> asciiTitleKey(const LibraryItem &item)
{
    QStringView base = item.customTitle ? QStringView(*item.customTitle).trimmed() : QStringView();
    if (base.isEmpty()) {
        base = item.title;
    }
    qsizetype start = 0;
    while (start < base.size() && !isAsciiAlphanumeric(base[start])) {
        ++start;
    }
    for (const QChar c : base) {
        if (c.unicode() >= 0x80) {
            return std::nullopt;
        }
    }
    return base.mid(start);
}

bool isAscii(QStringView text)
{
    for (const QChar c : text) {
        if (c.unicode() >= 0x80) {
            return false;
        }
    }
    return true;
}

// compareStrings of two ASCII keys, each lower-cased first when asked, lowering as it goes.
int compareAsciiLowered(QStringView a, QStringView b, bool lowerA = true, bool lowerB = true)
{
    const qsizetype n = std::min(a.size(), b.size());
    for (qsizetype i = 0; i < n; ++i) {
        char16_t ca = a[i].unicode();
        char16_t cb = b[i].unicode();
        ca = (lowerA && ca >= u'A' && ca <= u'Z') ? char16_t(ca + 32) : ca;
        cb = (lowerB && cb >= u'A' && cb <= u'Z') ? char16_t(cb + 32) : cb;
        if (ca != cb) {
            return ca < cb ? -1 : 1;
        }
    }
    return a.size() == b.size() ? 0 : (a.size() < b.size() ? -1 : 1);
}

// typeKey before lower-casing, and whether it is lower-cased: the kind labels are fixed
// texts, so comparing them needs no new string.
QString typeKeySource(const LibraryItem &item, bool &lowered)
{
    lowered = item.url != kManualNoteUrl && item.platform == QLatin1String("manual");
    return lowered ? kindLabel(item) : typeKey(item);
}

int compareTypeKeys(const LibraryItem &a, const LibraryItem &b)
{
    bool lowerA = false;
    bool lowerB = false;
    const QString ka = typeKeySource(a, lowerA);
    const QString kb = typeKeySource(b, lowerB);
    if (isAscii(ka) && isAscii(kb)) {
        return compareAsciiLowered(ka, kb, lowerA, lowerB);
    }
    return compareStrings(typeKey(a), typeKey(b));
}

int compareTitleKeys(const LibraryItem &a, const LibraryItem &b)
{
    const auto ka = asciiTitleKey(a);
    const auto kb = asciiTitleKey(b);
    if (ka && kb) {
        return compareAsciiLowered(*ka, *kb);
    }
    return compareStrings(titleSortKey(a), titleSortKey(b));
}

} // namespace

bool sortsBefore(const LibraryItem &a, const LibraryItem &b, const QString &sort)
{
    const bool byActivity = sort == QLatin1String("activity");
    if (byActivity || sort == QLatin1String("created")) {
        // The service's usual timestamps compare as text, which spares parsing two dates for
        // every comparison of a sort.
        const QString &ta = byActivity && a.activityAt ? *a.activityAt : a.createdAt;
        const QString &tb = byActivity && b.activityAt ? *b.activityAt : b.createdAt;
        if (ta.size() == tb.size() && Iso8601::isCanonicalUtc(ta) && Iso8601::isCanonicalUtc(tb)) {
            const int order = ta.compare(tb);
            if (order == 0) {
                return compareStrings(b.userItemId, a.userItemId) < 0;
            }
            return order > 0;
        }
        const QDateTime da = (byActivity ? a.activityDate() : a.createdDate()).value_or(distantPast());
        const QDateTime db = (byActivity ? b.activityDate() : b.createdDate()).value_or(distantPast());
        if (da == db) {
            return compareStrings(b.userItemId, a.userItemId) < 0;
        }
        return da > db;
    }
    if (sort == QLatin1String("type")) {
        const int byType = compareTypeKeys(a, b);
        if (byType != 0) {
            return byType < 0;
        }
    }
    const int byTitle = compareTitleKeys(a, b);
    if (byTitle != 0) {
        return byTitle < 0;
    }
    return compareStrings(a.userItemId, b.userItemId) < 0;
}

namespace {

// One item's place in a sort, with the keys it is compared by worked out beforehand. Text keys
// that are plain ASCII are kept lower-cased in one shared buffer, where code-unit order is the
// order of compareStrings; other keys are rebuilt on demand, as sortsBefore does.
struct SortEntry {
    // The timestamp a date sort reads, or the lower-cased type key.
    QStringView first;
    // The lower-cased title key.
    QStringView title;
    qsizetype index = 0;
    bool firstUsable = false;
    bool titleUsable = false;
};

class LibrarySorter {
public:
    LibrarySorter(const QList<LibraryItem> &items, const QString &sort)
        : m_items(items)
        , m_byActivity(sort == QLatin1String("activity"))
        , m_byDate(m_byActivity || sort == QLatin1String("created"))
        , m_byType(sort == QLatin1String("type"))
    {
    }

    QList<qsizetype> order()
    {
        std::vector<SortEntry> entries(static_cast<size_t>(m_items.size()));
        if (m_byDate) {
            for (qsizetype i = 0; i < m_items.size(); ++i) {
                const LibraryItem &item = m_items[i];
                SortEntry &entry = entries[static_cast<size_t>(i)];
                entry.index = i;
                const QString &time = m_byActivity && item.activityAt ? *item.activityAt : item.createdAt;
                entry.first = time;
                entry.firstUsable = Iso8601::isCanonicalUtc(time);
            }
            m_dates.resize(entries.size());
            std::sort(entries.begin(), entries.end(),
                      [this](const SortEntry &a, const SortEntry &b) { return dateBefore(a, b); });
        } else {
            fillTextKeys(entries);
            std::sort(entries.begin(), entries.end(),
                      [this](const SortEntry &a, const SortEntry &b) { return textBefore(a, b); });
        }
        QList<qsizetype> result;
        result.reserve(m_items.size());
        for (const SortEntry &entry : entries) {
            result.append(entry.index);
        }
        return result;
    }

private:
    const LibraryItem &item(const SortEntry &entry) const { return m_items[entry.index]; }

    bool dateBefore(const SortEntry &a, const SortEntry &b)
    {
        if (a.firstUsable && b.firstUsable && a.first.size() == b.first.size()) {
            const int order = a.first.compare(b.first);
            if (order == 0) {
                return compareStrings(item(b).userItemId, item(a).userItemId) < 0;
            }
            return order > 0;
        }
        const QDateTime &da = date(a);
        const QDateTime &db = date(b);
        if (da == db) {
            return compareStrings(item(b).userItemId, item(a).userItemId) < 0;
        }
        return da > db;
    }

    const QDateTime &date(const SortEntry &entry)
    {
        std::optional<QDateTime> &date = m_dates[static_cast<size_t>(entry.index)];
        if (!date) {
            const LibraryItem &it = item(entry);
            date = (m_byActivity ? it.activityDate() : it.createdDate()).value_or(distantPast());
        }
        return *date;
    }

    bool textBefore(const SortEntry &a, const SortEntry &b) const
    {
        if (m_byType) {
            const int byType = a.firstUsable && b.firstUsable ? a.first.compare(b.first)
                                                              : compareStrings(typeKey(item(a)), typeKey(item(b)));
            if (byType != 0) {
                return byType < 0;
            }
        }
        const int byTitle = a.titleUsable && b.titleUsable ? a.title.compare(b.title)
                                                           : compareStrings(titleSortKey(item(a)), titleSortKey(item(b)));
        if (byTitle != 0) {
            return byTitle < 0;
        }
        return compareStrings(item(a).userItemId, item(b).userItemId) < 0;
    }

    // Lower-cases the ASCII type and title keys into one buffer and points the entries at it.
    void fillTextKeys(std::vector<SortEntry> &entries)
    {
        struct Span {
            qsizetype typeAt = -1;
            qsizetype typeSize = 0;
            qsizetype titleAt = -1;
            qsizetype titleSize = 0;
        };
        std::vector<Span> spans(entries.size());
        m_keys.reserve(m_items.size() * 48);
        const auto append = [this](QStringView text, bool lower, qsizetype &at, qsizetype &size) {
            at = m_keys.size();
            size = text.size();
            m_keys.resize(at + size);
            QChar *out = m_keys.data() + at;
            for (const QChar c : text) {
                const char16_t u = c.unicode();
                *out++ = QChar(lower && u >= u'A' && u <= u'Z' ? char16_t(u + 32) : u);
            }
        };
        for (qsizetype i = 0; i < m_items.size(); ++i) {
            const LibraryItem &it = m_items[i];
            Span &span = spans[static_cast<size_t>(i)];
            entries[static_cast<size_t>(i)].index = i;
            if (m_byType) {
                bool lowered = false;
                const QString source = typeKeySource(it, lowered);
                if (isAscii(source)) {
                    append(source, lowered, span.typeAt, span.typeSize);
                }
            }
            if (const auto title = asciiTitleKey(it)) {
                append(*title, true, span.titleAt, span.titleSize);
            }
        }
        const QStringView keys(m_keys);
        for (size_t i = 0; i < entries.size(); ++i) {
            const Span &span = spans[i];
            SortEntry &entry = entries[i];
            entry.firstUsable = span.typeAt >= 0;
            entry.first = entry.firstUsable ? keys.mid(span.typeAt, span.typeSize) : QStringView();
            entry.titleUsable = span.titleAt >= 0;
            entry.title = entry.titleUsable ? keys.mid(span.titleAt, span.titleSize) : QStringView();
        }
    }

    const QList<LibraryItem> &m_items;
    const bool m_byActivity;
    const bool m_byDate;
    const bool m_byType;
    // Dates parsed so far, for timestamps that do not compare as text.
    std::vector<std::optional<QDateTime>> m_dates;
    QString m_keys;
};

} // namespace

void sortLibraryItems(QList<LibraryItem> &items, const QString &sort)
{
    const QList<qsizetype> order = LibrarySorter(items, sort).order();
    QList<LibraryItem> sorted;
    sorted.reserve(items.size());
    if (items.isDetached()) {
        for (const qsizetype i : order) {
            sorted.append(std::move(items[i]));
        }
    } else {
        // Shared with another list: each item is copied once rather than the whole list.
        const QList<LibraryItem> &shared = items;
        for (const qsizetype i : order) {
            sorted.append(shared[i]);
        }
    }
    items = std::move(sorted);
}

bool newestFirst(const ItemNote &a, const ItemNote &b)
{
    const QDateTime ta = noteTime(a);
    const QDateTime tb = noteTime(b);
    if (ta == tb) {
        return compareStrings(a.id, b.id) < 0;
    }
    return ta > tb;
}

} // namespace quillary

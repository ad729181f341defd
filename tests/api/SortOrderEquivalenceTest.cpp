/*
 * Holds the library's sort functions to a slow, literal version of the same rules. tricky() builds
 * 60 items full of ties, odd titles and unreadable dates; the first test compares sortsBefore with
 * the reference on each pair, and the second checks that sortLibraryItems agrees with sortsBefore.
 * The second test leans on the first, as it uses sortsBefore as its measure.
 */
#include "api/LibraryItemDisplay.h"

#include "support/TestSupport.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <random>

using namespace quillary;

namespace {

// The list orders spelled out from their definitions, without shortcuts: dates parsed, keys
// built, strings compared as normalised code points.
int referenceCompare(const QString &a, const QString &b)
{
    // Composed form makes an e with a combining accent equal to the single accented letter. Whole
    // code points are compared because UTF-16 surrogates would place an emoji below characters
    // from U+E000 to U+FFFF.
    const QList<uint> ua = a.normalized(QString::NormalizationForm_C).toUcs4();
    const QList<uint> ub = b.normalized(QString::NormalizationForm_C).toUcs4();
    if (ua == ub) {
        return 0;
    }
    // lexicographical_compare tells only whether the first is less, so equality has to be settled
    // before this line or equal strings would give 1.
    return std::lexicographical_compare(ua.begin(), ua.end(), ub.begin(), ub.end()) ? -1 : 1;
}

// The manual note URL wins over the platform. Other items use their platform with its case kept,
// and manual ones the lowered label. kindLabel is taken as given, so the order built on it is
// tested, not the label.
QString referenceTypeKey(const LibraryItem &item)
{
    if (item.url == QLatin1String("urn:manual:note")) {
        return QStringLiteral("note");
    }
    return item.platform != QLatin1String("manual") ? item.platform : kindLabel(item).toLower();
}

bool referenceSortsBefore(const LibraryItem &a, const LibraryItem &b, const QString &sort)
{
    // An unreadable or absent date counts as year 1, which puts such items last under the
    // newest-first orders.
    const QDateTime past(QDate(1, 1, 1), QTime(0, 0), Qt::UTC);
    if (sort == QLatin1String("activity") || sort == QLatin1String("created")) {
        const bool byActivity = sort == QLatin1String("activity");
        const QDateTime da = (byActivity ? a.activityDate() : a.createdDate()).value_or(past);
        const QDateTime db = (byActivity ? b.activityDate() : b.createdDate()).value_or(past);
        // Moments are compared, not texts, so 13:00 at +01:00 ties with 12:00 UTC and the id
        // decides.
        if (da == db) {
            // The arguments are swapped on purpose: on equal dates the greater id comes first. As
            // text, id-9 precedes id-10 here, while the title and type orders put id-10 first.
            return referenceCompare(b.userItemId, a.userItemId) < 0;
        }
        return da > db;
    }
    if (sort == QLatin1String("type")) {
        // Equal types fall through to the title and then the id, the same steps as the title
        // order.
        if (const int byType = referenceCompare(referenceTypeKey(a), referenceTypeKey(b)); byType != 0) {
            return byType < 0;
        }
    }
    if (const int byTitle = referenceCompare(titleSortKey(a), titleSortKey(b)); byTitle != 0) {
        return byTitle < 0;
    }
    return referenceCompare(a.userItemId, b.userItemId) < 0;
}

QList<LibraryItem> tricky()
{
    const QStringList titles{"Alpha", "alpha", "  #Beta", "beta!", "Éclair", "Eclair", "e\u0301clair", "\u2019Quote", "123 go",
                             "Zed", "zed", "", "---", "Cafe\u0301", "Caf\u00e9", "a\U0001F600b", "ab"};
    const QStringList times{"2026-03-05T12:00:00Z", "2026-03-05T12:00:00.000Z", "2026-03-05T12:00:00.5Z", "2026-03-05T12:00:00.50Z",
                            "2026-03-05T12:00:00.250Z", "2026-03-05T13:00:00+01:00", "2026-03-05t12:00:00z", "2026-13-05T12:00:00Z",
                            "2026-02-29T12:00:00Z", "2024-02-29T23:59:59.999Z", "0000-01-01T00:00:00Z", "2026-03-05T12:00:00.1234Z",
                            "not a date", "2026-03-05T24:00:00Z"};
    const QStringList platforms{"youtube", "webpage", "manual", "Web", "podcast"};
    QList<LibraryItem> items;
    // The lists have 17, 14 and 5 entries, lengths with no common factor, so titles, times and
    // platforms keep meeting in new combinations over the 60 items.
    for (int i = 0; i < 60; ++i) {
        LibraryItem item;
        // Multiples of 7 reuse id-1, which item 1 has as well, so ten items share an id and even
        // the last tie-break can come out equal.
        item.userItemId = QStringLiteral("id-%1").arg(i % 7 == 0 ? 1 : i);
        item.contentId = item.userItemId;
        item.createdAt = times[i % times.size()];
        // Every third item has no activity time and falls back to its creation date. Item 4 gets
        // entry 21 % 14 = 7, whose month 13 is unreadable.
        if (i % 3 != 0) {
            item.activityAt = times[(i * 5 + 1) % times.size()];
        }
        item.title = titles[i % titles.size()];
        if (i % 4 == 0) {
            // Multiples of 8 get a blank custom title; the others take one from the list, such as
            // entry 12, the dashes, for item 4.
            item.customTitle = i % 8 == 0 ? QStringLiteral("  ") : titles[(i * 3) % titles.size()];
        }
        item.url = i % 11 == 0 ? QStringLiteral("urn:manual:note") : QStringLiteral("https://example.org/%1").arg(i);
        item.platform = platforms[i % platforms.size()];
        // Manual items occur with and without audio, for example items 2 and 7, so their labels
        // are built from differing media kinds.
        if (i % 2 == 0) {
            item.mediaKind = QStringLiteral("audio");
        }
        items.append(item);
    }
    return items;
}

} // namespace

// All 3600 ordered pairs are tried for each order, both ways round and each item against itself,
// where the answer must be false.
TEST(SortOrderEquivalence, EveryOrderAgreesWithItsDefinitionOnEveryPair)
{
    const QList<LibraryItem> items = tricky();
    for (const QString &sort : {QStringLiteral("activity"), QStringLiteral("created"), QStringLiteral("type"), QStringLiteral("title")}) {
        for (const LibraryItem &a : items) {
            for (const LibraryItem &b : items) {
                ASSERT_EQ(sortsBefore(a, b, sort), referenceSortsBefore(a, b, sort))
                    << sort.toStdString() << ": " << a.userItemId.toStdString() << " " << a.title.toStdString() << " "
                    << a.createdAt.toStdString() << " / " << b.userItemId.toStdString() << " " << b.title.toStdString() << " "
                    << b.createdAt.toStdString();
            }
        }
    }
}

// The list sort works out keys once per item; it must give exactly the pairwise order, shared
// list or not.
TEST(SortOrderEquivalence, ListSortGivesThePairwiseOrder)
{
    const QList<LibraryItem> items = tricky();
    for (const QString &sort : {QStringLiteral("activity"), QStringLiteral("created"), QStringLiteral("type"), QStringLiteral("title")}) {
        for (int seed = 0; seed < 20; ++seed) {
            QList<LibraryItem> shuffled = items;
            std::mt19937 random(seed);
            std::shuffle(shuffled.begin(), shuffled.end(), random);
            // On even seeds this second handle keeps the list's data shared, so sorting has to
            // detach before it writes. On odd seeds the list is its sole owner. It must stay alive
            // until the sort is done.
            const QList<LibraryItem> sharedCopy = seed % 2 == 0 ? shuffled : QList<LibraryItem>{};
            sortLibraryItems(shuffled, sort);
            ASSERT_EQ(shuffled.size(), items.size());
            for (qsizetype i = 1; i < shuffled.size(); ++i) {
                // Looking at neighbours is enough for a transitive order. Only inversions fail, so
                // tied items may stand either way round.
                ASSERT_FALSE(sortsBefore(shuffled[i], shuffled[i - 1], sort))
                    << sort.toStdString() << " seed " << seed << " at " << i;
            }
            // Order alone would not show an item lost and another doubled, so both lists are
            // compared as sorted texts. Title and creation time are joined to the id because ids
            // repeat.
            QStringList sortedIds;
            QStringList originalIds;
            for (qsizetype i = 0; i < items.size(); ++i) {
                sortedIds << shuffled[i].userItemId + shuffled[i].title + shuffled[i].createdAt;
                originalIds << items[i].userItemId + items[i].title + items[i].createdAt;
            }
            sortedIds.sort();
            originalIds.sort();
            ASSERT_EQ(sortedIds, originalIds) << sort.toStdString() << " seed " << seed;
        }
    }
}

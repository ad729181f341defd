/*
 * Checks how release notes are decoded, filtered by platform and dated, and when the what's-new
 * panel opens. Small JSON catalogues are built as text by the helpers and passed through
 * decodeReleaseHighlights, so the later tests also rely on its sorting and its refusal of faulty
 * input. The last test carries state from step to step in one defaults file, so its steps must
 * stay in order.
 */
#include "guide/ReleaseHighlights.h"
#include "platform/UserDefaults.h"
#include "support/TestSupport.h"

#include <QTemporaryDir>

#include <gtest/gtest.h>

using namespace quillary;

namespace {

// The arguments are spliced in unescaped, so highlights must be JSON array text and id must hold
// no quotes. For id "a" the title becomes "T a".
QByteArray notesRelease(const char *id, const char *date, const char *highlights = "[]")
{
    return QByteArray(R"({"id":")") + id + R"(","date":")" + date + R"(","title":"T )" + id +
           R"(","intro":"I","highlights":)" + highlights + "}";
}

QByteArray notesFile(std::initializer_list<QByteArray> releases)
{
    QByteArray json = R"({"releases":[)";
    bool first = true;
    for (const QByteArray &release : releases) {
        // The comma goes before each release but the first; a trailing one would be invalid JSON
        // and decode to an empty list.
        json += (first ? "" : ",") + release;
        first = false;
    }
    return json + "]}";
}

QStringList notesIds(const QList<ReleaseHighlights> &releases)
{
    QStringList ids;
    for (const ReleaseHighlights &release : releases) {
        ids.append(release.id);
    }
    return ids;
}

const char *kMacHighlight = R"([{"title":"A","body":"B","platforms":["ios","mac"]}])";

} // namespace

TEST(ReleaseHighlights, OrdersNewestFirstAndKeepsFileOrderForEqualDates)
{
    const QList<ReleaseHighlights> catalog = decodeReleaseHighlights(notesFile(
        {notesRelease("a", "2024-11-02"), notesRelease("b", "2025-01-20"), notesRelease("c", "2024-12-01"),
         notesRelease("d", "2025-01-20")}));
    // b and d share 2025-01-20, so b leads only because it comes first in the file; an unstable
    // sort could swap them.
    EXPECT_EQ(notesIds(catalog), (QStringList{"b", "d", "c", "a"}));
}

TEST(ReleaseHighlights, AnyDecodingFaultEmptiesTheWholeCatalogue)
{
    // Placed ahead of each faulty release, so a decoder that merely skipped the bad entry would
    // still return this one and fail the case.
    const QByteArray good = notesRelease("ok", "2025-01-01", kMacHighlight);
    const struct {
        const char *what;
        QByteArray file;
        bool loads;
    } cases[] = {
        {"well formed", notesFile({good}), true},
        {"an extra key is ignored", notesFile({R"({"version":"9","id":"x","date":"2025-01-01","title":"t","intro":"i","highlights":[]})"}), true},
        {"a release lacks its intro", notesFile({good, R"({"id":"x","date":"2025-01-01","title":"t","highlights":[]})"}), false},
        {"platforms is a string", notesFile({good, notesRelease("x", "2025-01-02", R"([{"title":"A","body":"B","platforms":"mac"}])")}), false},
        {"a null title", notesFile({good, R"({"id":"x","date":"2025-01-01","title":null,"intro":"i","highlights":[]})"}), false},
        {"a number platform", notesFile({good, notesRelease("x", "2025-01-02", R"([{"title":"A","body":"B","platforms":[1]}])")}), false},
        {"a highlight that is not an object", notesFile({good, notesRelease("x", "2025-01-02", "[3]")}), false},
        {"keys are case-sensitive", notesFile({good, R"({"ID":"x","date":"2025-01-01","title":"t","intro":"i","highlights":[]})"}), false},
        {"no releases key", R"({"release":[]})", false},
        {"not JSON", "{", false},
    };
    for (const auto &c : cases) {
        EXPECT_EQ(!decodeReleaseHighlights(c.file).isEmpty(), c.loads) << c.what;
    }
}

TEST(ReleaseHighlights, HighlightsAndPastReleasesForThePlatform)
{
    // The releases are already listed newest first, so the indexes below match this order after
    // sorting.
    const QList<ReleaseHighlights> catalog = decodeReleaseHighlights(notesFile({
        notesRelease("latest", "2025-03-01", R"([{"title":"ios only","body":"b","platforms":["ios"]}])"),
        notesRelease("older", "2025-02-01", R"([{"title":"x","body":"b","platforms":["ios","mac"]},{"title":"Mac","body":"b","platforms":["Mac","macOS"]},{"title":"none","body":"b","platforms":[]}])"),
        notesRelease("ios", "2025-01-01", R"([{"title":"y","body":"b","platforms":["ios"]}])"),
        notesRelease("oldest", "2024-01-01", kMacHighlight),
    }));
    const QString mac = QStringLiteral("mac");
    EXPECT_TRUE(ReleaseHighlights::highlightsFor(catalog[0], mac).isEmpty());
    // Only "x" names exactly "mac": "Mac" and "macOS" do not match, and an empty platform list
    // matches nothing.
    ASSERT_EQ(ReleaseHighlights::highlightsFor(catalog[1], mac).size(), 1);
    EXPECT_EQ(ReleaseHighlights::highlightsFor(catalog[1], mac).first().title, QStringLiteral("x"));
    // The latest is never past, even without a highlight; releases with nothing for mac are left out.
    EXPECT_EQ(notesIds(ReleaseHighlights::pastReleases(catalog, mac)), (QStringList{"older", "oldest"}));
    EXPECT_TRUE(ReleaseHighlights::pastReleases(catalog.mid(0, 1), mac).isEmpty());
}

TEST(ReleaseHighlights, DatesAreWrittenOutInUsEnglishWhateverTheLocale)
{
    // Holds the process-wide default locale, which must be put back at the end or later tests
    // would run under the German one.
    const QLocale before;
    QLocale::setDefault(QLocale(QLocale::German, QLocale::Germany));
    const struct {
        const char *date;
        const char *shown;
    } cases[] = {
        {"2025-03-05", "March 5, 2025"}, {"2024-12-31", "December 31, 2024"}, {"2025-3", "2025-3"},
        {"2025-3-05", "2025-3-05"},       {"2025-02-30", "2025-02-30"},         {"soon", "soon"},
    };
    // Only a full, real date is rewritten. 2025-3-05 lacks a zero and 2025-02-30 does not exist,
    // so both come back as written.
    for (const auto &c : cases) {
        ReleaseHighlights release;
        release.date = QString::fromLatin1(c.date);
        EXPECT_EQ(ReleaseHighlights::displayDate(release), QString::fromUtf8(c.shown)) << c.date;
    }
    QLocale::setDefault(before);
}

TEST(ReleaseHighlights, TheShippedCatalogueLoadsOnceAndIsNotEmpty)
{
    const QList<ReleaseHighlights> &first = ReleaseHighlights::all();
    EXPECT_FALSE(first.isEmpty());
    // Comparing addresses shows that both calls return the same list object, not an equal copy.
    EXPECT_EQ(&first, &ReleaseHighlights::all());
    EXPECT_EQ(first, loadReleaseHighlights());
}

TEST(WhatsNewSeen, TheOpeningRuleAndTheSeenMarker)
{
    // Declared before defaults, so the folder is removed only after the object using its file is
    // destroyed.
    QTemporaryDir dir;
    UserDefaults defaults(dir.filePath(QStringLiteral("defaults.ini")));
    const QString key = QString::fromLatin1(kWhatsNewSeenKey);
    const QList<ReleaseHighlights> r12 = decodeReleaseHighlights(notesFile({notesRelease("r-12", "2025-01-01")}));
    // r-13 comes last in the file but is the latest once decoding has sorted by date.
    const QList<ReleaseHighlights> r13 =
        decodeReleaseHighlights(notesFile({notesRelease("r-12", "2025-01-01"), notesRelease("r-13", "2025-02-01")}));
    const QList<ReleaseHighlights> empty;

    // Empty catalogue: nothing opens and nothing is written.
    EXPECT_EQ(WhatsNewSeen(empty, defaults).applyOpeningRule(), WhatsNewOpening::none);
    WhatsNewSeen(empty, defaults).markSeen();
    EXPECT_FALSE(defaults.contains(key));

    // No marker: the latest is taken as seen without being shown.
    EXPECT_EQ(WhatsNewSeen(r12, defaults).applyOpeningRule(), WhatsNewOpening::none);
    // The rule itself wrote this marker although it returned none, which is why the same call now
    // answers keepClosed.
    EXPECT_EQ(defaults.string(key), QStringLiteral("r-12"));
    EXPECT_EQ(WhatsNewSeen(r12, defaults).applyOpeningRule(), WhatsNewOpening::keepClosed);
    // A new release opens the panel until it is marked seen.
    EXPECT_EQ(WhatsNewSeen(r13, defaults).applyOpeningRule(), WhatsNewOpening::open);
    // Asking twice shows that an open answer writes no marker; each WhatsNewSeen is a temporary,
    // so only defaults carries the state.
    EXPECT_EQ(WhatsNewSeen(r13, defaults).applyOpeningRule(), WhatsNewOpening::open);
    WhatsNewSeen(r13, defaults).markSeen();
    EXPECT_EQ(WhatsNewSeen(r13, defaults).applyOpeningRule(), WhatsNewOpening::keepClosed);
    // Any other marker opens it, a newer or unknown one too.
    defaults.setValue(key, QStringLiteral("r-99"));
    EXPECT_EQ(WhatsNewSeen(r13, defaults).applyOpeningRule(), WhatsNewOpening::open);
    // With no latest release to record, marking seen must leave the existing marker alone.
    WhatsNewSeen(empty, defaults).markSeen();
    EXPECT_EQ(defaults.string(key), QStringLiteral("r-99"));
}

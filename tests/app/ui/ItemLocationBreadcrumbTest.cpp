/*
 * Tests the breadcrumb that tells where a library item lives, first through its pure text and path
 * functions and then as a widget that loads its path asynchronously. FakeFolders stands in for the
 * folder service: the widget calls its two coroutines, and the tests steer delays, failures and
 * the order of answers through its fields. Its request and answer counters tell a test when
 * nothing is in flight any more, which is the moment to check that a late or failed answer changed
 * nothing. The fake has to outlive its coroutines, since they keep a plain pointer to it.
 */
#include "app/ui/ItemLocationBreadcrumb.h"

#include "support/TestSupport.h"

#include <QCoroTimer>
#include <QSet>
#include <QSignalSpy>

#include <gtest/gtest.h>

#include <chrono>
#include <stdexcept>

namespace quillary {
namespace {

// The note flag switches url and platform together; the tests below expect such an item to end in
// "Note" and the others in "Web".
LibraryItem itemWith(const QString &id, std::optional<QString> folderName, bool note = false)
{
    LibraryItem item;
    item.userItemId = id;
    item.url = note ? QStringLiteral("urn:manual:note") : QStringLiteral("https://example.com/a");
    item.platform = note ? QStringLiteral("manual") : QStringLiteral("webpage");
    item.folderName = std::move(folderName);
    return item;
}

Folder folder(const QString &id, const QString &name, std::optional<QString> parent = std::nullopt)
{
    Folder f;
    f.id = id;
    f.name = name;
    f.parentId = std::move(parent);
    return f;
}

TEST(ItemLocationBreadcrumbTest, FullAndShortTexts)
{
    const LibraryItem web = itemWith(QStringLiteral("i1"), std::nullopt);
    const LibraryItem inboxNote = itemWith(QStringLiteral("i2"), QStringLiteral("Inbox"), true);
    struct Case {
        LibraryItem item;
        QStringList path;
        QString full;
        QString shortened;
    };
    // A loaded path wins over the item's own folderName, as the last row shows: Projects replaces
    // Inbox. With an empty path folderName is used, and without that the text is just "Library".
    // Shortening starts at two folders and keeps the last one: A / B / C / Web becomes .. / C /
    // Web.
    const std::vector<Case> cases = {
        {web, {}, QStringLiteral("Library"), QStringLiteral("Library")},
        {inboxNote, {}, QStringLiteral("Inbox / Note"), QStringLiteral("Inbox / Note")},
        {web, {QStringLiteral("Work")}, QStringLiteral("Work / Web"), QStringLiteral("Work / Web")},
        {web, {QStringLiteral("Work"), QStringLiteral("Clients")}, QStringLiteral("Work / Clients / Web"), QStringLiteral(".. / Clients / Web")},
        {web, {QStringLiteral("A"), QStringLiteral("B"), QStringLiteral("C")}, QStringLiteral("A / B / C / Web"), QStringLiteral(".. / C / Web")},
        {inboxNote, {QStringLiteral("Projects")}, QStringLiteral("Projects / Note"), QStringLiteral("Projects / Note")},
    };
    for (const Case &c : cases) {
        EXPECT_EQ(ItemLocationBreadcrumb::fullText(c.item, c.path), c.full);
        EXPECT_EQ(ItemLocationBreadcrumb::shortText(c.item, c.path), c.shortened);
    }
}

TEST(ItemLocationBreadcrumbTest, FolderPathWalksParentsAndStopsAtGapsAndLoops)
{
    // Holds the awkward shapes on purpose: x and y are each other's parent, the parent of o is not
    // in the list, and id a occurs twice.
    const QList<Folder> folders = {
        folder(QStringLiteral("a"), QStringLiteral("A")),
        folder(QStringLiteral("b"), QStringLiteral("B"), QStringLiteral("a")),
        folder(QStringLiteral("c"), QStringLiteral("C"), QStringLiteral("b")),
        folder(QStringLiteral("x"), QStringLiteral("X"), QStringLiteral("y")),
        folder(QStringLiteral("y"), QStringLiteral("Y"), QStringLiteral("x")),
        folder(QStringLiteral("o"), QStringLiteral("Orphan"), QStringLiteral("gone")),
        folder(QStringLiteral("a"), QStringLiteral("Duplicate A")),
    };
    struct Case {
        QStringList ids;
        QStringList expected;
    };
    // The walk goes up from the first id and the result is listed root first, so c gives A, B, C.
    // From x it goes to y and stops when it meets x again, giving Y, X. A missing parent ends the
    // path at the orphan, the first of two entries with one id counts, and an unknown id gives an
    // empty path.
    const std::vector<Case> cases = {
        {{QStringLiteral("c")}, {QStringLiteral("A"), QStringLiteral("B"), QStringLiteral("C")}},
        {{QStringLiteral("a")}, {QStringLiteral("A")}},
        {{QStringLiteral("b"), QStringLiteral("c")}, {QStringLiteral("A"), QStringLiteral("B")}},
        {{QStringLiteral("x")}, {QStringLiteral("Y"), QStringLiteral("X")}},
        {{QStringLiteral("o")}, {QStringLiteral("Orphan")}},
        {{QStringLiteral("missing")}, {}},
        {{}, {}},
    };
    for (const Case &c : cases) {
        EXPECT_EQ(ItemLocationBreadcrumb::folderPath(c.ids, folders), c.expected) << c.ids.join(u',').toStdString();
    }
}

// Folder answers after a short delay (the items named in slowItems only once the test lets
// them go), counting requests and answers; failing when told to. A test that expects a late answer to change
// nothing waits until every request has been answered, then looks.
struct FakeFolders {
    QHash<QString, QStringList> itemFolders;
    QList<Folder> folders;
    QSet<QString> slowItems;
    bool slowGoFree = false;
    bool failIds = false;
    bool failFolders = false;
    // Counts the ids calls alone, while requests counts both kinds, so a test can tell whether an
    // item was looked up again.
    int idRequests = 0;
    int requests = 0;
    int answers = 0;

    // Both lambdas capture this, so the fake must stay in place, neither moved nor destroyed,
    // while a widget may still call them.
    ItemLocationBreadcrumb::FolderSource source()
    {
        return {[this](QString itemId) { return ids(this, std::move(itemId)); }, [this] { return list(this); }};
    }

    // Also true before the first request (0 == 0), so a wait on it means something only once a
    // request has started.
    [[nodiscard]] bool allAnswered() const { return answers == requests; }

    // Static, with the fake and the id as parameters, because a coroutine keeps its parameters in
    // its own frame. The id is taken by value and so stays valid across the waits, even when the
    // caller's string is gone.
    static QCoro::Task<QStringList> ids(FakeFolders *self, QString itemId)
    {
        // Counted before the first wait: a QCoro task runs at once up to that point, so a test can
        // read the counters straight after the call that started the request.
        ++self->idRequests;
        ++self->requests;
        co_await QCoro::sleepFor(std::chrono::milliseconds(20));
        // Held by the test, not by a longer delay: on a loaded machine both delays may end in
        // one pass of the event loop, and the slow answer would no longer come last.
        while (self->slowItems.contains(itemId) && !self->slowGoFree) {
            co_await QCoro::sleepFor(std::chrono::milliseconds(5));
        }
        // Counted before the answer goes out: whoever awaits it has run by the time a test
        // sees the count.
        ++self->answers;
        // Thrown after the answer was counted, so a failed request also counts as answered and
        // allAnswered can become true.
        if (self->failIds) {
            throw std::runtime_error("offline");
        }
        QStringList result = self->itemFolders.value(itemId);
        co_return result;
    }

    static QCoro::Task<FoldersResponse> list(FakeFolders *self)
    {
        ++self->requests;
        // Shorter than the 20 ms of ids, so the folder list is normally there before the item's
        // folder ids.
        co_await QCoro::sleepFor(std::chrono::milliseconds(10));
        ++self->answers;
        if (self->failFolders) {
            throw std::runtime_error("offline");
        }
        FoldersResponse response;
        response.folders = self->folders;
        co_return response;
    }
};

TEST(ItemLocationBreadcrumbTest, LoadsThePathWhenShownAndOnItemChange)
{
    FakeFolders fake;
    fake.folders = {folder(QStringLiteral("w"), QStringLiteral("Work")), folder(QStringLiteral("c"), QStringLiteral("Clients"), QStringLiteral("w"))};
    fake.itemFolders.insert(QStringLiteral("i1"), {QStringLiteral("c")});
    fake.itemFolders.insert(QStringLiteral("i2"), {QStringLiteral("w")});

    // Nothing is loaded until the widget is shown, so the text comes from folderName at first:
    // Clients / Web, without the parent Work.
    ItemLocationBreadcrumb crumb(itemWith(QStringLiteral("i1"), QStringLiteral("Clients")), nullptr, fake.source());
    EXPECT_EQ(crumb.fullText(), QStringLiteral("Clients / Web"));
    crumb.show();
    ASSERT_TRUE(test::waitUntil([&] { return !crumb.path().isEmpty(); }));
    EXPECT_EQ(crumb.fullText(), QStringLiteral("Work / Clients / Web"));
    EXPECT_EQ(crumb.toolTip(), QStringLiteral("Work / Clients / Web"));

    // Full text when it fits, the short one (head elided if needed) when it does not.
    crumb.resize(crumb.sizeHint());
    EXPECT_EQ(crumb.shownText(), QStringLiteral("Work / Clients / Web"));
    // One pixel wider than the short text needs, which is too narrow for the full one.
    crumb.resize(QFontMetrics(crumb.font()).horizontalAdvance(QStringLiteral(".. / Clients / Web")) + 1, crumb.height());
    EXPECT_EQ(crumb.shownText(), QStringLiteral(".. / Clients / Web"));
    EXPECT_EQ(crumb.toolTip(), QStringLiteral("Work / Clients / Web"));
    // At 40 pixels the short text does not fit either, and it is cut at its head so that the end,
    // the nearest folder and the kind, stays readable.
    crumb.resize(40, crumb.height());
    EXPECT_TRUE(crumb.shownText().startsWith(QStringLiteral("…"))) << crumb.shownText().toStdString();

    // Same key: no new request. New id: the path resets and reloads.
    const int requests = fake.idRequests;
    crumb.setItem(itemWith(QStringLiteral("i1"), QStringLiteral("Clients")));
    EXPECT_EQ(fake.idRequests, requests);
    crumb.setItem(itemWith(QStringLiteral("i2"), std::nullopt));
    // The old path is dropped at once, before the new answer, so i2 is not shown under the folders
    // of i1. As i2 has no folderName, the text falls back to Library.
    EXPECT_TRUE(crumb.path().isEmpty());
    EXPECT_EQ(crumb.fullText(), QStringLiteral("Library"));
    ASSERT_TRUE(test::waitUntil([&] { return crumb.path() == QStringList{QStringLiteral("Work")}; }));
    EXPECT_EQ(fake.idRequests, requests + 1);
}

TEST(ItemLocationBreadcrumbTest, FailedRequestsKeepTheFallbackText)
{
    // Either request failing is enough to leave the path unknown, so each one fails in turn while
    // the other succeeds.
    for (const bool idsFail : {true, false}) {
        SCOPED_TRACE(idsFail ? "ids fail" : "folders fail");
        FakeFolders fake;
        fake.folders = {folder(QStringLiteral("w"), QStringLiteral("Work"))};
        fake.itemFolders.insert(QStringLiteral("n1"), {QStringLiteral("w")});
        fake.failIds = idsFail;
        fake.failFolders = !idsFail;
        ItemLocationBreadcrumb crumb(itemWith(QStringLiteral("n1"), QStringLiteral("Inbox"), true), nullptr,
                                     fake.source());
        // Connected before show, so that a signal sent while loading starts would be seen too.
        QSignalSpy changed(&crumb, &ItemLocationBreadcrumb::pathChanged);
        crumb.show();
        // Both requests start inside show, neither waiting for the other's answer. The check also
        // keeps the wait below from passing at 0 == 0.
        ASSERT_EQ(fake.requests, 2);
        ASSERT_TRUE(test::waitUntil([&] { return fake.allAnswered(); }));
        EXPECT_TRUE(crumb.path().isEmpty());
        EXPECT_EQ(changed.size(), 0);
        EXPECT_EQ(crumb.fullText(), QStringLiteral("Inbox / Note"));
    }
}

TEST(ItemLocationBreadcrumbTest, ARunReplacedOrHiddenIsDropped)
{
    FakeFolders fake;
    fake.folders = {folder(QStringLiteral("w"), QStringLiteral("Work")), folder(QStringLiteral("p"), QStringLiteral("Personal"))};
    fake.itemFolders.insert(QStringLiteral("i1"), {QStringLiteral("w")});
    fake.itemFolders.insert(QStringLiteral("i2"), {QStringLiteral("p")});
    // The first item's answer is held, so it lands after the second item's.
    fake.slowItems.insert(QStringLiteral("i1"));
    {
        ItemLocationBreadcrumb crumb(itemWith(QStringLiteral("i1"), std::nullopt), nullptr, fake.source());
        crumb.show();
        // Replaces the item while the request for i1 is still waiting, so two runs overlap.
        crumb.setItem(itemWith(QStringLiteral("i2"), std::nullopt));
        ASSERT_TRUE(test::waitUntil([&] { return !crumb.path().isEmpty(); }));
        // Proves that the answer for i1 is still outstanding; otherwise the release below would
        // test nothing.
        EXPECT_LT(fake.answers, fake.requests);
        fake.slowGoFree = true;
        ASSERT_TRUE(test::waitUntil([&] { return fake.allAnswered(); }));
        // The late answer would have given Work, so Personal shows that the replaced run was
        // ignored.
        EXPECT_EQ(crumb.path(), QStringList{QStringLiteral("Personal")});
    }
    {
        ItemLocationBreadcrumb crumb(itemWith(QStringLiteral("i2"), std::nullopt), nullptr, fake.source());
        QSignalSpy changed(&crumb, &ItemLocationBreadcrumb::pathChanged);
        crumb.show();
        // Hidden before the event loop has run, so no answer can have arrived yet; both come back
        // to a hidden widget.
        crumb.hide();
        ASSERT_TRUE(test::waitUntil([&] { return fake.allAnswered(); }));
        EXPECT_TRUE(crumb.path().isEmpty());
        EXPECT_EQ(changed.size(), 0);
    }
    {
        // The widget goes away while its requests are in flight; their answers find nobody.
        auto *crumb = new ItemLocationBreadcrumb(itemWith(QStringLiteral("i1"), std::nullopt), nullptr, fake.source());
        // slowGoFree is still true from the first block, so i1 is no longer held and answers after
        // its normal delay.
        crumb->show();
        delete crumb;
        // The coroutines go on after the widget is gone and still use fake, so the test must not
        // return before they have answered.
        ASSERT_TRUE(test::waitUntil([&] { return fake.allAnswered(); }));
    }
}

} // namespace
} // namespace quillary

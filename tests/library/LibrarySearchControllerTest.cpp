/*
 * Checks the wording of the library header's texts, then drives a LibrarySearchController against
 * a real model and the fixture's service. Each controller test makes its own controller on the
 * shared model, acts on it, and reads the result from two sides: the model's state at once, and
 * the service's request log after waiting. Requests are counted relative to a starting value, so
 * the fixture's own loads don't matter. A wait has to come before the last query is read, because
 * the request is answered later.
 */
#include "../app/LibraryModelFixture.h"

#include "app/model/WindowCommands.h"
#include "library/LibrarySearchController.h"
#include "platform/NotificationBus.h"

#include <QSignalSpy>

namespace quillary::test {
namespace {

TEST(LibraryHeaderTexts, SortLabelTooltipAndTitle)
{
    EXPECT_EQ(librarySortLabel("created"), "Date created");
    EXPECT_EQ(librarySortLabel("relevance"), "Last edited") << "a key the menu does not list";
    EXPECT_EQ(librarySortTooltip("created", ""), "Sort: Date created");
    EXPECT_EQ(librarySortTooltip("created", "q"), "Search results are ordered by relevance");

    const QList<Folder> folders{{"f1", "Work", std::nullopt, 0}};
    struct Case {
        AppModel::Scope scope;
        QString expected;
    };
    // Only "f1" is in the folder list, so the scope for "gone" finds no name and the title falls
    // back to "Folder".
    const std::vector<Case> cases{
        {AppModel::Scope::all(), "Library"},
        {AppModel::Scope::trash(), "Trash"},
        {AppModel::Scope::folder("f1"), "Work"},
        {AppModel::Scope::folder("gone"), "Folder"},
    };
    for (const Case &c : cases) {
        EXPECT_EQ(libraryListTitle(c.scope, folders), c.expected) << c.expected.toStdString();
    }
}

class LibrarySearchControllerTest : public LibraryModelTest {
protected:
    qsizetype pages() { return requestCount("GET", "/api/library/items"); }
    // Needs at least one logged page request, since last() on an empty list is invalid.
    QByteArray lastPageQuery() { return service().requestLog().matching("GET", "/api/library/items").last().rawQuery; }
    // Waits for the reload that the last action started to be answered.
    void waitForPages(qsizetype count)
    {
        // The count must match exactly, so a surplus reload that stays in the log times out here.
        // A failed ASSERT leaves only this helper; the calling test runs on.
        ASSERT_TRUE(waitUntil([&] { return pages() == count && !model().library().initialLoading(); })) << pages();
    }
};

TEST_F(LibrarySearchControllerTest, OnlyReturnOrEmptyingTheFieldChangesTheQuery)
{
    addRow("a", 1);
    reload();
    LibrarySearchController search(model());
    const qsizetype start = pages();

    search.setSearchText("Alp");
    search.setSearchText("Alpha ");
    EXPECT_EQ(model().library().query(), "") << "typing does not search";
    search.submit();
    EXPECT_EQ(model().library().query(), "Alpha ") << "the text as typed, not trimmed";
    waitForPages(start + 1);
    EXPECT_TRUE(lastPageQuery().contains("q=Alpha")) << lastPageQuery().toStdString();

    search.setSearchText("A");
    search.setSearchText("");
    EXPECT_EQ(model().library().query(), "");
    waitForPages(start + 2);
    EXPECT_FALSE(lastPageQuery().contains("q=")) << lastPageQuery().toStdString();

    // Without a query, emptying the field does nothing; the clear button reloads regardless.
    search.setSearchText("B");
    search.setSearchText("");
    search.clear();
    waitForPages(start + 3);
    EXPECT_EQ(pages(), start + 3) << "only the clear button reloaded";
}

TEST_F(LibrarySearchControllerTest, TheFieldFollowsTheQueryOnlyWhenTheQueryChanges)
{
    addRow("a", 1);
    reload();
    LibrarySearchController search(model());
    QSignalSpy texts(&search, &LibrarySearchController::searchTextChanged);
    search.setSearchText("typed");
    search.submit();
    // The argument is evaluated before the wait begins, so this relies on the request from
    // submit() not being in the log yet. Were it already counted, the wait would look for a second
    // one.
    waitForPages(pages() + 1);

    search.setSearchText("still typing");
    model().library().setSelectedId(QStringLiteral("a"));
    EXPECT_EQ(search.searchText(), "still typing") << "another change of the model keeps the typed text";

    runTask(model().library().showScope(AppModel::Scope::trash()));
    EXPECT_EQ(search.searchText(), "") << "a change of scope empties the query and the field with it";
    EXPECT_EQ(texts.last().first().toString(), "");
}

TEST_F(LibrarySearchControllerTest, ChoosingASortKeyReloadsEvenTheCurrentOne)
{
    reload();
    LibrarySearchController search(model());
    const qsizetype start = pages();
    search.chooseSort(model().library().sort());
    waitForPages(start + 1);
    search.chooseSort("created");
    EXPECT_EQ(model().library().sort(), "created");
    waitForPages(start + 2);
    EXPECT_TRUE(lastPageQuery().contains("sort=created")) << lastPageQuery().toStdString();
}

TEST_F(LibrarySearchControllerTest, SearchLibraryCommandBringsTheLibraryUpAndAsksForFocus)
{
    LibrarySearchController search(model());
    QSignalSpy focus(&search, &LibrarySearchController::focusRequested);
    // Starting away from the library makes the change of destination visible below.
    model().navigation().navigate(AppModel::Destination::home);
    // No wait follows, so the test also requires the command to be handled before post() returns.
    model().services().bus->post(QString::fromLatin1(WindowCommands::kSearchFocus));
    EXPECT_EQ(model().navigation().destination(), AppModel::Destination::library);
    EXPECT_EQ(focus.count(), 1);

    // The library is already up here, yet focus must be requested again: the count goes from 1 to
    // 2.
    search.focusSearch();
    EXPECT_EQ(model().navigation().destination(), AppModel::Destination::library);
    EXPECT_EQ(focus.count(), 2);
}

} // namespace
} // namespace quillary::test

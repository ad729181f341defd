/*
 * Feeds link texts to the model and checks what each one changes: the page, the selection, the
 * item chat, the notifications posted or the requests sent. The fixture records what the
 * notification bus posts, so a test can compare a link's whole effect with a table row. Where
 * leftover state would blur a result, a test builds its own AppModel on the same services and
 * service rows. Rows added to the service reach a model only through a reload, so tests either run
 * one first or wait for the one the link starts. Time moves only by hand, through the fixture's
 * clock.
 */
#include "app/LibraryModelFixture.h"
#include "app/ModelChangeSpy.h"

#include "app/model/DeepLink.h"
#include "app/model/WindowCommands.h"
#include "platform/Diagnostics.h"
#include "support/RecordingDiagnostics.h"

#include <QSignalSpy>

namespace quillary::test {
namespace {

using Destination = AppModel::Destination;

// One notification as the tests compare it. The object is optional because a missing object and an
// empty text are different results: settings?tab= posts an empty text, settings?tab posts none.
struct Posted {
    QString name;
    std::optional<QString> object;
    bool operator==(const Posted &) const = default;
};

void PrintTo(const Posted &posted, std::ostream *os)
{
    *os << posted.name.toStdString() << "(" << posted.object.value_or(QStringLiteral("<none>")).toStdString() << ")";
}

class DeepLinkRoutingTest : public LibraryModelTest {
protected:
    // The base set-up runs first, and the recorder is connected before a test body can send a
    // link, so no posting caused by a test is missed.
    void SetUp() override
    {
        LibraryModelTest::SetUp();
        QObject::connect(&m_bus, &NotificationBus::posted, [this](const QString &name, const QVariantMap &info) {
            // An empty map stands for no object. A map with content has to yield a text; if it
            // does not, the test fails here, because the recorded entry alone would look just like
            // a posting without an object.
            m_seen.append({name, info.isEmpty() ? std::nullopt : WindowCommands::textObject(info)});
            if (!info.isEmpty() && !m_seen.last().object) {
                ADD_FAILURE() << "object that is not a text on " << name.toStdString();
            }
        });
    }

    // The url prefix is what makes a row a note: id note-2 gets urn:manual:note:note-2. Rows from
    // plain addRow serve as web pages.
    void addNoteRow(const QString &id, int minutesAgo, bool pinned = false)
    {
        addRow(id, minutesAgo, pinned).url = QStringLiteral("urn:manual:note:") + id;
    }

    // Postings in the order they arrived. Nothing empties the list between links unless the test
    // does so itself.
    QList<Posted> m_seen;
};

// Where a command navigates, the start page differs from the expected one, so an ignored link
// would show. Where it only posts, both are chat, so an unwanted page change would show.
TEST_F(DeepLinkRoutingTest, EachCommandWordNavigatesPostsOrDoesNothing)
{
    struct Case {
        const char *url;
        Destination start;
        Destination expected;
        QList<Posted> posted;
    };
    const QString settings = QString::fromLatin1(WindowCommands::kSettings);
    // The spellings with two slashes, one slash and none lead to the same command. With a repeated
    // key the first one counts even without a value: tab&tab=general posts no object. Import drops
    // its query and posts no object either.
    const std::vector<Case> cases = {
        {"quillarymac://home", Destination::map, Destination::home, {}},
        {"quillarymac:home", Destination::map, Destination::home, {}},
        {"quillarymac:/home/", Destination::map, Destination::home, {}},
        {"quillarymac://chat", Destination::home, Destination::chat, {}},
        {"quillarymac://map", Destination::home, Destination::map, {}},
        {"quillarymac://settings?tab=general", Destination::chat, Destination::chat, {{settings, QString("general")}}},
        {"quillarymac://settings?tab=", Destination::chat, Destination::chat, {{settings, QString()}}},
        {"quillarymac://settings?tab", Destination::chat, Destination::chat, {{settings, std::nullopt}}},
        {"quillarymac://settings", Destination::chat, Destination::chat, {{settings, std::nullopt}}},
        {"quillarymac://settings?tab&tab=general", Destination::chat, Destination::chat, {{settings, std::nullopt}}},
        {"quillarymac://feedback", Destination::chat, Destination::chat, {{"quillary.mac.feedback", std::nullopt}}},
        {"quillarymac://import?x=1", Destination::chat, Destination::chat, {{"quillary.mac.import", std::nullopt}}},
    };
    for (const Case &c : cases) {
        // Cleared before the page is set, so a notification posted by navigate itself would also
        // end up in the comparison below.
        m_seen.clear();
        model().navigation().navigate(c.start);
        model().handleDeepLink(QString::fromUtf8(c.url));
        EXPECT_EQ(model().navigation().destination(), c.expected) << c.url;
        EXPECT_EQ(m_seen, c.posted) << c.url;
    }
}

// Command words are matched by case and as a whole: Home is not home, and library/extra is not
// library. Words that need a sign-in callback or a probe handler count as unknown while none is
// there.
TEST_F(DeepLinkRoutingTest, LinksThatNameNoCommandChangeNothingAtAll)
{
    addRow("a", 1);
    reload();
    model().navigation().navigate(Destination::map);
    // Counts all requests the service has logged, so a link that quietly reloaded a list would be
    // noticed even if the model looked the same afterwards.
    const auto requests = [this] { return service().requestLog().entries().size(); };
    const qsizetype before = requests();
    // Created after the reload and the page change, so that their own change signals are not
    // counted.
    ModelChangeSpy changes(model());
    // Without a waiting sign-in and without the window's probes installed.
    for (const char *url : {"quillarymac://open", "quillarymac://Home", "quillarymac:library/extra",
                            "quillarymac://auth/callback?code=1", "quillarymac://frame", "quillarymac://debug-share",
                            "quillarymac://debug-dock", "quillarymac://nothing", "quillarymac://", "not a link"}) {
        // Neither the spy nor the recorded list is reset between links, so after the first link
        // that has an effect the later ones fail too. Look at the first url reported.
        model().handleDeepLink(QString::fromUtf8(url));
        EXPECT_EQ(changes.count(), 0) << url;
        EXPECT_TRUE(m_seen.isEmpty()) << url;
    }
    EXPECT_EQ(model().navigation().destination(), Destination::map);
    EXPECT_EQ(requests(), before);
}

// Runs with a callback that accepts the link and with one that refuses it. The outcome for the
// model is the same: a refused link does not fall through to another command.
TEST_F(DeepLinkRoutingTest, AnAuthLinkGoesWholeToTheWaitingSignInAndNowhereElse)
{
    for (const bool consumed : {true, false}) {
        QStringList handed;
        AppModel::Services services = m_services;
        // The callback goes in with the services, so it must be set on the copy before the model
        // is built from it. The list it writes to is declared earlier and therefore outlives the
        // model.
        services.googleCallback = [&handed, consumed](const QString &url) {
            handed << url;
            return consumed;
        };
        AppModel fresh(services);
        ModelChangeSpy changes(fresh);
        fresh.handleDeepLink(QStringLiteral("quillarymac://auth/callback?code=abc&state=x"));
        fresh.handleDeepLink(QStringLiteral("quillarymac:auth"));
        // The callback gets the text unchanged, with its query and in the spelling without slashes
        // too.
        EXPECT_EQ(handed, (QStringList{"quillarymac://auth/callback?code=abc&state=x", "quillarymac:auth"}));
        EXPECT_EQ(changes.count(), 0) << "consumed " << consumed;
        EXPECT_EQ(fresh.navigation().destination(), Destination::home);
    }
}

// Row a is there on purpose: opening the library with nothing selected picks the first row, so a
// selection other than a shows that the draft was chosen after the page change.
TEST_F(DeepLinkRoutingTest, NewNoteOpensTheLibraryThenSelectsAFreshDraft)
{
    addRow("a", 1);
    reload();
    model().handleDeepLink(QStringLiteral("quillarymac://new-note"));
    EXPECT_EQ(model().navigation().destination(), Destination::library);
    ASSERT_TRUE(model().library().selectedId().has_value());
    EXPECT_NE(*model().library().selectedId(), QStringLiteral("a")) << "the draft, not the first row";
    ASSERT_TRUE(model().library().selectedItemCache().has_value());
    // The cached item must belong to the selected id; a cache still holding row a would show the
    // wrong item beside the right selection.
    EXPECT_EQ(model().library().selectedItemCache()->userItemId, *model().library().selectedId());
    EXPECT_TRUE(model().library().selectedItemCache()->url.startsWith(QLatin1String("urn:manual:note")));
    EXPECT_EQ(itemIds(), (QStringList{"a"})) << "a draft is not listed until it gets text";
}

TEST_F(DeepLinkRoutingTest, AFloodOfNewNoteLinksMakesOneNotePerBurst)
{
    addRow("a", 1);
    reload();
    // Counts the drafts kept by the note service, since drafts without text do not appear in the
    // list.
    const auto drafts = [this] { return m_services.noteBirth->drafts().size(); };
    // Fifty in one message, then a trickle with less than a second between links.
    for (int i = 0; i < 50; ++i) {
        model().handleDeepLink(QStringLiteral("quillarymac://new-note"));
    }
    EXPECT_EQ(drafts(), 1);
    const std::optional<QString> first = model().library().selectedId();
    for (int i = 0; i < 10; ++i) {
        // Ten steps of 900 ms make 9 seconds in all, yet there is still one draft. The quiet time
        // is therefore measured from the latest link, including links that made no note, and not
        // from the first link of the burst.
        m_clock.advance(900);
        model().handleDeepLink(QStringLiteral("quillarymac:new-note"));
    }
    EXPECT_EQ(drafts(), 1);
    EXPECT_EQ(model().library().selectedId(), first);
    // Links that only read still act every time, inside the burst too.
    model().handleDeepLink(QStringLiteral("quillarymac://home"));
    EXPECT_EQ(model().navigation().destination(), Destination::home);
    model().handleDeepLink(QStringLiteral("quillarymac://new-note"));
    // A link inside the burst still opens the library; only the making of another note is held
    // back.
    EXPECT_EQ(model().navigation().destination(), Destination::library);
    EXPECT_EQ(drafts(), 1);

    // A link after a quiet spell is a new burst: a new note.
    m_clock.advance(5000);
    // The gap is now 5000 ms, against 900 ms in the trickle above, so the count goes from 1 to 2
    // and the selection moves to the new draft.
    model().handleDeepLink(QStringLiteral("quillarymac://new-note"));
    EXPECT_EQ(drafts(), 2);
    EXPECT_NE(model().library().selectedId(), first);
}

// Each case starts from the same four rows, aged 1, 2, 3 and 9 minutes, with the oldest one
// pinned. That keeps the pinned row, the newest row and the newest note apart, so each selecting
// word has its own answer.
TEST_F(DeepLinkRoutingTest, LibraryLinkSetsTheItemChatAndSelectsByWordOrId)
{
    struct Case {
        const char *name;
        bool pinnedNote; // the pinned row is a note, else a web page
        const char *query;
        std::optional<QString> selected;
        bool chatOpen;
        std::optional<QString> chatRequest;
    };
    // With a pinned web page, firstNote passes over pin and web-1 and lands on note-2. Without a
    // select word the choice is web-1, because navigate looks at the unpinned rows first, while
    // select=first begins with the pinned ones. The chat request keeps the word as written:
    // select=first selects pin but requests first.
    const std::vector<Case> cases = {
        {"first takes the pinned row first", true, "select=first", QString("pin"), false, std::nullopt},
        {"firstNote takes a pinned note", true, "select=firstNote", QString("pin"), false, std::nullopt},
        {"newestNote never takes a pinned note", true, "select=newestNote", QString("note-2"), false, std::nullopt},
        {"firstNote past a pinned web page", false, "select=firstNote", QString("note-2"), false, std::nullopt},
        {"an id", true, "select=web-3", QString("web-3"), false, std::nullopt},
        {"chat=1 with an id", true, "chat=1&select=web-3", QString("web-3"), true, QString("web-3")},
        {"chat=1 with a word keeps the word", false, "chat=1&select=first", QString("pin"), true, QString("first")},
        {"chat=true keeps the chat closed", true, "chat=true&select=web-3", QString("web-3"), false, std::nullopt},
        {"chat=1 alone opens the chat, selects as navigate does", true, "chat=1", QString("web-1"), true, std::nullopt},
        {"no select: navigate's choice", true, "", QString("web-1"), false, std::nullopt},
    };
    for (const Case &c : cases) {
        // The service outlives the cases, so the rows of the previous case have to go before the
        // same ids are added again.
        service().state().items.clear();
        addRow("web-1", 1);
        addNoteRow("note-2", 2);
        addRow("web-3", 3);
        if (c.pinnedNote) {
            addNoteRow("pin", 9, true);
        } else {
            addRow("pin", 9, true);
        }
        AppModel fresh(m_services);
        // The reload is finished before the link is sent, so the lists are filled and the link's
        // selection can be checked at once, without waiting.
        runTask(fresh.library().reload());
        fresh.handleDeepLink(QStringLiteral("quillarymac://library?") + QString::fromUtf8(c.query));
        EXPECT_EQ(fresh.navigation().destination(), Destination::library) << c.name;
        EXPECT_EQ(fresh.library().selectedId(), c.selected) << c.name;
        ASSERT_TRUE(fresh.library().selectedItemCache().has_value()) << c.name;
        // Reading the expected value without a check works because each case above names a
        // selection. A case that expects none would need its own branch here.
        EXPECT_EQ(fresh.library().selectedItemCache()->userItemId, *c.selected) << c.name;
        EXPECT_EQ(fresh.navigation().itemChatOpen(), c.chatOpen) << c.name;
        EXPECT_EQ(fresh.navigation().chatOpenRequest(), c.chatRequest) << c.name;
    }
}

// The open chat and the pending request are separate state: a plain library link resets the first
// and leaves the second. Row b is used because it is not the first row, so a fresh choice by
// navigate would show as a.
TEST_F(DeepLinkRoutingTest, ALibraryLinkWithoutChatClosesTheItemChatButKeepsAPendingRequest)
{
    addRow("a", 1);
    addRow("b", 2);
    reload();
    model().handleDeepLink(QStringLiteral("quillarymac://library?chat=1&select=b"));
    ASSERT_TRUE(model().navigation().itemChatOpen());
    model().handleDeepLink(QStringLiteral("quillarymac://library"));
    EXPECT_FALSE(model().navigation().itemChatOpen());
    EXPECT_EQ(model().navigation().chatOpenRequest(), QString("b"))
        << "only the item page or a later chat link clears it";
    EXPECT_EQ(model().library().selectedId(), QString("b")) << "the selection stays";
}

TEST_F(DeepLinkRoutingTest, SelectionOnEmptyListsReloadsFirstThenPicksOrClears)
{
    // Counts list requests, which tells how many reloads have been started.
    const auto pages = [this] { return requestCountWithPrefix("GET", "/api/library/items"); };

    // A failed reload is dropped; the word works on the lists as they are (empty here).
    {
        AppModel fresh(m_services);
        // A selection that no row matches is set first, so that ending with none proves it was
        // cleared and not merely never set.
        fresh.library().setSelectedId(QStringLiteral("stale"));
        service().faults().failNext("GET", "/api/library/items", 500, QJsonObject{{"error", "down"}});
        // Called directly and run to its end. A library link would also start the reload of the
        // page change, and that one could use up the single planned failure.
        runTask(fresh.applyLinkSelection(QStringLiteral("first")));
        EXPECT_EQ(fresh.library().selectedId(), std::nullopt);
    }
    // Nothing on the service: both the page change and the selection reload; nothing is selected.
    {
        AppModel fresh(m_services);
        fresh.library().setSelectedId(QStringLiteral("stale"));
        const qsizetype before = pages();
        fresh.handleDeepLink(QStringLiteral("quillarymac://library?select=first"));
        // Two more list requests are expected, one from the page change and one from the
        // selection. The loading flag is checked as well because a request is counted before its
        // answer has been handled.
        ASSERT_TRUE(waitUntil([&] { return pages() == before + 2 && !fresh.library().initialLoading(); }));
        ASSERT_TRUE(waitUntil([&] { return !fresh.library().selectedId().has_value(); }));
    }
    // Rows arrive with the reload: the word picks among them.
    addRow("a", 1);
    addNoteRow("n", 2);
    {
        AppModel fresh(m_services);
        fresh.handleDeepLink(QStringLiteral("quillarymac://library?select=newestNote"));
        // Waits for the final choice, so a passing selection of row a by the page change does not
        // fail the test.
        ASSERT_TRUE(waitUntil([&] { return fresh.library().selectedId() == QStringLiteral("n"); }));
    }
}

// Covers the choice navigate makes without a link. It differs from select=first, which takes a
// pinned row before the unpinned ones.
TEST_F(DeepLinkRoutingTest, NavigateToTheLibrarySelectsOnlyWhenNothingIsSelected)
{
    struct Case {
        const char *name;
        QStringList unpinned;
        QStringList pinned;
        std::optional<QString> selectedBefore;
        std::optional<QString> expected;
    };
    const std::vector<Case> cases = {
        {"first of items before the pinned rows", {"a", "b"}, {"p"}, std::nullopt, QString("a")},
        {"only pinned rows: the first pinned", {}, {"p"}, std::nullopt, QString("p")},
        {"a selection stays", {"a", "b"}, {"p"}, QString("b"), QString("b")},
    };
    for (const Case &c : cases) {
        service().state().items.clear();
        int age = 0;
        for (const QString &id : c.unpinned) {
            // The age rises with each row, so rows are listed newest first in the order given: a
            // is 1 minute old, b is 2 and p is 3.
            addRow(id, ++age);
        }
        for (const QString &id : c.pinned) {
            addRow(id, ++age, true);
        }
        AppModel fresh(m_services);
        runTask(fresh.library().reload());
        // Set after the reload, so the case starts from exactly this selection whatever the reload
        // left behind.
        fresh.library().setSelectedId(c.selectedBefore);
        fresh.navigation().navigate(Destination::library);
        EXPECT_EQ(fresh.library().selectedId(), c.expected) << c.name;
    }
}

// Installing a sink is not enough: breadcrumbs are kept back until reporting has started, so the
// first two links leave none in the early sink.
TEST_F(DeepLinkRoutingTest, EveryLinkLeavesANavigationBreadcrumbOnceReportingStarted)
{
    Diagnostics::resetForTesting();
    auto early = std::make_shared<RecordingDiagnostics>();
    Diagnostics::setSink(early);
    model().handleDeepLink(QStringLiteral("quillarymac://nothing"));
    model().handleDeepLink(QStringLiteral("quillarymac://home"));
    EXPECT_TRUE(early->breadcrumbCategories().isEmpty()) << "none before reporting started";

    const std::shared_ptr<RecordingDiagnostics> sink = RecordingDiagnostics::startRecording();
    ASSERT_TRUE(crashReportingStarted());

    struct Case {
        const char *url;
        qsizetype added; // the link's own, plus one for each page change
    };
    // Unknown words leave their own breadcrumb too. The home link adds two although the model is
    // already on home from the earlier link, so navigating to the current page counts as a page
    // change here.
    const std::vector<Case> cases = {
        {"quillarymac://nothing", 1},
        {"quillarymac://Home", 1},
        {"quillarymac://open", 1},
        {"quillarymac://settings?tab=general", 1},
        {"quillarymac://home", 2},
        {"quillarymac://library", 2},
    };
    for (const Case &c : cases) {
        // The sink keeps growing through the loop, so each case looks only at the entries added
        // after this point.
        const qsizetype before = sink->breadcrumbCategories().size();
        model().handleDeepLink(QString::fromUtf8(c.url));
        const QStringList all = sink->breadcrumbCategories();
        EXPECT_EQ(all.size() - before, c.added) << c.url;
        for (qsizetype i = before; i < all.size(); ++i) {
            EXPECT_EQ(all[i], "navigation") << c.url;
        }
    }
    // Diagnostics is shared by the whole process, so recording has to end here or later tests
    // would write into this sink.
    RecordingDiagnostics::stopRecording();
}

// The handler receives the five probe words in the order sent. An ordinary command such as home
// does not reach it, and neither does Frame with a capital.
TEST_F(DeepLinkRoutingTest, DeveloperWordsReachTheProbesOnlyWhileAHandlerIsInstalled)
{
    QList<DeepLinkCommand> probed;
    model().setDeveloperProbeHandler([&probed](const DeepLink &link) { probed << link.command; });
    for (const char *url : {"quillarymac://frame?x=1", "quillarymac://debug-dock", "quillarymac://debug-undock",
                            "quillarymac:debug-scroll", "quillarymac://debug-share", "quillarymac://home",
                            "quillarymac://Frame"}) {
        model().handleDeepLink(QString::fromUtf8(url));
    }
    EXPECT_EQ(probed, (QList<DeepLinkCommand>{DeepLinkCommand::frame, DeepLinkCommand::debugDock,
                                              DeepLinkCommand::debugUndock, DeepLinkCommand::debugScroll,
                                              DeepLinkCommand::debugShare}));

    // An empty handler takes the probes away, so the count stays at five. It also drops the lambda
    // that refers to the local list before that list goes out of scope.
    model().setDeveloperProbeHandler({});
    model().handleDeepLink(QStringLiteral("quillarymac://frame"));
    EXPECT_EQ(probed.size(), 5);
}

} // namespace
} // namespace quillary::test

// The library chat page: its small rules as tables, and the page through its real widgets
// against the development service.
#include "ScriptedChatClient.h"
#include "support/BubbleFit.h"

#include "chat/ChatClient.h"
#include "chat/ChatComposer.h"
#include "dictation/DictationEngine.h"
#include "dictation/FakeDictation.h"
#include "chat/ChatConversations.h"
#include "chat/ChatDetail.h"
#include "chat/ChatModel.h"
#include "chat/ChatOverlayCard.h"
#include "chat/ChatPageLogic.h"
#include "chat/ChatSaveSheet.h"
#include "chat/ChatScopePanel.h"
#include "chat/ChatWebSourceCards.h"
#include "chat/ChatTurnViews.h"

#include "app/ModelFixture.h"
#include "devservice/DevState.h"
#include "app/ui/FocusRing.h"
#include "app/ui/MotionPrefs.h"
#include "app/ui/PanelRowButton.h"
#include "app/ui/StickToBottomScrollView.h"
#include "app/ui/UiShots.h"
#include "editor/DocumentEditor.h"
#include "editor/EditorTextView.h"
#include "platform/UserDefaults.h"
#include "chat/ChatPromptHeading.h"

#include <QAbstractButton>
#include <QApplication>
#include <QClipboard>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScrollBar>
#include <QFileInfo>
#include <QGraphicsDropShadowEffect>
#include <QGraphicsOpacityEffect>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTemporaryFile>
#include <QTest>
#include <QPropertyAnimation>
#include <QVariantAnimation>
#include <QVBoxLayout>
#include <QTextDocument>

#include <climits>

#include <gtest/gtest.h>

namespace quillary {
namespace {

using test::waitUntil;

TEST(ChatPageLogicTest, CanSendTrimsCountsGraphemesAndWaitsForSendingAndAttaching)
{
    const QString emoji = QStringLiteral("👩‍👩‍👧"); // one character of five code points
    // Sending and length are judged apart. A blank draft cannot be sent though it is not too long.
    // The family emoji repeated 20000 times is 100000 code points yet still 20000 characters, so
    // it passes. The last row has 19999 letters and two spaces: trimmed it would fit, but the
    // count is taken before trimming, 20001, and it is refused.
    const struct {
        const char *name;
        QString draft;
        bool sending;
        bool attaching;
        bool canSend;
        bool tooLong;
    } cases[] = {
        {"text", QStringLiteral("hello"), false, false, true, false},
        {"only whitespace", QStringLiteral("  \n\t "), false, false, false, false},
        {"while sending", QStringLiteral("hello"), true, false, false, false},
        {"while attaching", QStringLiteral("hello"), false, true, false, false},
        {"exactly at the limit", QString(20000, QLatin1Char('a')), false, false, true, false},
        {"one over the limit", QString(20001, QLatin1Char('a')), false, false, false, true},
        {"emoji counted once", emoji.repeated(20000), false, false, true, false},
        {"untrimmed length counts", QString(19999, QLatin1Char('a')) + QStringLiteral("  "), false, false, false, true},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(chatpage::canSend(c.draft, c.sending, c.attaching), c.canSend);
        EXPECT_EQ(chatpage::draftTooLong(c.draft), c.tooLong);
    }
}

TEST(ChatPageLogicTest, DictationMergesTheTranscriptAfterTheBase)
{
    // While listening, the draft is rebuilt from the base and the transcript, and what the draft
    // held is replaced: "typed" gives way to "Hello world". A space goes between the two only when
    // the base has text that does not already end in a space or line break. With no transcript
    // yet, listening gives the base back; once listening has stopped, an empty transcript leaves
    // the draft as it is.
    const struct {
        QString draft, base, transcript;
        bool listening;
        QString expected;
    } cases[] = {
        {QStringLiteral("typed"), QStringLiteral("Hello"), QStringLiteral("world"), true, QStringLiteral("Hello world")},
        {QStringLiteral("x"), QStringLiteral("Hello "), QStringLiteral("world"), true, QStringLiteral("Hello world")},
        {QStringLiteral("x"), QStringLiteral("Hello\n"), QStringLiteral("world"), true, QStringLiteral("Hello\nworld")},
        {QStringLiteral("x"), QString(), QStringLiteral("world"), true, QStringLiteral("world")},
        {QStringLiteral("Hello typed"), QStringLiteral("Hello"), QString(), true, QStringLiteral("Hello")},
        {QStringLiteral("kept"), QStringLiteral("Hello"), QString(), false, QStringLiteral("kept")},
    };
    for (const auto &c : cases)
        EXPECT_EQ(chatpage::mergeDictation(c.draft, c.base, c.transcript, c.listening), c.expected) << c.expected.toStdString();
}

TEST(ChatPageLogicTest, OnlyLibraryItemsOpenFromACitedSource)
{
    // Two separate marks keep a source from opening in the library: the kind "attachment", even
    // with an ordinary item id, and an id that starts with "attachment:", even with no kind set.
    // Another kind such as "note" does not matter.
    ChatSource item;
    item.userItemId = QStringLiteral("item-1");
    ChatSource attachedKind = item;
    attachedKind.kind = QStringLiteral("attachment");
    ChatSource attachedId;
    attachedId.userItemId = QStringLiteral("attachment:abc");
    ChatSource otherKind = item;
    otherKind.kind = QStringLiteral("note");
    EXPECT_TRUE(chatpage::opensLibraryItem(item));
    EXPECT_TRUE(chatpage::opensLibraryItem(otherKind));
    EXPECT_FALSE(chatpage::opensLibraryItem(attachedKind));
    EXPECT_FALSE(chatpage::opensLibraryItem(attachedId));
}

TEST(ChatPageLogicTest, WebCardsOpenOnlyWebPages)
{
    const struct {
        const char *url;
        bool opens;
    } cases[] = {
        {"https://example.com/a", true},
        {"HTTP://example.com", true},
        {"file:///etc/passwd", false},
        {"/home/me/run.sh", false},
        {"quillarymac://library?select=first", false},
        {"javascript:alert(1)", false},
        {"ftp://example.com/x", false},
        {"https://", false},
        {"", false},
    };
    for (const auto &c : cases)
        EXPECT_EQ(chatpage::isOpenableWebUrl(QUrl(QString::fromUtf8(c.url))), c.opens) << c.url;
}

TEST(ChatPageLogicTest, AnswerRevisionRisesOnEveryChangeEvenOfTheSameLength)
{
    // take() says whether the text differs from the last one taken, and the revision moves only
    // then. Both texts here are 14 characters long, so a check that compared lengths would miss
    // the second change and leave the partial answer on the page.
    chatpage::AnswerRevision revision;
    EXPECT_TRUE(revision.take(QStringLiteral("Partial answer")));
    const int first = revision.revision();
    EXPECT_FALSE(revision.take(QStringLiteral("Partial answer")));
    EXPECT_EQ(revision.revision(), first);
    // A refusal of the same length replaces the partial text.
    EXPECT_TRUE(revision.take(QStringLiteral("Limit reached.")));
    EXPECT_NE(revision.revision(), first);
}

TEST(ChatPageLogicTest, SwitcherSearchDropsAnswersToAnOldQueryOrGeneration)
{
    // The same conversation stands twice in the list so that the size tells whether the list was
    // passed on as it is: without a query, listed() gives both entries back. A query of nothing
    // but spaces and tabs counts as no search.
    Conversation one;
    one.id = QStringLiteral("c1");
    const QList<Conversation> all{one, one};
    ConversationSearch search;
    EXPECT_EQ(search.listed(all).size(), 2);
    search.query = QStringLiteral("  \t");
    EXPECT_FALSE(search.isSearching());
    search.query = QStringLiteral("sleep");
    // The key taken when a search is asked must still equal the search's key when the answer
    // comes. It changes with the query and also with the generation, so an answer fetched before a
    // rename or delete is dropped although the text in the field is the same.
    const QString asked = search.key();
    EXPECT_TRUE(search.listed(all).isEmpty()); // nothing until the first answer
    search.query = QStringLiteral("sleep and");
    EXPECT_FALSE(search.takeAnswer(asked, {one}));
    EXPECT_FALSE(search.results.has_value());
    const QString second = search.key();
    ++search.generation; // a rename or delete finished meanwhile
    EXPECT_FALSE(search.takeAnswer(second, {one}));
    // An empty answer is still an answer. Only after it has been taken does the search say that
    // nothing matches; before that, the empty list just means the results are still awaited.
    EXPECT_TRUE(search.takeAnswer(search.key(), {}));
    EXPECT_TRUE(search.showsNoMatch());
}

// The switcher searches a quarter second after the last keystroke, on the model's clock, and
// drops an answer that comes back after the text changed again.
TEST(ChatConversationsSwitcherTest, SearchesAfterTheLastKeystrokeAndDropsAnswersToOldText)
{
    ManualClock clock;
    test::ScriptedChatClient client(clock);
    ChatModel chat(client, clock);
    ChatConversationsSwitcher switcher(&chat);
    // The scripted client logs its calls as text. Filtering by this prefix counts the searches
    // alone, so other calls the model makes do not disturb the numbers checked below.
    auto searches = [&] { return client.calls.filter(QStringLiteral("list scope=main&q=")); };
    auto listedIds = [&] {
        QStringList ids;
        for (const Conversation &conversation : switcher.search().listed(chat.conversations()))
            ids << conversation.id;
        return ids;
    };

    switcher.searchField()->setText(QStringLiteral("sl"));
    // Each wait stops 1 ms short of the delay. Together the two waits are far longer than one
    // delay, so a timer that was not started again by the second keystroke would have fired by now
    // and a search for "sl" would be in the log.
    test::advance(clock, ConversationSearch::kDebounceMs - 1);
    switcher.searchField()->setText(QStringLiteral("sle"));
    test::advance(clock, ConversationSearch::kDebounceMs - 1);
    EXPECT_TRUE(searches().isEmpty()) << "each keystroke starts the wait again";
    // The answer is queued before the clock moves its last millisecond, because that step sends
    // the search. It then takes 100 ms to arrive, which leaves time to change the text while it is
    // under way.
    client.lists.push_back(test::after(100, QList<Conversation>{test::conversation(QStringLiteral("old"), QStringLiteral("Sle"))}));
    test::advance(clock, 1);
    EXPECT_EQ(searches(), QStringList{QStringLiteral("list scope=main&q=sle")});

    // The text changes while the answer is on its way: that answer is dropped.
    switcher.searchField()->setText(QStringLiteral("sleep"));
    // These 100 ms do two things: they bring the answer to "sle", which must leave no results
    // behind, and they use up part of the delay that began when the text became "sleep".
    test::advance(clock, 100);
    EXPECT_FALSE(switcher.search().results.has_value());
    EXPECT_TRUE(listedIds().isEmpty());
    client.lists.push_back(test::after(10, QList<Conversation>{test::conversation(QStringLiteral("new"), QStringLiteral("Sleep"))}));
    // What is left of the delay after the 100 ms already passed, and 10 ms more for the answer
    // itself. At the end the second search has been both sent and answered, so only the
    // conversation "new" is listed.
    test::advance(clock, ConversationSearch::kDebounceMs - 100 + 10);
    EXPECT_EQ(searches().size(), 2);
    EXPECT_EQ(listedIds(), QStringList{QStringLiteral("new")});

    // Cleared text shows every conversation at once and searches nothing.
    switcher.searchField()->clear();
    // A whole delay passes after clearing the field, and the number of searches stays at two:
    // clearing must also cancel or ignore a wait that the last text change started.
    test::advance(clock, ConversationSearch::kDebounceMs);
    EXPECT_EQ(searches().size(), 2);
    EXPECT_FALSE(switcher.search().isSearching());
}

// The number goes into both the address and the title, so a test can name a source by its address
// and read the order of a list from the titles alone.
ChatWebSource webSource(int n, std::optional<QString> saved = std::nullopt)
{
    ChatWebSource source;
    source.url = QStringLiteral("https://example.com/%1").arg(n);
    source.title = QStringLiteral("Page %1").arg(n);
    source.savedItemId = std::move(saved);
    return source;
}

QStringList webTitles(const QList<ChatWebSource> &sources)
{
    // Drops the five characters of "Page " so that only the number given to webSource() remains,
    // as a string; the order of a list can then be written as "0", "3", "1".
    QStringList titles;
    for (const ChatWebSource &source : sources)
        titles << source.title.mid(5);
    return titles;
}

TEST(ChatPageLogicTest, WebCardsPutCitedSourcesFirstAndFoldAfterEight)
{
    QList<ChatWebSource> five;
    for (int i = 0; i < 5; ++i)
        five.append(webSource(i));
    // The cited numbers are positions in the list, counted from 0. Cited sources come first but
    // keep the order of the list among themselves: 3 and 0 put "0" before "3". The others follow
    // in their old order, and a position past the end, as 7 is in a list of five, changes nothing.
    EXPECT_EQ(webTitles(chatpage::orderedWebSources(five, {3, 0})), QStringList({"0", "3", "1", "2", "4"}));
    EXPECT_EQ(webTitles(chatpage::orderedWebSources(five, {7})), QStringList({"0", "1", "2", "3", "4"}));
    QList<ChatWebSource> ten;
    for (int i = 0; i < 10; ++i)
        ten.append(webSource(i));
    // Ordering comes before folding, so the cited pages 8 and 9, which stand last in the list, are
    // among the eight shown and 6 and 7 are left out. In the other order a cited page could be
    // hidden behind the button. A list of exactly eight has nothing to fold.
    const QList<ChatWebSource> ordered = chatpage::orderedWebSources(ten, {8, 9});
    EXPECT_EQ(webTitles(chatpage::shownWebSources(ordered, false)), QStringList({"8", "9", "0", "1", "2", "3", "4", "5"}));
    EXPECT_EQ(chatpage::shownWebSources(ordered, true).size(), 10);
    EXPECT_EQ(chatpage::shownWebSources(ten.first(8), false).size(), 8);
    ten[2].savedItemId = QStringLiteral("item");
    EXPECT_EQ(chatpage::unsavedWebSources(ten), 9);
}

TEST(ChatPageLogicTest, WebCardGlyphAndMetaLine)
{
    EXPECT_EQ(chatpage::webSourceGlyph(QStringLiteral("video")), Glyph::play);
    EXPECT_EQ(chatpage::webSourceGlyph(QStringLiteral("podcast")), Glyph::headphones);
    EXPECT_EQ(chatpage::webSourceGlyph(QStringLiteral("pdf")), Glyph::fileText);
    // Kinds are matched by their exact letters: "Video" with a capital is not "video" and gets the
    // globe, the glyph for a plain web page.
    EXPECT_EQ(chatpage::webSourceGlyph(QStringLiteral("Video")), Glyph::globe);
    const struct {
        QString url;
        std::optional<QString> domain, description;
        QString meta;
    } cases[] = {
        {QStringLiteral("https://www.example.com/a"), QString(), std::nullopt, QStringLiteral("example.com")},
        {QStringLiteral("https://www.example.com/a"), QStringLiteral("ex.org"), QStringLiteral("About"), QStringLiteral("ex.org · About")},
        {QStringLiteral("not a url"), std::nullopt, QString(), QStringLiteral("not a url")},
    };
    for (const auto &c : cases) {
        ChatWebSource source;
        source.url = c.url;
        source.domain = c.domain;
        source.description = c.description;
        EXPECT_EQ(chatpage::webSourceMetaLine(source), c.meta);
    }
}

TEST(ChatPageLogicTest, SaveDestinationsResolveAndNeedANameForANewFolder)
{
    using chatpage::SaveDestination;
    const Folder reading{QStringLiteral("f1"), QStringLiteral("Reading"), std::nullopt, 4};
    // A default destination resolves to nothing chosen, and the text typed for a new folder is not
    // used for it. The new folder's name loses the blanks at its two ends only; the double space
    // inside "New  one" stays. The expected values stand in extra parentheses because the commas
    // between braces would otherwise split the macro's arguments.
    EXPECT_EQ(chatpage::resolveDestination({}, QStringLiteral("x")), chatpage::ResolvedDestination{});
    EXPECT_EQ(chatpage::resolveDestination({SaveDestination::Kind::folder, reading}, QString()),
              (chatpage::ResolvedDestination{QStringLiteral("f1"), std::nullopt, QStringLiteral("Reading")}));
    EXPECT_EQ(chatpage::resolveDestination({SaveDestination::Kind::newFolder, {}}, QStringLiteral(" \tNew  one \t")),
              (chatpage::ResolvedDestination{std::nullopt, QStringLiteral("New  one"), QStringLiteral("New  one")}));
    // A name of blanks only is no name, so nothing can be saved into the new folder until a real
    // character is typed. The last argument, when true, refuses the save for the default
    // destination, which needs no name.
    EXPECT_FALSE(chatpage::canSaveTo({SaveDestination::Kind::newFolder, {}}, QStringLiteral("  \t"), false));
    EXPECT_TRUE(chatpage::canSaveTo({SaveDestination::Kind::newFolder, {}}, QStringLiteral("a"), false));
    EXPECT_FALSE(chatpage::canSaveTo({}, QString(), true));
    // The scope folder after a save into it: its count changed, it is still the chosen row.
    Folder counted = reading;
    counted.itemCount = 5;
    // marks() compares the folder's id and not the whole folder. The count differs here, 4 against
    // 5, so a comparison of all fields would lose the tick right after a save into the chosen
    // folder.
    EXPECT_TRUE((SaveDestination{SaveDestination::Kind::folder, reading}.marks(counted)));
    EXPECT_FALSE((SaveDestination{SaveDestination::Kind::folder, reading}.marks(Folder{QStringLiteral("f2"), {}, {}, 0})));
}

TEST(ChatWebSourceCardsTest, FoldsShowsEightAndOpensOnlyWebPages)
{
    QList<QUrl> opened;
    // The opener is set for the whole class, not for one block of cards, and this one writes into
    // a local list by reference. It therefore has to be replaced before the test returns, which
    // the last line does with an opener that opens nothing.
    ChatWebSourceCards::setUrlOpener([&opened](const QUrl &url) {
        opened.append(url);
        return true;
    });
    QList<ChatWebSource> nine;
    for (int i = 0; i < 9; ++i)
        nine.append(webSource(i));
    nine[0].url = QStringLiteral("file:///etc/passwd");
    nine[1].url = QStringLiteral("quillarymac://library?select=first");
    ChatWebSourceCards cards;
    // Folded, the block builds no cards and offers no button to save them all, though all nine
    // sources are unsaved. The fold button's tip names what a click would do, so it reads "Show
    // sources" in this state.
    cards.setSources(nine, {}, true);
    EXPECT_TRUE(cards.cards().isEmpty());
    EXPECT_EQ(cards.foldButton()->toolTip(), QStringLiteral("Show sources"));
    EXPECT_EQ(cards.saveAllButton(), nullptr);
    cards.setSources(nine, {}, false);
    cards.show();
    ASSERT_EQ(cards.cards().size(), 8);
    QPushButton *more = cards.moreButton();
    ASSERT_NE(more, nullptr);
    EXPECT_EQ(more->text(), QStringLiteral("Show 1 more"));
    more->click();
    EXPECT_EQ(cards.cards().size(), 9);
    // The button is asked for again after the click instead of using the old pointer, so the check
    // does not rest on the first button living through the change that added the ninth card.
    ASSERT_NE(cards.moreButton(), nullptr);
    EXPECT_EQ(cards.moreButton()->text(), QStringLiteral("Show fewer"));
    // The first two cards carry a file path and a link into the application, the third an ordinary
    // web address. All three get a real click away from their controls, and the opener must be
    // called for the third alone.
    for (int i = 0; i < 3; ++i)
        QTest::mouseClick(cards.cards()[i], Qt::LeftButton, {}, QPoint(20, 10));
    // The file path and our own link open nothing; the web page opens.
    EXPECT_EQ(opened, QList<QUrl>{QUrl(QStringLiteral("https://example.com/2"))});
    ChatWebSourceCards::setUrlOpener([](const QUrl &) { return false; });
}

TEST(ChatSaveSheetTest, MarksTheScopeFolderByIdAndSendsTheTickedUnsavedSources)
{
    const Folder reading{QStringLiteral("f1"), QStringLiteral("Reading"), std::nullopt, 5};
    const Folder nested{QStringLiteral("f2"), QStringLiteral("Inside"), QStringLiteral("f1"), 0};
    // The scope is a copy of the folder with an older count, 4 instead of 5. The sheet has to find
    // its row by id; the tick checked below would be missing if whole folders were compared.
    Folder scope = reading;
    scope.itemCount = 4; // taken before the last save into it
    ChatSaveSheet sheet({webSource(1), webSource(2, QStringLiteral("saved")), webSource(3)}, {reading, nested}, scope);
    EXPECT_EQ(sheet.title(), QStringLiteral("Save sources"));
    auto *row = static_cast<PanelRowButton *>(sheet.row(QStringLiteral("f1")));
    ASSERT_NE(row, nullptr);
    EXPECT_EQ(row->trailing(), QStringLiteral("✓"));
    EXPECT_TRUE(static_cast<PanelRowButton *>(sheet.row(QStringLiteral("f2")))->indent());
    // Three sources are given and one is already saved, so two are ticked at the start. The button
    // counts the ticked ones, and with none ticked it cannot be pressed, as there would be nothing
    // to send.
    EXPECT_EQ(sheet.saveButton()->text(), QStringLiteral("Save 2"));
    sheet.toggleSource(QStringLiteral("https://example.com/1"));
    EXPECT_EQ(sheet.saveButton()->text(), QStringLiteral("Save 1"));
    sheet.toggleSource(QStringLiteral("https://example.com/3"));
    EXPECT_FALSE(sheet.saveButton()->isEnabled());
    sheet.toggleSource(QStringLiteral("https://example.com/3"));
    // Choosing a new folder takes the right to save away until a name is typed, although a source
    // is still ticked. Typing the name with blanks around it lets the save go on, and the trimmed
    // "Web reads" is what reaches the receiver.
    sheet.choose({chatpage::SaveDestination::Kind::newFolder, {}});
    EXPECT_FALSE(sheet.canSave());
    sheet.folderNameField()->setText(QStringLiteral("  Web reads "));
    QList<ChatWebSource> sent;
    chatpage::ResolvedDestination where;
    // Both arguments are copied out of the signal, because the test reads them after submit() has
    // returned. Source 1 was unticked and source 2 was saved before, so only source 3 is expected
    // in the list.
    QObject::connect(&sheet, &ChatSaveSheet::saveRequested, &sheet,
                     [&](const QList<ChatWebSource> &sources, const chatpage::ResolvedDestination &destination) {
                         sent = sources;
                         where = destination;
                     });
    sheet.submit();
    EXPECT_EQ(webTitles(sent), QStringList{QStringLiteral("3")});
    EXPECT_EQ(where.newFolderName, QStringLiteral("Web reads"));
    EXPECT_EQ(sheet.saveButton()->text(), QStringLiteral("Saving…"));
    sheet.submit(); // a second submit while saving does nothing
    // A failed save gives the button back, so the user can try again with the same choices. Until
    // finishSave() is called the sheet counts as saving and its button reads "Saving…".
    sheet.finishSave(false);
    EXPECT_TRUE(sheet.saveButton()->isEnabled());
}

TEST(ChatPageLogicTest, ScopePanelGoesBelowWhenThereIsRoomAndStaysOnThePage)
{
    const QSize page(1000, 800);
    // The numbers come from a gap of 8 to the button and a margin of 8 to the page. Below a button
    // at y 400 and 20 high the panel starts at 428; above one at 700 it starts at 700 - 8 - 134 =
    // 558. A button at 630 leaves 792 - 658 = 134 below, under the 140 a tall panel needs, so the
    // panel goes above; at 624 exactly 140 are left and it is cut to them.
    const struct {
        const char *name;
        QRect button;
        double desired;
        QRect panel;
        bool below;
    } cases[] = {
        {"small panel fits below", QRect(100, 400, 120, 20), 134, QRect(100, 428, 280, 134), true},
        {"small panel, more room above", QRect(100, 700, 120, 20), 134, QRect(100, 558, 280, 134), false},
        {"tall panel needs 140 below", QRect(100, 630, 120, 20), 220, QRect(100, 402, 280, 220), false},
        {"tall panel with 140 below is cut to the room", QRect(100, 624, 120, 20), 220, QRect(100, 652, 280, 140), true},
        {"near the right edge", QRect(900, 100, 80, 20), 134, QRect(712, 128, 280, 134), true},
        {"never above the top margin", QRect(4, 760, 80, 20), 1000, QRect(8, 8, 280, 744), false},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        // The last two rows test the sides. A panel 280 wide beside a button at x 900 is moved
        // left to 1000 - 8 - 280 = 712. One that wants 1000 above a button at 760 gets the 744
        // between the margin at 8 and the gap ending at 752.
        const chatpage::ScopePanelPlacement place = chatpage::placeScopePanel(c.button, page, c.desired);
        EXPECT_EQ(place.rect, c.panel);
        EXPECT_EQ(place.below, c.below);
    }
}

// The answer text follows every change, also one to a text of the same length.
TEST(ChatAnswerTurnViewTest, SameLengthReplacementIsShown)
{
    ChatModel::Turn turn;
    turn.role = QStringLiteral("assistant");
    turn.content = QStringLiteral("Partial answer");
    turn.streaming = true;
    ChatAnswerTurnView view(turn, nullptr);
    view.resize(600, 300);
    ASSERT_NE(view.editor(), nullptr);
    // The editor is named after the turn's id, without braces and in capitals. Other tests rely on
    // the same form to follow which editor carries the name while a long answer is split up.
    EXPECT_EQ(view.editor()->objectName(), QStringLiteral("answer-") + turn.id.toString(QUuid::WithoutBraces).toUpper());
    EXPECT_TRUE(view.editor()->editor()->textView()->toPlainText().contains(QStringLiteral("Partial answer")));
    turn.content = QStringLiteral("Limit reached.");
    turn.streaming = false;
    // The limit is set together with the end of streaming, as a refusal does. The view must then
    // show the new text and hide the actions, which an ordinary finished answer would show.
    turn.limit = UsageRefusal{};
    view.setTurn(turn);
    EXPECT_TRUE(view.editor()->editor()->textView()->toPlainText().contains(QStringLiteral("Limit reached.")));
    // A refused answer has no actions.
    EXPECT_TRUE(view.actions()->isHidden());
}

// The chat page's bubble: 14 in and 10 down, at most 0.7 of the row and at its right end.
void expectBubbleFitsItsText(QLabel *bubble, int rowWidth)
{
    // 0.7 has no exact binary form, so the product may fall just under a whole number and rounding
    // down would lose a pixel. The tiny amount added before floor() guards against that: a row of
    // 600 gives a limit of 420. The four numbers at the end are the padding left, top, right and
    // bottom.
    test::expectBubbleFitsItsText(bubble, static_cast<int>(std::floor(0.7 * rowWidth + 1e-6)), rowWidth, {14, 10, 14, 10});
}

using test::questionShapes;

TEST(ChatUserTurnViewTest, TheBubbleIsItsTextsHeightPlusPaddingAtEveryWidth)
{
    for (const auto &[name, question] : questionShapes()) {
        SCOPED_TRACE(name);
        ChatModel::Turn turn;
        turn.role = QStringLiteral("user");
        turn.content = question;
        // Placed as the transcript places it: in a column that gives the row its width.
        QWidget column;
        auto *layout = new QVBoxLayout(&column);
        layout->setContentsMargins(0, 0, 0, 0);
        // The layout hands the row to the column as its child, so the column deletes it. The
        // column is made very tall so that the row can take the height it asks for; a squeezed row
        // would test the window and not the bubble.
        auto *row = new ChatUserTurnView(turn);
        layout->addWidget(row);
        layout->addStretch(1);
        column.resize(880, 6000);
        column.show();
        // The widths go down and then back to the first, so a height that was kept from a narrower
        // layout would show as a bubble too tall for its text at 880.
        for (const int width : {880, 600, 420, 300, 880}) {
            SCOPED_TRACE(width);
            column.resize(width, 6000);
            // Delivers the waiting layout requests at once, without running the rest of the event
            // loop. Without it the row could still have the height of the width before, and the
            // check would compare old numbers.
            QCoreApplication::sendPostedEvents(nullptr, QEvent::LayoutRequest);
            EXPECT_EQ(row->width(), width);
            expectBubbleFitsItsText(row->findChild<QLabel *>(QStringLiteral("chatQuestionBubble")), width);
        }
    }
}

TEST(ChatPageLogicTest, AStreamedAnswerIsCutOnlyAtBlankLinesOutsideCodeFences)
{
    const QString para = QStringLiteral("Some words.\n\n");
    // The paragraph is 13 characters long with its blank line, so the cut falls at 13. If 14 are
    // asked for, the next blank line is taken, at 26. When no cut is possible the start comes
    // back, which is 0 here. In the fenced text the blank line ending at 10 lies inside the code
    // and is passed over; the one after the closing fence ends at 20.
    const struct {
        const char *name;
        QString content;
        qsizetype from, minChunk, end;
    } cases[] = {
        {"a blank line far enough on", para + para, 0, 5, 13},
        {"too close to the start", para + para, 0, 14, 26},
        {"nothing complete yet", QStringLiteral("Some words"), 0, 1, 0},
        {"the last line may still grow", QStringLiteral("abc\n"), 0, 1, 0},
        {"not inside a fence", QStringLiteral("```\ncode\n\nmore\n```\n\nafter"), 0, 1, 20},
        {"from a later start", para + para + para, 13, 5, 26},
    };
    for (const auto &c : cases)
        EXPECT_EQ(chatpage::stableChunkEnd(c.content, c.from, c.minChunk), c.end) << c.name;
}

TEST(ChatAnswerTurnViewTest, ALongAnswerStreamsIntoAGrowingTailAndEndsInOneEditor)
{
    ChatModel::Turn turn;
    turn.role = QStringLiteral("assistant");
    turn.streaming = true;
    ChatAnswerTurnView view(turn, nullptr);
    const QString paragraph = QString(100, QLatin1Char('w')) + QStringLiteral("\n\n");
    // Three chunks of text make sure that at least two parts are complete and frozen while the
    // rest stays in the tail. Each paragraph ends in a blank line, so there is a place to cut
    // every 102 characters.
    while (turn.content.size() < 3 * ChatAnswerTurnView::kStreamChunk)
        turn.content += paragraph;
    view.setTurn(turn);
    ASSERT_GE(view.frozenParts().size(), 2);
    // Remembered before the four letters are added. Exactly one step more afterwards means one
    // reload for one change; the text of the tail staying under two chunks shows that the reload
    // did not take in the whole answer.
    const int revision = view.revision();
    turn.content += QStringLiteral("tail");
    view.setTurn(turn);
    // Only the tail reloads; the completed parts stay as they are.
    EXPECT_EQ(view.revision(), revision + 1);
    EXPECT_TRUE(view.editor()->editor()->textView()->toPlainText().endsWith(QStringLiteral("tail")));
    EXPECT_LT(view.editor()->editor()->textView()->toPlainText().size(), ChatAnswerTurnView::kStreamChunk * 2);
    turn.streaming = false;
    view.setTurn(turn);
    // When streaming ends the parts go and one editor holds everything. Counting the long words in
    // the shown text and in the content proves that joining them neither lost nor doubled a
    // paragraph. Each paragraph has exactly 100 letters, so the search finds it once.
    EXPECT_TRUE(view.frozenParts().isEmpty());
    EXPECT_EQ(view.editor()->editor()->textView()->toPlainText().count(QString(100, QLatin1Char('w'))),
              turn.content.count(QString(100, QLatin1Char('w'))));
}

// A completed part stays in the editor that showed it while it grew, without what followed it;
// the finished answer goes on in the first part's editor.
TEST(ChatAnswerTurnViewTest, ACompletedPartStaysInTheEditorThatGrewIt)
{
    ChatModel::Turn turn;
    turn.role = QStringLiteral("assistant");
    turn.streaming = true;
    ChatAnswerTurnView view(turn, nullptr);
    const QString name = QStringLiteral("answer-") + turn.id.toString(QUuid::WithoutBraces).toUpper();
    const QString paragraph = QString(100, QLatin1Char('w')) + QStringLiteral("\n\n");
    QString completed;
    // Adds whole paragraphs for as long as they stay under one chunk. The half paragraph after
    // them has no blank line behind it, so there is nothing to cut yet, and the assertion below
    // confirms that the answer is still in a single editor.
    while (completed.size() + paragraph.size() < ChatAnswerTurnView::kStreamChunk)
        completed += paragraph;
    turn.content = completed + QStringLiteral("half a par");
    view.setTurn(turn);
    ASSERT_TRUE(view.frozenParts().isEmpty());
    // Kept as a pointer because the rest of the test is about identity: the same editor must first
    // become the frozen part and later, when the answer ends, the editor of the whole text. A new
    // one in its place would show the same words but fail here.
    ChatAnswerEditor *grown = view.editor();
    ASSERT_NE(grown, nullptr);

    completed += QStringLiteral("half a paragraph, whole now.\n\n");
    turn.content = completed + QStringLiteral("next");
    view.setTurn(turn);
    ASSERT_EQ(view.frozenParts().size(), 1);
    EXPECT_EQ(view.frozenParts().first(), grown);
    // The name belongs to the editor that is growing, so a part gives it up when it is complete
    // and the new tail takes it. Were it kept, two editors would answer to the same name.
    EXPECT_TRUE(grown->objectName().isEmpty());
    // As an editor made for the part alone shows it.
    ChatAnswerEditor alone(completed);
    // An editor made from the completed text alone is the measure: the frozen one must show
    // exactly that, without the "next" that arrived in the same update and now belongs to the
    // tail.
    EXPECT_EQ(grown->editor()->textView()->toPlainText(), alone.editor()->textView()->toPlainText());
    EXPECT_FALSE(grown->editor()->textView()->toPlainText().contains(QStringLiteral("next")));
    ASSERT_NE(view.editor(), grown);
    EXPECT_EQ(view.editor()->editor()->textView()->toPlainText(), QStringLiteral("next"));
    EXPECT_EQ(view.editor()->objectName(), name);

    turn.streaming = false;
    view.setTurn(turn);
    EXPECT_TRUE(view.frozenParts().isEmpty());
    // The first part's editor takes over the whole answer and has its name back. The three text
    // checks and the count look at the beginning, the seam and the end, so a piece missing at any
    // of the places where parts met would show.
    EXPECT_EQ(view.editor(), grown);
    EXPECT_EQ(view.editor()->objectName(), name);
    const QString whole = view.editor()->editor()->textView()->toPlainText();
    EXPECT_TRUE(whole.startsWith(QString(100, QLatin1Char('w'))));
    EXPECT_TRUE(whole.contains(QStringLiteral("whole now.")));
    EXPECT_TRUE(whole.endsWith(QStringLiteral("next")));
    EXPECT_EQ(whole.count(QString(100, QLatin1Char('w'))), completed.count(QString(100, QLatin1Char('w'))));
}

// An answer citing `count` library sources, each titled by `title` with its number.
ChatModel::Turn answerCiting(int count, const QString &title)
{
    ChatModel::Turn turn;
    turn.role = QStringLiteral("assistant");
    QStringList marks;
    for (int i = 1; i <= count; ++i) {
        ChatSource source;
        // Sources are numbered from 1, and the same number goes into the set of cited ones and
        // into the mark in the text. Two sources give the content "See [1] [2].", so all of them
        // count as cited.
        source.index = i;
        source.title = title.arg(i);
        source.userItemId = QStringLiteral("item-%1").arg(i);
        turn.sources.append(source);
        turn.citedKb.insert(i);
        marks << QStringLiteral("[%1]").arg(i);
    }
    turn.content = QStringLiteral("See ") + marks.join(QLatin1Char(' ')) + QLatin1Char('.');
    return turn;
}

TEST(ChatAnswerTurnViewTest, ShowsFourSourcesAndCountsTheRest)
{
    const ChatModel::Turn turn = answerCiting(6, QStringLiteral("Source %1"));
    ChatAnswerTurnView view(turn, nullptr);
    ASSERT_NE(view.sourcesRow(), nullptr);
    // Chips are buttons and the count is a label, so the two searches tell them apart. Six cited
    // sources make four chips and "+2" for the other two; the chips themselves bring no label into
    // the row.
    EXPECT_EQ(view.sourcesRow()->findChildren<QAbstractButton *>().size(), 4);
    QStringList labels;
    for (QLabel *label : view.sourcesRow()->findChildren<QLabel *>())
        labels << label->text();
    EXPECT_EQ(labels, QStringList{QStringLiteral("+2")});
}

// The copy glyph's left edge lines up with the answer text: its 26-point square starts 6 before
// the answer, the save square 6 after it.
TEST(ChatAnswerTurnViewTest, TheActionGlyphsLineUpWithTheAnswerText)
{
    ChatModel::Turn turn;
    turn.role = QStringLiteral("assistant");
    turn.content = QStringLiteral("An answer.");
    ChatAnswerTurnView view(turn, nullptr);
    view.resize(600, 300);
    view.show();
    // The view has just been shown and its layout request is still waiting. The positions below
    // are read in the view's coordinates, so the layout has to run first.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::LayoutRequest);
    ASSERT_FALSE(view.actions()->isHidden());
    auto *copy = view.actions()->findChild<QAbstractButton *>(QStringLiteral("chatCopyAnswer"));
    auto *save = view.actions()->findChild<QAbstractButton *>(QStringLiteral("chatSaveAnswer"));
    ASSERT_NE(copy, nullptr);
    ASSERT_NE(save, nullptr);
    const int textLeft = view.editor()->mapTo(&view, QPoint(0, 0)).x();
    EXPECT_EQ(copy->mapTo(&view, QPoint(0, 0)).x(), textLeft - 6);
    // The sum follows the row from left to right: the copy square starts 6 before the text, is 26
    // wide and has a space of 6 after it, so the save square starts 26 to the right of the text.
    EXPECT_EQ(save->mapTo(&view, QPoint(0, 0)).x(), textLeft - 6 + 26 + 6);
    EXPECT_EQ(copy->size(), QSize(26, 26));
    EXPECT_EQ(view.actions()->height(), 26);
}

// Long source titles never make the answer wider than its column: the chips give up room and
// shorten their titles, the count stays whole, and the answer keeps the column's width.
TEST(ChatAnswerTurnViewTest, SourceChipsShrinkToTheColumnInsteadOfWideningIt)
{
    // Five long titles give four chips and a "+1". At their natural widths the chips would not fit
    // a column of 420, which makes the narrowest step the one that forces them to shrink.
    ChatModel::Turn turn = answerCiting(5, QStringLiteral("A rather long title of source number %1 in the library"));
    QWidget column;
    auto *layout = new QVBoxLayout(&column);
    layout->setContentsMargins(0, 0, 0, 0);
    auto *view = new ChatAnswerTurnView(turn, nullptr);
    layout->addWidget(view);
    layout->addStretch(1);
    column.show();
    for (const int width : {1000, 636, 420}) {
        SCOPED_TRACE(width);
        column.resize(width, 800);
        QCoreApplication::sendPostedEvents(nullptr, QEvent::LayoutRequest);
        // The column's smallest width must not exceed the width it was given. Otherwise the long
        // titles would set a minimum for the window and push the answer wider than its place.
        EXPECT_LE(column.minimumSizeHint().width(), width);
        EXPECT_EQ(view->width(), width);
        ASSERT_NE(view->sourcesRow(), nullptr);
        const QList<QAbstractButton *> chips = view->sourcesRow()->findChildren<QAbstractButton *>();
        ASSERT_EQ(chips.size(), 4);
        for (QWidget *part : view->sourcesRow()->findChildren<QWidget *>()) {
            const QRect box(part->mapTo(&column, QPoint(0, 0)), part->size());
            EXPECT_GE(box.left(), 0);
            // QRect::right() is the last pixel inside the rectangle, one less than x plus width,
            // so 1 is added to get the edge. Each part of the row is measured in the column's
            // coordinates.
            EXPECT_LE(box.right() + 1, width) << part->metaObject()->className();
        }
        QLabel *count = view->sourcesRow()->findChild<QLabel *>();
        ASSERT_NE(count, nullptr);
        // The count may not be cut to make room: it needs at least the width it asks for, while
        // the chips beside it take what is left.
        EXPECT_GE(count->width(), count->sizeHint().width());
    }

    // With room to spare a chip shows its whole title.
    turn.sources.resize(1);
    // The remaining source has the number 1, so the set of cited ones is reduced to match it; a
    // number without a source would no longer describe this answer. The update goes through the
    // view already on the page, not through a new one.
    turn.sources[0].title = QStringLiteral("Ep. 214: Sleep, Memory and Learning with Dr. Ana Ruiz");
    turn.citedKb = {1};
    view->setTurn(turn);
    column.resize(1000, 800);
    auto *chip = view->sourcesRow()->findChild<QAbstractButton *>();
    ASSERT_NE(chip, nullptr);
    ASSERT_TRUE(waitUntil([&] { return chip->width() >= chip->sizeHint().width(); })) << chip->width();
    // elidedText() returns the text unchanged when it fits the width it is given. Comparing the
    // result with the chip's own text therefore shows that the whole title is drawn in the chip's
    // width less 18.
    EXPECT_EQ(QFontMetrics(chip->font()).elidedText(chip->text(), Qt::ElideRight, chip->width() - 18), chip->text());
}

// The page against the development service, signed in to the demo account.
class ChatPageServiceTest : public test::ModelTest {
protected:
    // The order matters: the service and the sign-in come first, then the application model made
    // for that account, then the client, the chat model that refers to it, and last the page,
    // which gets plain pointers to both models. The page is shown, since the tests send real keys
    // and clicks to it.
    void SetUp() override
    {
        ModelTest::SetUp();
        signInDemo();
        app = makeModel();
        chatClient = std::make_unique<ChatClient>(client());
        chat = std::make_unique<ChatModel>(*chatClient, Clock::shared());
        page = std::make_unique<ChatDetail>(chat.get(), app.get());
        page->resize(1100, 800);
        page->show();
    }
    // Takes things down from the user to the used: the page before the models it points to, the
    // chat model before its client. It is done by hand, because the members themselves would only
    // be destroyed after the base class had already torn down what they run on.
    void TearDown() override
    {
        page.reset();
        chat.reset();
        chatClient.reset();
        app.reset();
        ModelTest::TearDown();
    }
    void shot(const QString &name) { test::saveUiShot(page->grab().toImage(), name); }
    // The same state in a narrow window too, the window put back after.
    void shots(const QString &name)
    {
        // The picture at full width is always handed on. The narrow one is made only when the
        // variable is set, as resizing the page costs two more layouts and the tests do not need
        // it. The old size is put back and laid out, so a test goes on with the page it had.
        shot(name + QStringLiteral(".png"));
        if (qEnvironmentVariableIsEmpty("QUILLARY_UI_SHOTS"))
            return;
        const QSize size = page->size();
        page->resize(700, size.height());
        QCoreApplication::processEvents();
        shot(name + QStringLiteral("-700.png"));
        page->resize(size);
        QCoreApplication::processEvents();
    }
    // Goes through the keyboard like a user, so the focus, the draft and the Return key are tested
    // along with the question. It returns as soon as the question is sent; the caller waits for
    // the answer.
    void ask(const QString &question)
    {
        page->composer()->draftField()->setFocus();
        QTest::keyClicks(page->composer()->draftField(), question);
        QTest::keyClick(page->composer()->draftField(), Qt::Key_Return);
    }

    std::unique_ptr<AppModel> app;
    std::unique_ptr<ChatClient> chatClient;
    std::unique_ptr<ChatModel> chat;
    std::unique_ptr<ChatDetail> page;
};

TEST_F(ChatPageServiceTest, AskAboutTheDemoLibraryAndOpenACitedItem)
{
    EXPECT_EQ(page->body(), ChatDetail::Body::empty);
    EXPECT_FALSE(page->emptyPrompt().isEmpty());
    EXPECT_FALSE(page->composer()->sendButton()->isEnabled());
    // Waits for the service to say whether web search is on, so that the picture shows the
    // composer in its settled state.
    ASSERT_TRUE(waitUntil([&] { return chat->web().has_value(); }));
    shots(QStringLiteral("chat-empty"));

    ask(QStringLiteral("What did I save about sleep and memory?"));
    EXPECT_TRUE(page->composer()->draft().isEmpty());
    EXPECT_EQ(page->body(), ChatDetail::Body::transcript);
    // The question and a still empty answer are both there as soon as the question is sent. The
    // answer's row is looked up now and used to the end, so the test also relies on one row
    // growing with its answer and not being replaced.
    ASSERT_EQ(chat->turns().size(), 2);
    auto *answer = qobject_cast<ChatAnswerTurnView *>(page->turnRow(chat->turns().last().id));
    ASSERT_NE(answer, nullptr);
    EXPECT_EQ(answer->progressLabel()->text(), QStringLiteral("Thinking…"));
    shot(QStringLiteral("chat-waiting.png"));
    // Text arrives in pieces: the answer grows in its editor while no actions show.
    ASSERT_TRUE(waitUntil([&] { return answer->editor() != nullptr || !chat->sending(); }, 10000));
    if (chat->sending()) {
        EXPECT_TRUE(answer->actions()->isHidden());
        shot(QStringLiteral("chat-streaming.png"));
    }
    ASSERT_TRUE(waitUntil([&] { return !chat->sending(); }, 10000));
    QCoreApplication::processEvents();
    ASSERT_NE(answer->editor(), nullptr);
    EXPECT_TRUE(answer->editor()->editor()->textView()->toPlainText().contains(QStringLiteral("Sleep")));
    EXPECT_FALSE(answer->actions()->isHidden());
    // The transcript follows the answer to its end.
    QScrollBar *bar = page->transcript()->verticalScrollBar();
    // Following the text is done as the layout settles, so the scroll bar is given time to reach
    // its end. The conversation's title also comes on its own, after the answer, and is waited for
    // next.
    ASSERT_TRUE(waitUntil([&] { return bar->value() == bar->maximum(); }));
    ASSERT_TRUE(waitUntil([&] { return page->header()->title() != QStringLiteral("New conversation"); }));
    shots(QStringLiteral("chat-answered"));

    // Copy puts the Markdown as received on the clipboard.
    answer->copyButton()->click();
    EXPECT_EQ(QApplication::clipboard()->text(), chat->turns().last().content);

    // The expected item is read from the model's list of cited library sources, and the chip
    // clicked is the first in the row. Both must name the same item, which the library's selection
    // shows after the click.
    const QList<ChatSource> cited = chat->turns().last().citedLibrarySources();
    ASSERT_FALSE(cited.isEmpty());
    ASSERT_NE(answer->sourcesRow(), nullptr);
    auto *chip = answer->sourcesRow()->findChild<QAbstractButton *>();
    ASSERT_NE(chip, nullptr);
    EXPECT_EQ(chip->toolTip(), QStringLiteral("Open in Library"));
    QTest::mouseClick(chip, Qt::LeftButton);
    EXPECT_EQ(app->navigation().destination(), AppModel::Destination::library);
    EXPECT_EQ(app->library().selectedId(), cited.first().userItemId);
}

// The microphone dictates after what was typed; sending stops it first and keeps the words
// still being recognised; a missing device is named on the line above the box.
TEST_F(ChatPageServiceTest, DictationWritesIntoTheDraftAndStopsBeforeSending)
{
    auto recogniser = std::make_shared<test::FakeRecogniser>();
    auto input = std::make_shared<test::FakeDictationInput>();
    ManualClock clock;
    // The engine gets a fake recogniser and a fake microphone, held by shared pointers so that the
    // test can feed in words and count the stops while the engine uses the same objects. The
    // composer is built apart from the page, because the page's own composer was not given this
    // engine.
    DictationEngine engine(DictationEngine::Parts{recogniser, input, &clock});
    ChatComposer composer(chat.get(), nullptr, &engine);
    composer.resize(700, 200);
    composer.show();
    QTest::keyClicks(composer.draftField(), QStringLiteral("Note:"));
    composer.dictationButton()->click();
    ASSERT_TRUE(waitUntil([&] { return engine.listening(); }));
    EXPECT_EQ(composer.dictationButton()->toolTip(), QStringLiteral("Stop dictating"));
    recogniser->last().final(QStringLiteral("hello world"));
    // A final result closes one recognition task and a second one starts for the words that
    // follow. The next words are sent only when that task exists, as last() would otherwise still
    // mean the finished one.
    ASSERT_TRUE(waitUntil([&] { return recogniser->tasks.size() == 2; }));
    recogniser->last().partial(QStringLiteral("and more"));
    // The typed "Note:" is the base. The final words and the words still being recognised both
    // come after it with single spaces, so nothing typed before the microphone was pressed is
    // lost.
    ASSERT_TRUE(waitUntil([&] { return composer.draft() == QStringLiteral("Note: hello world and more"); }));
    test::saveUiShot(composer.grab().toImage(), QStringLiteral("chat-dictating.png"));

    // Sending stops the microphone exactly once and takes the draft as it stands, including "and
    // more", which was never made final. The empty draft afterwards also shows that the ended
    // dictation did not write its words back into the box.
    composer.submit();
    EXPECT_FALSE(engine.listening());
    EXPECT_EQ(input->stops, 1);
    EXPECT_TRUE(composer.draft().isEmpty());
    ASSERT_FALSE(chat->turns().isEmpty());
    EXPECT_EQ(chat->turns().first().content, QStringLiteral("Note: hello world and more"));
    EXPECT_EQ(composer.dictationButton()->toolTip(), QStringLiteral("Dictate"));
    ASSERT_TRUE(waitUntil([&] { return !chat->sending(); }, 10000));

    // Refusing the microphone now makes the second start fail. The line is compared with the
    // engine's own text for that reason, so the test does not repeat the wording.
    input->authorised = false;
    composer.dictationButton()->click();
    ASSERT_TRUE(waitUntil([&] { return engine.denied(); }));
    EXPECT_TRUE(composer.dictationLine()->isVisible());
    EXPECT_EQ(composer.dictationLine()->text(), DictationEngine::deniedText(DictationEngine::DeniedReason::noMicrophone));
    test::saveUiShot(composer.grab().toImage(), QStringLiteral("chat-dictation-denied.png"));
}

TEST_F(ChatPageServiceTest, AnswerSavedAsANoteShowsItsMark)
{
    ask(QStringLiteral("sqlite"));
    ASSERT_TRUE(waitUntil([&] { return !chat->sending(); }, 10000));
    auto *answer = qobject_cast<ChatAnswerTurnView *>(page->turnRow(chat->turns().last().id));
    ASSERT_NE(answer, nullptr);
    // Counted on the service and not on the page, so that the last check sees what was really
    // stored. The library already holds the demo items, which is why only the difference is
    // tested.
    const std::size_t itemsBefore = service().state().items.size();
    // Without an active window the application has no focus widget, and the focus check below
    // would pass without testing anything. The save is a real mouse click for the same reason,
    // since click() would not move the focus.
    page->activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(page.get()));
    QTest::mouseClick(answer->saveButton(), Qt::LeftButton);
    ASSERT_TRUE(waitUntil([&] { return answer->saved(); }));
    // The read-only answer never takes the keyboard (and with it a caret) from the click.
    for (auto *text : page->findChildren<ChatAnswerEditor *>())
        EXPECT_FALSE(text->isAncestorOf(QApplication::focusWidget())) << text->objectName().toStdString();
    EXPECT_EQ(answer->saveButton()->toolTip(), QStringLiteral("Saved to Library"));
    answer->saveButton()->click(); // saved: a second click does nothing
    QCoreApplication::processEvents();
    // One item more after two clicks: the mark alone would not show whether the second click had
    // stored the note again.
    EXPECT_EQ(service().state().items.size(), itemsBefore + 1);
}

TEST_F(ChatPageServiceTest, AFailedQuestionShowsTheErrorAboveTheComposer)
{
    // The prepared failure is for the next matching request only, which is why the question
    // "sqlite" goes through and the failure is set up again for the third. The 120 seconds in the
    // reply become the "2 minutes" of the message.
    service().faults().failNext(QStringLiteral("POST"), QStringLiteral("/api/kb/chat"), 429,
                                test::object(R"({"throttled":true,"retry_after_sec":120})"));
    ask(QStringLiteral("first"));
    ASSERT_TRUE(waitUntil([&] { return !chat->sending(); }, 10000));
    // Nothing in the transcript: the empty state, which shows no error.
    EXPECT_EQ(page->body(), ChatDetail::Body::empty);
    // A successful question first, so that the transcript has something in it. The error line
    // belongs to that state; after the very first failure the page is back at its empty state and
    // shows none.
    ask(QStringLiteral("sqlite"));
    ASSERT_TRUE(waitUntil([&] { return !chat->sending(); }, 10000));
    service().faults().failNext(QStringLiteral("POST"), QStringLiteral("/api/kb/chat"), 429,
                                test::object(R"({"throttled":true,"retry_after_sec":120})"));
    ask(QStringLiteral("again"));
    ASSERT_TRUE(waitUntil([&] { return !chat->sending(); }, 10000));
    EXPECT_FALSE(page->errorLine()->isHidden());
    EXPECT_EQ(page->errorLine()->text(), QStringLiteral("You're chatting fast. Try again in 2 minutes."));
    shot(QStringLiteral("chat-error.png"));
}

// "Couldn't reach chat. Try again." has been read once the user types the retry: the line steps
// aside while the next question is typed, and a new failure of that question shows again.
TEST_F(ChatPageServiceTest, TheErrorLineStepsAsideWhileTheNextQuestionIsTyped)
{
    ask(QStringLiteral("sqlite"));
    ASSERT_TRUE(waitUntil([&] { return !chat->sending(); }, 10000));
    // Here the connection is dropped instead of answered with a status, which gives the general
    // message about not reaching the chat and not the one about waiting.
    service().faults().dropNext(QStringLiteral("POST"), QStringLiteral("/api/kb/chat"));
    ask(QStringLiteral("again"));
    ASSERT_TRUE(waitUntil([&] { return !chat->sending(); }, 10000));
    ASSERT_FALSE(page->errorLine()->isHidden());
    EXPECT_EQ(page->errorLine()->text(), QStringLiteral("Couldn't reach chat. Try again."));

    page->composer()->draftField()->setFocus();
    QTest::keyClicks(page->composer()->draftField(), QStringLiteral("ag"));
    EXPECT_TRUE(page->errorLine()->isHidden()) << "while the next question is typed";
    // Only the page's line is hidden. The model keeps the error until the next question is sent,
    // so typing changes what is shown and not what is known.
    EXPECT_EQ(chat->error(), QStringLiteral("Couldn't reach chat. Try again.")) << "until it is sent";
    shot(QStringLiteral("chat-error-set-aside.png"));

    service().faults().dropNext(QStringLiteral("POST"), QStringLiteral("/api/kb/chat"));
    // The draft already holds "ag", so these letters complete the word "again" before Return sends
    // it. The drop prepared above makes this question fail in the same way, with the same text, so
    // the line must come back although the message did not change.
    QTest::keyClicks(page->composer()->draftField(), QStringLiteral("ain"));
    QTest::keyClick(page->composer()->draftField(), Qt::Key_Return);
    // Waits for the sending to begin before waiting for its end. The second condition alone is
    // already true before the question has gone out, and the check on the line would then look at
    // the old state.
    ASSERT_TRUE(waitUntil([&] { return chat->sending(); }, 10000));
    ASSERT_TRUE(waitUntil([&] { return !chat->sending(); }, 10000));
    EXPECT_FALSE(page->errorLine()->isHidden()) << "the new failure is said";
    EXPECT_EQ(page->errorLine()->text(), QStringLiteral("Couldn't reach chat. Try again."));
}

// The empty chat's invitation never leaves a word alone on its last line, at any width.
TEST_F(ChatPageServiceTest, TheInvitationWrapsIntoEvenLines)
{
    ChatPromptHeading *heading = page->promptHeading();
    ASSERT_NE(heading, nullptr);
    EXPECT_EQ(heading->heading(), page->emptyPrompt());
    const QFontMetrics metrics(heading->font());
    // The size to return to at the end. Only the width is changed in the loop, from 420 to 1100 in
    // steps of 20, so each invitation is tried at 35 widths.
    const QSize size = page->size();
    for (const QString &invitation : {QStringLiteral("That thing you saved last week? Ask about it."), page->emptyPrompt()}) {
        heading->setHeading(invitation);
        for (int width = 420; width <= 1100; width += 20) {
            page->resize(width, size.height());
            QCoreApplication::processEvents();
            // The room is read after the events have run, since the heading breaks its lines for
            // the width it has been given. Read before, it would belong to the width of the step
            // before.
            const int room = heading->contentsRect().width();
            const QStringList lines = heading->text().split(QLatin1Char('\n'));
            // Putting the lines together with spaces must give the invitation back: a line break
            // replaces one space and changes nothing else. The check on each line's width then
            // makes sure that the label does not break it a second time.
            EXPECT_EQ(lines.join(QLatin1Char(' ')), invitation);
            for (const QString &line : lines) {
                EXPECT_LE(metrics.horizontalAdvance(line), room) << "no line is wrapped again: " << line.toStdString();
            }
            // Applies only to a text that was broken and has at least four words. One space in the
            // last line means two words there; a shorter text could not always keep that and is
            // left out.
            if (lines.size() > 1 && invitation.count(QLatin1Char(' ')) >= 3) {
                EXPECT_GE(lines.last().count(QLatin1Char(' ')), 1)
                    << width << ": " << heading->text().toStdString();
            }
        }
    }
    heading->setHeading(QStringLiteral("That thing you saved last week? Ask about it."));
    page->resize(560, size.height());
    QCoreApplication::processEvents();
    shot(QStringLiteral("chat-empty-even-lines.png"));
    page->resize(size);
}

// The first answer of a new conversation cut off after the service named the conversation:
// the page shows the error over the composer, which keeps the keyboard, instead of waiting for
// good on a transcript that is not coming; the question typed again is answered.
TEST_F(ChatPageServiceTest, AFirstAnswerCutShortLeavesTheErrorAndTheComposerToTryAgain)
{
    // Installed on the application, the ring sees the focus moves of all widgets. The tests read
    // its target to tell whether a ring would be drawn; the filter is taken off at the end, before
    // the ring goes out of scope.
    FocusRing ring;
    qApp->installEventFilter(&ring);
    page->activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(page.get()));
    service().faults().resetStreamNext(QStringLiteral("POST"), QStringLiteral("/api/kb/chat"), 400);
    ask(QStringLiteral("Sleep and memory"));
    ASSERT_TRUE(waitUntil([&] { return !chat->sending(); }, 10000));
    // These two assertions check that the cut fell where the test needs it: late enough for the
    // conversation to have an id, early enough for the answer to have no text. A cut at another
    // moment would be a different case, and the checks after it would prove little.
    ASSERT_TRUE(chat->conversationId().has_value()) << "the cut came after the service named the conversation";
    ASSERT_TRUE(chat->turns().isEmpty()) << "the cut came before any answer text";
    // The conversation has an id now, so the page stays with the transcript although there are no
    // turns. That differs from a question refused outright, after which the page returns to its
    // empty state.
    EXPECT_EQ(page->body(), ChatDetail::Body::transcript);
    EXPECT_TRUE(page->composer()->isVisible());
    EXPECT_TRUE(page->errorLine()->isVisible());
    EXPECT_EQ(page->errorLine()->text(), QStringLiteral("Couldn't reach chat. Try again."));
    EXPECT_EQ(QApplication::focusWidget(), page->composer()->draftField());
    EXPECT_EQ(ring.target(), nullptr) << "no ring where the keyboard went";
    shot(QStringLiteral("chat-first-answer-cut.png"));

    // What the user types next goes into the composer and is asked in the same conversation.
    const std::optional<QString> named = chat->conversationId();
    // Typed into whatever has the focus and not into the draft field by name: if the keyboard had
    // gone elsewhere when the error appeared, the question would never be sent. The id noted
    // before shows that the retry did not start a second conversation.
    QTest::keyClicks(QApplication::focusWidget(), QStringLiteral("Sleep and memory"));
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Return);
    ASSERT_TRUE(waitUntil([&] { return !chat->sending(); }, 10000));
    ASSERT_EQ(chat->turns().size(), 2);
    EXPECT_FALSE(chat->turns().last().content.isEmpty());
    EXPECT_EQ(chat->conversationId(), named);
    EXPECT_FALSE(page->errorLine()->isVisible());
    QWidget *question = page->turnRow(chat->turns().first().id);
    ASSERT_NE(question, nullptr);
    QCoreApplication::processEvents();
    // The question's row was made after a failed attempt had left the transcript empty. Its bubble
    // is measured to see that it has its full height here too.
    expectBubbleFitsItsText(question->findChild<QLabel *>(QStringLiteral("chatQuestionBubble")), question->width());
    EXPECT_EQ(QApplication::focusWidget(), page->composer()->draftField());
    qApp->removeEventFilter(&ring);
}

// The composer keeps the keyboard while the page changes around it: a question's failure, the
// switcher closed by Escape or by opening a conversation, and "+ New conversation". Letters
// typed go into the draft and Space does not open the file dialog.
TEST_F(ChatPageServiceTest, TheComposerKeepsTheKeyboardAsThePageChanges)
{
    FocusRing ring;
    qApp->installEventFilter(&ring);
    page->activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(page.get()));
    QPlainTextEdit *draft = page->composer()->draftField();
    // Run after each change of the page. It types into the widget that has the focus, and the
    // space between the letters is deliberate: on a focused button it would press it, and on the
    // attach button open the file dialog. The draft is emptied before and after, so one step's
    // text cannot satisfy the next.
    const auto typesIntoTheDraft = [&](const char *step) {
        SCOPED_TRACE(step);
        EXPECT_EQ(QApplication::focusWidget(), draft);
        EXPECT_EQ(ring.target(), nullptr);
        draft->clear();
        if (QWidget *focus = QApplication::focusWidget())
            QTest::keyClicks(focus, QStringLiteral("a b"));
        EXPECT_EQ(page->composer()->draft(), QStringLiteral("a b"));
        EXPECT_EQ(page->findChild<QWidget *>(QStringLiteral("chatAttachDialog")), nullptr);
        draft->clear();
    };
    ask(QStringLiteral("sqlite"));
    ASSERT_TRUE(waitUntil([&] { return !chat->sending(); }, 10000));
    // The list of conversations comes separately from the answer, and the steps with the switcher
    // below need a conversation to open.
    ASSERT_TRUE(waitUntil([&] { return !chat->conversations().isEmpty(); }));
    typesIntoTheDraft("after an answer");

    service().faults().dropNext(QStringLiteral("POST"), QStringLiteral("/api/kb/chat"));
    ask(QStringLiteral("again"));
    ASSERT_TRUE(waitUntil([&] { return !chat->sending(); }, 10000));
    ASSERT_EQ(page->errorLine()->text(), QStringLiteral("Couldn't reach chat. Try again."));
    typesIntoTheDraft("after a failed question");

    QTest::mouseClick(page->header()->titleButton(), Qt::LeftButton);
    ASSERT_NE(page->header()->switcher(), nullptr);
    // The search field takes the keyboard shortly after the card opens. Escape is sent only then,
    // to the focused widget, so the key goes the way it would for a user; with no text in the
    // field it closes the card.
    ASSERT_TRUE(waitUntil([&] { return QApplication::focusWidget() == page->header()->switcher()->searchField(); }));
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Escape);
    ASSERT_FALSE(page->header()->isOpen());
    typesIntoTheDraft("after Escape closed the switcher");

    QTest::mouseClick(page->header()->titleButton(), Qt::LeftButton);
    ChatConversationsSwitcher *card = page->header()->switcher();
    // The switcher is a new card each time it opens, and its rows are filled in as the list is
    // built, so both are looked up again here and the row is waited for.
    ASSERT_TRUE(waitUntil([&] { return card->row(chat->conversations().first().id) != nullptr; }));
    auto *open = card->row(chat->conversations().first().id)->findChild<QAbstractButton *>(QStringLiteral("chatConversationOpen"));
    ASSERT_NE(open, nullptr);
    QTest::mouseClick(open, Qt::LeftButton);
    ASSERT_FALSE(page->header()->isOpen());
    ASSERT_TRUE(waitUntil([&] { return page->body() == ChatDetail::Body::transcript; }));
    typesIntoTheDraft("after a conversation opened from the switcher");

    QTest::mouseClick(page->header()->titleButton(), Qt::LeftButton);
    // The card from before was closed when its conversation opened, so the pointer is renewed
    // before use.
    card = page->header()->switcher();
    QTest::mouseClick(card->findChild<QAbstractButton *>(QStringLiteral("chatNewConversation")), Qt::LeftButton);
    ASSERT_EQ(page->body(), ChatDetail::Body::empty);
    typesIntoTheDraft("after + New conversation");
    qApp->removeEventFilter(&ring);
}

TEST_F(ChatPageServiceTest, AFileOverTheLimitIsRefusedUnread)
{
    QTemporaryFile big(QDir::tempPath() + QStringLiteral("/chat-XXXXXX.pdf"));
    ASSERT_TRUE(big.open());
    // Sparse: the size is there without writing the bytes.
    ASSERT_TRUE(big.resize(kMaxChatAttachmentBytes + 1));
    page->composer()->attachFile(big.fileName());
    // Refused at once, before any upload started.
    EXPECT_FALSE(chat->attaching());
    // The refusal is read without waiting: the size is known before the content, so there is no
    // reason to begin. The events are run afterwards only to give an upload started by mistake the
    // time to reach the service's log, where none may appear.
    EXPECT_EQ(chat->error(), QStringLiteral("That file is too large."));
    QCoreApplication::processEvents();
    EXPECT_EQ(countRequestsStartingWith("POST", "/api/kb/chat/attachments"), 0);
}

TEST_F(ChatPageServiceTest, ConversationsAreOpenedSearchedRenamedAndDeletedFromTheSwitcher)
{
    ask(QStringLiteral("What did I save about sleep and memory?"));
    ASSERT_TRUE(waitUntil([&] { return !chat->sending(); }, 10000));
    ASSERT_TRUE(waitUntil([&] { return !chat->conversations().isEmpty(); }));
    // A copy, not a reference: the model's list changes with the search, the rename and the delete
    // below, and the id has to stay usable through all of them.
    const Conversation first = chat->conversations().first();

    QTest::mouseClick(page->header()->titleButton(), Qt::LeftButton);
    ChatConversationsSwitcher *card = page->header()->switcher();
    ASSERT_NE(card, nullptr);
    ASSERT_NE(card->row(first.id), nullptr);
    shot(QStringLiteral("chat-switcher.png"));
    QTest::keyClicks(card->searchField(), QStringLiteral("no such words anywhere"));
    // Waits for the answer to the search and not just for the typing. Before the answer the row
    // could be missing merely because nothing is listed yet.
    ASSERT_TRUE(waitUntil([&] { return card->search().showsNoMatch(); }));
    EXPECT_EQ(card->row(first.id), nullptr);
    // With text in the field, Escape empties the search and the card stays open; with an empty
    // field the same key closes it. The row is back without waiting, since the full list is
    // already in the model.
    QTest::keyClick(card->searchField(), Qt::Key_Escape); // clears the query
    ASSERT_NE(card->row(first.id), nullptr);

    // Starts the rename directly on the card. What is tested is the way after that: the old title
    // is selected so that typing replaces it, Return sends it, and the page's header shows the new
    // one once the service has accepted it.
    card->beginRename(first);
    auto *field = card->list()->findChild<QLineEdit *>(QStringLiteral("chatRenameField"));
    ASSERT_NE(field, nullptr);
    field->selectAll();
    QTest::keyClicks(field, QStringLiteral("Sleep notes"));
    QTest::keyClick(field, Qt::Key_Return);
    ASSERT_TRUE(waitUntil([&] { return page->header()->title() == QStringLiteral("Sleep notes"); }));

    // "+ New conversation" brings back the empty state; the switcher opens the old one again.
    card->findChild<QAbstractButton *>(QStringLiteral("chatNewConversation"))->click();
    // Starting a new conversation closes the switcher by itself. The card is gone with it, so the
    // test opens the header again and takes the new card before it looks for the old conversation.
    EXPECT_FALSE(page->header()->isOpen());
    EXPECT_EQ(page->body(), ChatDetail::Body::empty);
    QTest::mouseClick(page->header()->titleButton(), Qt::LeftButton);
    card = page->header()->switcher();
    ASSERT_TRUE(waitUntil([&] { return card->row(first.id) != nullptr; }));
    // The conversation is taken from the model again, since the copy from the beginning still has
    // the old title. The two turns have to be loaded from the service, as the new conversation had
    // emptied the transcript.
    card->open(chat->conversations().first());
    EXPECT_FALSE(page->header()->isOpen());
    ASSERT_TRUE(waitUntil([&] { return chat->turns().size() == 2; }));
    EXPECT_EQ(page->body(), ChatDetail::Body::transcript);

    QTest::mouseClick(page->header()->titleButton(), Qt::LeftButton);
    card = page->header()->switcher();
    card->remove(chat->conversations().first());
    ASSERT_TRUE(waitUntil([&] { return chat->conversations().isEmpty(); }));
}

// A row of the switcher previews the conversation's last answer as plain text, as the library's
// rows preview their notes: the answer's Markdown (its list marks, its bold titles) is not shown.
TEST_F(ChatPageServiceTest, TheSwitcherPreviewsAnswersAsPlainText)
{
    ask(QStringLiteral("What did I save about sleep and memory?"));
    ASSERT_TRUE(waitUntil([&] { return !chat->sending(); }, 10000));
    // The preview is filled from the conversation's snippet, which may come later than the
    // conversation itself, so both are waited for.
    ASSERT_TRUE(waitUntil([&] {
        return !chat->conversations().isEmpty() && chat->conversations().first().snippet.has_value();
    }));
    const Conversation first = chat->conversations().first();
    // Makes sure the snippet really contains Markdown, a list mark followed by bold text. Without
    // it the checks that no marks are shown would pass on plain text and prove nothing.
    ASSERT_TRUE(first.snippet->contains(QStringLiteral("- **"))) << "the answer is Markdown: " << first.snippet->toStdString();

    QTest::mouseClick(page->header()->titleButton(), Qt::LeftButton);
    ChatConversationsSwitcher *card = page->header()->switcher();
    ASSERT_NE(card, nullptr);
    QWidget *row = card->row(first.id);
    ASSERT_NE(row, nullptr);
    QStringList shown;
    // Gathers the text of all the labels in the row, so the test does not depend on which of them
    // holds the preview. The sentence looked for first shows that the preview is there at all
    // before the marks are ruled out.
    for (const QLabel *label : row->findChildren<QLabel *>()) {
        shown << label->text();
    }
    const QString preview = shown.join(QLatin1Char('\n'));
    EXPECT_TRUE(preview.contains(QStringLiteral("Here is what your library says."))) << preview.toStdString();
    EXPECT_FALSE(preview.contains(QStringLiteral("**"))) << preview.toStdString();
    EXPECT_FALSE(preview.contains(QStringLiteral(" - "))) << preview.toStdString();
}

// Whole inside the page: neither the list's viewport nor the header cuts it.
bool chatShownWhole(QWidget *widget)
{
    // The visible region is what remains after the widgets around it have cut it. If its bounding
    // rectangle equals the widget's own rectangle, no edge is missing. The height is tested as
    // well, because a widget without height would have nothing that could be cut. A missing widget
    // counts as not shown.
    return widget && widget->isVisible() && widget->height() > 0 &&
           widget->visibleRegion().boundingRect() == widget->rect();
}

TEST_F(ChatPageServiceTest, TheSwitcherKeepsItsRowsInViewAndRenamesWithTheKeyboard)
{
    ask(QStringLiteral("What did I save about sleep and memory?"));
    ASSERT_TRUE(waitUntil([&] { return !chat->sending(); }, 10000));
    ASSERT_TRUE(waitUntil([&] { return !chat->conversations().isEmpty(); }));
    const Conversation first = chat->conversations().first();
    page->activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(page.get()));

    QTest::mouseClick(page->header()->titleButton(), Qt::LeftButton);
    ChatConversationsSwitcher *card = page->header()->switcher();
    ASSERT_NE(card, nullptr);
    // Waits, because the card opens with a movement and sizes its list as the rows come in. What
    // is required is that the row ends up whole, not that it is whole in the first moment.
    EXPECT_TRUE(waitUntil([&] { return chatShownWhole(card->row(first.id)); }));

    // The list is rebuilt as the answers come; every state shows its rows whole.
    QTest::keyClicks(card->searchField(), QStringLiteral("sleep"));
    // Both conditions are needed: the results have arrived, and the row has been built again for
    // them. The row pointer is asked for each time, since the rebuilt list holds new widgets.
    ASSERT_TRUE(waitUntil([&] { return card->search().results.has_value() && card->row(first.id); }));
    EXPECT_TRUE(waitUntil([&] { return chatShownWhole(card->row(first.id)); })) << "search results";
    QTest::keyClick(card->searchField(), Qt::Key_Escape);
    EXPECT_FALSE(card->search().isSearching());
    EXPECT_TRUE(waitUntil([&] { return chatShownWhole(card->row(first.id)); })) << "the recent list after Escape";

    // The open conversation's pencil puts its row into rename mode with the field focused:
    // what the user types and Return go to the service.
    auto *pencil = card->row(first.id)->findChild<QAbstractButton *>(QStringLiteral("chatConversationRename"));
    // The pencil has to be visible as well as present, because a hidden control could be found by
    // name but not clicked by a user.
    ASSERT_NE(pencil, nullptr);
    ASSERT_TRUE(pencil->isVisible());
    QTest::mouseClick(pencil, Qt::LeftButton);
    QLineEdit *field = nullptr;
    // The condition also sets the pointer: it takes the widget with the focus at each try and
    // accepts it only when it is the rename field and lies whole in view. After the wait the
    // pointer is the one that passed.
    ASSERT_TRUE(waitUntil([&] {
        field = qobject_cast<QLineEdit *>(QApplication::focusWidget());
        return field && field->objectName() == QStringLiteral("chatRenameField") && chatShownWhole(field);
    }));
    EXPECT_EQ(field->text(), first.title.value_or(QString()));
    // Selects the old title with the platform's own shortcut, so the new name replaces it. All the
    // keys go to the focused widget, which is what shows that the field really has the keyboard.
    QTest::keySequence(QApplication::focusWidget(), QKeySequence::SelectAll);
    QTest::keyClicks(QApplication::focusWidget(), QStringLiteral("Dreams"));
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Return);
    EXPECT_TRUE(waitUntil([&] { return page->header()->title() == QStringLiteral("Dreams"); }));
    EXPECT_TRUE(waitUntil([&] { return chatShownWhole(card->row(first.id)); })) << "after the rename";
}

TEST_F(ChatPageServiceTest, APageShownOverAConversationWithoutItsTranscriptLoadsIt)
{
    ask(QStringLiteral("What did I save about sleep and memory?"));
    ASSERT_TRUE(waitUntil([&] { return !chat->sending() && chat->conversationId(); }, 10000));
    const QString asked = *chat->conversationId();
    // A conversation of the agent's, which the page meets when the account loses the agent.
    service().state().chat.botRuns.push_back(dev::DevBotRun{
        QStringLiteral("run-1"), demoId(), QStringLiteral("agent-conversation"), QStringLiteral("tidy my notes"),
        QStringLiteral("done"), QJsonArray{QJsonObject{{QStringLiteral("kind"), QStringLiteral("text")}, {QStringLiteral("text"), QStringLiteral("Tidied.")}}},
        QString(), QStringLiteral("2026-01-01T00:00:00.000Z")});

    // The first case is the conversation just asked here, the second the one of the agent put into
    // the service above, whose stored answer begins with "Tidied.". Both must load in the same
    // way.
    const struct {
        QString id;
        QString answerStart;
    } cases[] = {{asked, QString()}, {QStringLiteral("agent-conversation"), QStringLiteral("Tidied.")}};
    for (const auto &c : cases) {
        // Another pane named the conversation and kept none of its turns.
        page.reset();
        // The page is already gone when the chat is changed, so it cannot react to the change. The
        // chat is first emptied and then given only an id: a conversation without its turns, which
        // the page built next has to notice and load on its own.
        chat->newConversation();
        chat->adoptConversationId(c.id);
        page = std::make_unique<ChatDetail>(chat.get(), app.get());
        page->resize(1100, 800);
        page->show();
        EXPECT_TRUE(waitUntil([&] { return chat->turns().size() == 2 && page->body() == ChatDetail::Body::transcript; }))
            << c.id.toStdString();
        // The wait above records a failure but does not stop the test. The size is therefore
        // checked again before the second turn is read, as an index past the end would bring the
        // whole run down.
        if (chat->turns().size() == 2) {
            EXPECT_TRUE(chat->turns()[1].content.startsWith(c.answerStart)) << chat->turns()[1].content.toStdString();
        }
    }
}

TEST_F(ChatPageServiceTest, NoTurnShowsThroughTheTitleAsTheTranscriptScrollsUnderIt)
{
    // A low page and three answers make the transcript longer than its view, so there is something
    // to scroll under the title. The wait for a range of more than 200 confirms it.
    page->resize(900, 420);
    for (const char *question : {"What did I save about sleep and memory?", "And about sqlite?", "Anything on notes?"}) {
        ask(QString::fromLatin1(question));
        ASSERT_TRUE(waitUntil([&] { return !chat->sending(); }, 10000));
    }
    QScrollBar *bar = page->transcript()->verticalScrollBar();
    ASSERT_TRUE(waitUntil([&] { return bar->maximum() > 200; }));
    QWidget *title = page->header()->titleButton();
    const QRect titleOnPage(title->mapTo(page.get(), QPoint(0, 0)), title->size());
    // The page as it is, and with the transcript's content gone: under the title they match,
    // wherever the transcript stands.
    for (const int at : {bar->maximum() / 3, bar->maximum() / 2, bar->maximum()}) {
        // The positions are a third and half of the way and the end. At each the events run first,
        // so that rows built for the new position are in place when the picture is taken.
        bar->setValue(at);
        QCoreApplication::processEvents();
        const QImage shown = page->grab(titleOnPage).toImage();
        // Hides only the content and takes the same part of the page again. If the title covers
        // what lies under it, the two pictures agree in every pixel; a turn showing through would
        // make them differ. The content is shown again for the next position.
        page->transcript()->widget()->hide();
        const QImage bare = page->grab(titleOnPage).toImage();
        page->transcript()->widget()->show();
        EXPECT_TRUE(shown == bare) << "the transcript shows under the title, scrolled to " << at;
    }
    shot(QStringLiteral("chat-title-over-transcript.png"));
}

TEST_F(ChatPageServiceTest, WebSourcesAreShownAndSavedIntoANewFolder)
{
    // The switch can be used only when the page knows the preference, so that is waited for first.
    // The second wait is for the change to be on, since the question must go out with web search
    // already enabled.
    ASSERT_TRUE(waitUntil([&] { return chat->web().has_value(); }));
    page->composer()->webSwitch()->click();
    ASSERT_TRUE(waitUntil([&] { return chat->web()->enabled; }));
    EXPECT_EQ(page->composer()->webSwitch()->toolTip(), QStringLiteral("Web search is on"));
    ask(QStringLiteral("What did I save about sleep and memory?"));
    ASSERT_TRUE(waitUntil([&] { return !chat->sending(); }, 10000));
    const QUuid turnId = chat->turns().last().id;
    auto *answer = qobject_cast<ChatAnswerTurnView *>(page->turnRow(turnId));
    ASSERT_NE(answer, nullptr);
    ASSERT_NE(answer->webSources(), nullptr);
    ASSERT_TRUE(answer->webSources()->cards().isEmpty()); // folded at first
    // The cards do not exist while the block is folded, so it is opened by a click before they are
    // counted. Their number must equal the number of web sources in the turn.
    QTest::mouseClick(answer->webSources()->foldButton(), Qt::LeftButton);
    ASSERT_EQ(answer->webSources()->cards().size(), chat->turns().last().webSources.size());

    // A plain click on a card's save control saves it into the library at once.
    auto *save = answer->webSources()->cards().first()->findChild<QAbstractButton *>(QStringLiteral("chatWebSourceSave"));
    ASSERT_NE(save, nullptr);
    save->click();
    // Two waits for one save: first the model learns the item's id, then the card shows its mark.
    // The card is looked up anew at each try, because the change of the sources may have replaced
    // it.
    ASSERT_TRUE(waitUntil([&] { return chat->turns().last().webSources.first().savedItemId.has_value(); }));
    ASSERT_TRUE(waitUntil([&] {
        return answer->webSources()->cards().first()->findChild<QLabel *>(QStringLiteral("chatWebSourceSaved")) != nullptr;
    }));
    shots(QStringLiteral("chat-web-sources"));

    // "Save source" offers the rest; saved into a new folder, the sheet goes away.
    QPushButton *saveAll = answer->webSources()->saveAllButton();
    ASSERT_NE(saveAll, nullptr);
    // The text is in the singular, as a single unsaved source is left after the save above. The
    // button opens a sheet where the folder is chosen, while the card's own control saves at once.
    EXPECT_EQ(saveAll->text(), QStringLiteral("Save source"));
    saveAll->click();
    ASSERT_NE(page->sheet(), nullptr);
    // The row for a new folder goes by "+" instead of a folder's id. Choosing it brings up the
    // name field, and Return in that field saves like the button.
    page->sheet()->row(QStringLiteral("+"))->click();
    QTest::keyClicks(page->sheet()->folderNameField(), QStringLiteral("From the web"));
    shot(QStringLiteral("chat-sources-sheet.png"));
    QTest::keyClick(page->sheet()->folderNameField(), Qt::Key_Return);
    ASSERT_TRUE(waitUntil([&] { return page->sheet() == nullptr; }));
    // The turn remembers the name of the folder it saved into. The library's own list of folders
    // is refreshed separately, so the new folder is waited for there.
    EXPECT_EQ(chat->turns().last().webSources.last().savedFolderName, QStringLiteral("From the web"));
    ASSERT_TRUE(waitUntil([&] {
        for (const Folder &folder : app->library().folders())
            if (folder.name == QStringLiteral("From the web"))
                return true;
        return false;
    }));
}

TEST_F(ChatPageServiceTest, TheScopePanelLimitsTheQuestionToAFolder)
{
    // Puts the service's folders into the library directly, because this page stands alone and
    // nothing else in the test loads them. The panel takes its rows from that list.
    app->library().setFolders(test::runTask(client().fetchFolders()).folders);
    ASSERT_FALSE(app->library().folders().isEmpty());
    const Folder folder = app->library().folders().first();
    page->composer()->scopeButton()->click();
    ASSERT_NE(page->scopePanel(), nullptr);
    // The row without a folder id stands for no limit and has the tick as long as no folder is
    // chosen.
    EXPECT_EQ(static_cast<PanelRowButton *>(page->scopePanel()->row(QString()))->trailing(), QStringLiteral("✓"));
    shot(QStringLiteral("chat-scope-panel.png"));
    // Escape is pressed in the draft, where the keyboard is while the panel is open, and takes the
    // panel away without choosing anything. The panel is opened once more to make the choice.
    QTest::keyClick(page->composer()->draftField(), Qt::Key_Escape);
    EXPECT_EQ(page->scopePanel(), nullptr);
    page->composer()->scopeButton()->click();
    static_cast<QAbstractButton *>(page->scopePanel()->row(folder.id))->click();
    EXPECT_EQ(page->scopePanel(), nullptr);
    ASSERT_TRUE(chat->folderScope().has_value());
    EXPECT_EQ(chat->folderScope()->id, folder.id);
    EXPECT_TRUE(page->composer()->scopeButton()->text().endsWith(folder.name));
    EXPECT_NE(page->composer()->findChild<QWidget *>(QStringLiteral("chatFolderChip")), nullptr);
    ask(QStringLiteral("sleep"));
    ASSERT_TRUE(waitUntil([&] { return !chat->sending(); }, 10000));
    // The last request in the log is the question just asked. Its folder_id shows that the choice
    // reached the service, which the button's text and the chip alone could not prove.
    const auto sent = service().requestLog().matching("POST", "/api/kb/chat");
    ASSERT_FALSE(sent.empty());
    EXPECT_EQ(QJsonDocument::fromJson(sent.back().body).object().value(QStringLiteral("folder_id")).toString(), folder.id);
}

TEST_F(ChatPageServiceTest, APdfIsAttachedAndGoesWithTheQuestion)
{
    QTemporaryFile pdf(QDir::tempPath() + QStringLiteral("/chat-XXXXXX.pdf"));
    ASSERT_TRUE(pdf.open());
    pdf.write("%PDF-1.4\n1 0 obj << /Type /Catalog >> endobj\ntrailer << /Root 1 0 R >>\n%%EOF\n");
    // Closing writes the buffered bytes out, so the composer reads a complete file. The object
    // lives on to the end of the test and with it the file on the disk.
    pdf.close();
    page->composer()->attachFile(pdf.fileName());
    // Attaching begins inside the call, so it can be checked at once; the upload itself is then
    // waited for. If no attachment comes, the model's error is printed to say why.
    EXPECT_TRUE(chat->attaching());
    ASSERT_TRUE(waitUntil([&] { return !chat->attaching(); }, 10000));
    ASSERT_EQ(chat->attachments().size(), 1) << chat->error().value_or(QString()).toStdString();
    EXPECT_EQ(chat->attachments().first().name, QFileInfo(pdf.fileName()).fileName());
    EXPECT_NE(page->composer()->findChild<ChatAttachmentChip *>(), nullptr);
    shot(QStringLiteral("chat-attached.png"));
    ask(QStringLiteral("What is in this file?"));
    ASSERT_TRUE(waitUntil([&] { return !chat->sending(); }, 10000));
    // On sending, the attachment leaves the composer and goes with the question. The last turn is
    // the answer, so the question is the one before it, and its row must show the chip.
    EXPECT_TRUE(chat->attachments().isEmpty());
    ASSERT_GE(chat->turns().size(), 2);
    QWidget *question = page->turnRow(chat->turns()[chat->turns().size() - 2].id);
    ASSERT_NE(question, nullptr);
    EXPECT_NE(question->findChild<ChatAttachmentChip *>(), nullptr);
}

// Research polls wait seconds: this page's chat runs on a clock the test moves.
TEST_F(ChatPageServiceTest, ADeepResearchReportIsSavedAsADocument)
{
    // The page goes before the model it points to is replaced. The new model keeps the signed-in
    // client and differs only in its clock, and a new page is built over it.
    page.reset();
    ManualClock researchClock;
    chat = std::make_unique<ChatModel>(*chatClient, researchClock);
    page = std::make_unique<ChatDetail>(chat.get(), app.get());
    page->resize(1100, 800);
    page->show();
    page->composer()->findChild<QPushButton *>(QStringLiteral("chatResearchSwitch"))->click();
    EXPECT_TRUE(chat->researchMode());
    EXPECT_EQ(page->composer()->draftField()->placeholderText(), QStringLiteral("What should the report cover?"));
    ask(QStringLiteral("How does sleep help memory?"));
    // Waits on real time for the service to accept the research and name it. The clock of the chat
    // does not have to move for that; only the polls that follow wait on it.
    ASSERT_TRUE(waitUntil([&] { return chat->turns().size() == 2 && chat->turns().last().researchId.has_value(); }, 10000));
    auto *answer = qobject_cast<ChatAnswerTurnView *>(page->turnRow(chat->turns().last().id));
    ASSERT_NE(answer, nullptr);
    shot(QStringLiteral("chat-research-running.png"));
    // Each try moves the clock by a second before looking, so the polls fall due one after the
    // other without anyone waiting for them. The longer limit of 20 seconds is real time, for the
    // service's replies between the polls.
    ASSERT_TRUE(waitUntil(
        [&] {
            researchClock.advance(1000);
            return chat->turns().last().researchStatus == QStringLiteral("done");
        },
        20000));
    // The report's text is shown a little after its status is done, so the clock is moved on in
    // small steps until the editor is there.
    ASSERT_TRUE(waitUntil([&] {
        researchClock.advance(50);
        return answer->editor() != nullptr;
    }));
    auto *save = answer->findChild<QPushButton *>(QStringLiteral("chatSaveReport"));
    ASSERT_NE(save, nullptr);
    EXPECT_FALSE(save->isHidden());
    save->click();
    ASSERT_NE(page->sheet(), nullptr);
    EXPECT_EQ(page->sheet()->title(), QStringLiteral("Save the report"));
    const QPoint offCentre = page->sheet()->geometry().center() - page->rect().center();
    // The two centres are whole numbers taken from rectangles whose sizes may be odd or even, so
    // they can differ by a pixel each way. The sum of the two offsets may therefore be up to 2.
    EXPECT_LE(offCentre.manhattanLength(), 2) << "the sheet lies in the middle of the page: " << offCentre.x() << ", " << offCentre.y();
    shot(QStringLiteral("chat-report-sheet.png"));
    page->sheet()->saveButton()->click();
    ASSERT_TRUE(waitUntil([&] { return page->sheet() == nullptr; }, 10000));
    // The turn keeps the id of the saved item, and with it the button to save the report goes
    // away, so it cannot be saved again from here.
    EXPECT_TRUE(chat->turns().last().researchSavedItemId.has_value());
    EXPECT_TRUE(save->isHidden());
    shot(QStringLiteral("chat-research-saved.png"));
}

// A hundred questions with answers of lengths that vary, so estimates and real heights differ.
QList<StoredChatMessage> longStoredConversation()
{
    QList<StoredChatMessage> stored;
    // Each round adds a question and an answer, 200 messages in all. The answers have at least 400
    // to 2200 characters in seven steps: round 0 stops after 400, round 6 after 2200, round 7
    // begins again at 400.
    for (int i = 0; i < 100; ++i) {
        stored << test::storedMessage(QStringLiteral("user"), QStringLiteral("Question %1?").arg(i));
        QString answer;
        while (answer.size() < 400 + (i % 7) * 300)
            answer += QStringLiteral("A sentence of the answer about topic %1, which goes on for a while.\n\n").arg(i);
        stored << test::storedMessage(QStringLiteral("assistant"), answer);
    }
    return stored;
}

// On the empty page the composer grows upwards: the microphone, web and send buttons stay
// where they were while the draft lengthens (dictation writing into it), so a click aimed at
// the microphone to stop still lands on it.
TEST(ChatPageComposerTest, TheBarsButtonsStayPutWhileTheDraftGrows)
{
    ManualClock clock;
    test::ScriptedChatClient client(clock);
    ChatModel chat(client, clock);
    // Three window sizes, the last both narrow and low, where there is the least space for the
    // composer to grow into.
    for (const QSize size : {QSize(1200, 800), QSize(1600, 1000), QSize(700, 560)}) {
        SCOPED_TRACE(size.width());
        ChatDetail page(&chat, nullptr);
        page.resize(size);
        page.show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&page));
        ASSERT_EQ(page.body(), ChatDetail::Body::empty);
        ChatComposer *composer = page.composer();
        composer->setDraft(QStringLiteral("one line"));
        // The height with a single line is the measure for all that follows: from here on the
        // composer's height must be this one plus growth(), which is 0 at the start.
        ASSERT_EQ(composer->growth(), 0);
        ASSERT_TRUE(waitUntil([&] { return composer->height() == composer->sizeHint().height(); }));
        const int resting = composer->height();
        // Gives the centre of a widget in the page's coordinates, but only after the composer has
        // reached its new height. It uses EXPECT and not ASSERT, because ASSERT returns without a
        // value and cannot stand in a function that returns one.
        const auto where = [&](QWidget *widget) {
            // Once the page has given the composer the height its draft's lines take.
            EXPECT_TRUE(waitUntil([&] { return composer->height() == resting + composer->growth(); }))
                << composer->height() << " for " << resting << " + " << composer->growth();
            return widget->mapTo(&page, widget->rect().center());
        };
        const QPoint mic = where(composer->dictationButton());
        const QPoint send = where(composer->sendButton());
        const int promptTop = where(page.findChild<QLabel *>(QStringLiteral("chatEmptyPrompt"))).y();
        // The first page is laid out as before: a third of the free height above, two below.
        EXPECT_GT(page.height() - mic.y(), mic.y() - promptTop);
        // Three lines, eight lines and one line again. The buttons have to stay at the same point
        // each time, so growing and shrinking are both covered, and the last text shows that
        // nothing is left over from the tall draft.
        for (const QString &text : {QStringLiteral("one\ntwo\nthree"), QStringLiteral("1\n2\n3\n4\n5\n6\n7\n8"),
                                    QStringLiteral("back to one")}) {
            composer->setDraft(text);
            EXPECT_EQ(where(composer->dictationButton()), mic) << text.toStdString();
            EXPECT_EQ(where(composer->sendButton()), send) << text.toStdString();
        }
        composer->setDraft(QStringLiteral("1\n2\n3\n4\n5"));
        // The height has to come from somewhere: the buttons do not move, so the prompt above the
        // composer goes up.
        EXPECT_LT(where(page.findChild<QLabel *>(QStringLiteral("chatEmptyPrompt"))).y(), promptTop);
        test::saveUiShot(page.grab().toImage(), QStringLiteral("chat-empty-grown-%1.png").arg(size.width()));
        // The page's start-up (preference, conversation list) waits on the virtual clock: let it
        // finish, so no coroutine is left suspended when the objects go.
        test::drain(clock);
    }
}

// A long stored conversation opens at its end with views for the turns near it only; scrolling
// up builds the others as they come near, and the row at the top keeps its place meanwhile.
TEST(ChatPageLongConversationTest, BuildsTurnsAsTheyScrollIntoViewAndKeepsTheViewAnchored)
{
    ManualClock clock;
    test::ScriptedChatClient client(clock);
    ChatModel chat(client, clock);
    ChatDetail page(&chat, nullptr);
    page.resize(1100, 800);
    page.show();
    client.messages.push_back(test::after(10, longStoredConversation()));
    QCoro::Task<void> opening = chat.openConversation(test::conversation(QStringLiteral("long"), QStringLiteral("Long")));
    test::advance(clock, 50);
    // A hundred questions and a hundred answers. All the turns are in the model at once; what is
    // built later, as the reader scrolls, is only their views.
    ASSERT_EQ(chat.turns().size(), 200);
    StickToBottomScrollView *transcript = page.transcript();
    QScrollBar *bar = transcript->verticalScrollBar();
    ASSERT_TRUE(waitUntil([&] { return bar->maximum() > 0 && bar->value() == bar->maximum(); }));

    QWidget *viewport = transcript->viewport();
    auto topOf = [&](QWidget *row) { return row->mapTo(viewport, QPoint(0, 0)).y(); };
    // The built rows are an unbroken run up to the end that covers the viewport.
    auto firstBuilt = [&] {
        // Walks back from the last turn as long as there is a view, and then checks that none of
        // the turns before has one. The result is thus the start of a single run without gaps, and
        // equals the number of turns still without a view.
        qsizetype first = chat.turns().size();
        while (first > 0 && page.turnRow(chat.turns()[first - 1].id))
            --first;
        for (qsizetype i = 0; i < first; ++i)
            EXPECT_EQ(page.turnRow(chat.turns()[i].id), nullptr) << i;
        return first;
    };
    const qsizetype builtAtOpen = firstBuilt();
    // Of 200 turns, those from 151 to 197 may be the first with a view, so between 3 and 49 are
    // built. Fewer would hardly fill the view, and more would mean that far too much was built at
    // the opening.
    EXPECT_GT(builtAtOpen, 150);
    EXPECT_LT(builtAtOpen, 198);
    // The first built row begins at or above the upper edge of the viewport, so no empty space
    // shows where a view is missing.
    EXPECT_LE(topOf(page.turnRow(chat.turns()[builtAtOpen].id)), 0);

    // Tells the view that a reader is scrolling. Without it the changes to the scroll bar would
    // look like the view's own, and the following of the end could take them back.
    transcript->setScrollPhase(StickToBottomScrollView::ScrollPhase::interacting);
    while (bar->value() > 0) {
        // The topmost visible row before the step.
        QWidget *anchor = nullptr;
        // The first row, from the top, whose lower edge is still inside the viewport. It is what
        // the reader is looking at, so its position is the one that must not jump while rows above
        // it are built.
        for (const ChatModel::Turn &turn : chat.turns()) {
            QWidget *row = page.turnRow(turn.id);
            if (row && topOf(row) + row->height() > 0) {
                anchor = row;
                break;
            }
        }
        ASSERT_NE(anchor, nullptr);
        const int before = topOf(anchor);
        const int step = std::min(bar->value(), 600);
        // Moving up by a step pushes the rows down by the same amount: a row at 20 must stand at
        // 620 after a step of 600. The rows built above it have real heights that differ from the
        // estimates, and that difference must be taken up by the scroll position and not by the
        // row.
        bar->setValue(bar->value() - step);
        // The rows just built settle their heights in the next turns of the event loop.
        EXPECT_TRUE(waitUntil([&] { return topOf(anchor) == before + step; })) << topOf(anchor) << " " << before + step;
        const qsizetype first = firstBuilt();
        // As long as there are turns without a view, the built ones must reach the upper edge. At
        // the very beginning there is nothing left to build, and the check after the loop demands
        // that.
        if (first > 0) {
            EXPECT_LE(topOf(page.turnRow(chat.turns()[first].id)), 0);
        }
    }
    EXPECT_EQ(firstBuilt(), 0);
    transcript->setScrollPhase(StickToBottomScrollView::ScrollPhase::idle);
}

// Through the real page: each question of a stored conversation sits in a bubble that fits its
// text, at the page's full width and after the window is made narrower.
TEST(ChatPageLongConversationTest, QuestionBubblesFitTheirTextBeforeAndAfterAResize)
{
    ManualClock clock;
    test::ScriptedChatClient client(clock);
    ChatModel chat(client, clock);
    ChatDetail page(&chat, nullptr);
    page.resize(1100, 800);
    page.show();
    QList<StoredChatMessage> stored;
    for (const auto &[name, question] : questionShapes()) {
        // Each question is followed by a short answer, so every shape gets a neighbour and the
        // number of turns is twice the number of shapes.
        stored << test::storedMessage(QStringLiteral("user"), question);
        stored << test::storedMessage(QStringLiteral("assistant"), QStringLiteral("An answer."));
    }
    client.messages.push_back(test::after(10, stored));
    QCoro::Task<void> opening = chat.openConversation(test::conversation(QStringLiteral("shapes"), QStringLiteral("Shapes")));
    test::advance(clock, 50);
    ASSERT_EQ(chat.turns().size(), 2 * questionShapes().size());
    QScrollBar *bar = page.transcript()->verticalScrollBar();
    // The same page is used for both widths, so the rows already built at 1100 have to adapt their
    // bubbles when the window becomes 700 wide.
    for (const int width : {1100, 700}) {
        SCOPED_TRACE(width);
        page.resize(width, 800);
        QCoreApplication::processEvents();
        QSet<QUuid> seen;
        // Goes down in steps of 300, less than the height of the page, so no row is passed over.
        // The end of the range is read again at each step, because building rows changes it; the
        // loop stops only after the position at the end has been examined.
        for (int value = 0;; value += 300) {
            bar->setValue(std::min(value, bar->maximum()));
            QCoreApplication::processEvents();
            for (const ChatModel::Turn &turn : chat.turns()) {
                // Answers are left out, and so is a question whose view is not built yet; it is
                // measured at the first step that finds it. The set makes sure that each is
                // measured once for each width.
                QWidget *row = turn.role == QStringLiteral("user") ? page.turnRow(turn.id) : nullptr;
                if (!row || seen.contains(turn.id))
                    continue;
                seen.insert(turn.id);
                SCOPED_TRACE(turn.content.left(20).toStdString());
                expectBubbleFitsItsText(row->findChild<QLabel *>(QStringLiteral("chatQuestionBubble")), row->width());
            }
            test::saveUiShot(page.grab().toImage(), QStringLiteral("chat-questions-%1-%2.png").arg(width).arg(value));
            if (value >= bar->maximum())
                break;
        }
        // All questions have been measured. Without this the loop could pass although some row was
        // never built.
        EXPECT_EQ(seen.size(), questionShapes().size());
    }
}

// Rows above the viewport settling their heights while the user reads higher up is no news:
// "Jump to latest" stays hidden until text really arrives below.
TEST(ChatPageLongConversationTest, RowsSettlingAboveDoNotOfferTheJumpButNewTextBelowDoes)
{
    ManualClock clock;
    test::ScriptedChatClient client(clock);
    ChatModel chat(client, clock);
    ChatDetail page(&chat, nullptr);
    page.resize(1100, 800);
    page.show();
    client.messages.push_back(test::after(10, longStoredConversation()));
    QCoro::Task<void> opening = chat.openConversation(test::conversation(QStringLiteral("long"), QStringLiteral("Long")));
    test::advance(clock, 50);
    StickToBottomScrollView *transcript = page.transcript();
    QScrollBar *bar = transcript->verticalScrollBar();
    ASSERT_TRUE(waitUntil([&] { return bar->maximum() > 0 && bar->value() == bar->maximum(); }));

    QString answer;
    while (answer.size() < 3000)
        answer += QStringLiteral("Fresh words of the new answer that arrive while the reader is away.\n\n");
    // The text comes 1000 ms after the question and the end another 1000 ms later. Neither arrives
    // until the clock is moved, so the reader can go up first while the answer is still empty.
    client.streams.push_back({test::StreamStep{1000, ChatEvent::delta(answer), nullptr}, test::StreamStep{1000, ChatEvent::done(), nullptr}});
    chat.send(QStringLiteral("One more question?"));
    QWidget *viewport = transcript->viewport();
    // The new question is number 200, right after the 200 stored turns. A row that does not exist
    // gives -1, which fails the condition. The wait ends when the view is at its end with the top
    // of the question inside it.
    ASSERT_TRUE(waitUntil([&] {
        QWidget *question = page.turnRow(chat.turns()[200].id);
        const int top = question ? question->mapTo(viewport, QPoint(0, 0)).y() : -1;
        return bar->value() == bar->maximum() && top >= 0 && top < viewport->height();
    }));
    EXPECT_FALSE(transcript->jumpButtonWanted());

    // The reader goes up; rows there are built and settle their heights on the way.
    transcript->setScrollPhase(StickToBottomScrollView::ScrollPhase::interacting);
    // The same way up as a reader's, in steps of up to 600, with rows being built at each. The
    // number of the step is printed if the button should turn up.
    for (int step = 0; bar->value() > 0; ++step) {
        bar->setValue(bar->value() - std::min(bar->value(), 600));
        QWidget *anchor = nullptr;
        for (const ChatModel::Turn &turn : chat.turns()) {
            QWidget *row = page.turnRow(turn.id);
            if (row && row->mapTo(viewport, QPoint(0, 0)).y() + row->height() > 0) {
                anchor = row;
                break;
            }
        }
        ASSERT_NE(anchor, nullptr);
        const int top = anchor->mapTo(viewport, QPoint(0, 0)).y();
        // The rows just built settle their heights in the next turns of the event loop.
        for (int turn = 0; turn < 10; ++turn)
            QCoreApplication::processEvents();
        // The events are run a fixed number of times instead of waiting for a condition: the right
        // position is the one the row already has, so a wait would end at once, before the rows
        // above had settled.
        EXPECT_EQ(anchor->mapTo(viewport, QPoint(0, 0)).y(), top);
        EXPECT_FALSE(transcript->jumpButtonWanted()) << step;
    }
    transcript->setScrollPhase(StickToBottomScrollView::ScrollPhase::idle);
    // The reader is at the very top now, far from the end. Being away from it is not enough for
    // the button; only something new below is.
    const int readingAt = bar->value();
    EXPECT_FALSE(transcript->jumpButtonWanted());

    // The answer's text arrives below the reader: now there is something to jump to.
    test::advance(clock, 1100);
    // The 1100 ms bring the text but not the end of the answer. The button is offered, and the
    // scroll position must still be the reader's. The second move of the clock then lets the
    // stream finish before the objects go.
    EXPECT_TRUE(waitUntil([&] { return transcript->jumpButtonWanted(); }));
    EXPECT_EQ(bar->value(), readingAt);
    test::advance(clock, 1100);
}

// The switcher and the save sheets fade in on the ease-out and the jump to the latest text
// glides; when the user asks for less motion each of them is there at once.
TEST(ChatPageMotionTest, OverlaysFadeInAndTheJumpGlidesUnlessMotionIsReduced)
{
    // Where the desktop itself states a choice about animations, the application's own setting
    // does not decide, and this test could not switch between the two states.
    if (MotionPrefs::shared().portalAnimations().has_value())
        GTEST_SKIP() << "the desktop portal decides motion here";
    const QString key = QString::fromLatin1(MotionPrefs::kReduceMotionKey);
    // A widget has only one graphics effect at a time. While a card fades in it is the opacity
    // effect, and a drop shadow takes its place when the fade is over. No opacity effect therefore
    // means no fade, and the shadow is the sign that the card has settled.
    auto fadeOf = [](QWidget *card) -> std::optional<qreal> {
        if (auto *fade = qobject_cast<QGraphicsOpacityEffect *>(card->graphicsEffect()))
            return fade->opacity();
        return std::nullopt;
    };
    auto hasShadow = [](QWidget *card) { return qobject_cast<QGraphicsDropShadowEffect *>(card->graphicsEffect()) != nullptr; };
    for (const bool reduce : {false, true}) {
        SCOPED_TRACE(reduce ? "reduced motion" : "motion");
        // Set before the page is built, so the page, the header and the transcript start with the
        // choice. All three are asked, because each keeps its own answer.
        UserDefaults::shared().setValue(key, reduce);
        ManualClock clock;
        test::ScriptedChatClient client(clock);
        ChatModel chat(client, clock);
        ChatDetail page(&chat, nullptr);
        page.resize(1100, 800);
        page.show();
        EXPECT_EQ(page.reduceMotion(), reduce);
        EXPECT_EQ(page.header()->reduceMotion(), reduce);
        EXPECT_EQ(page.transcript()->reduceMotion(), reduce);

        page.header()->setOpen(true);
        QWidget *switcher = page.header()->switcher();
        ASSERT_NE(switcher, nullptr);
        if (reduce) {
            EXPECT_EQ(fadeOf(switcher), std::nullopt);
        } else {
            ASSERT_TRUE(fadeOf(switcher).has_value());
            // Looked at right after opening, without running events, so the fade must still be
            // under way. With reduced motion there may not even be an effect to ask.
            EXPECT_LT(*fadeOf(switcher), 1.0);
        }
        EXPECT_TRUE(waitUntil([&] { return hasShadow(switcher); }));
        page.header()->setOpen(false);

        page.openSourcesSheet(QUuid::createUuid(), {});
        QWidget *sheet = page.sheet();
        ASSERT_NE(sheet, nullptr);
        if (reduce) {
            EXPECT_EQ(fadeOf(sheet), std::nullopt);
        } else {
            ASSERT_TRUE(fadeOf(sheet).has_value());
            EXPECT_LT(*fadeOf(sheet), 1.0);
        }
        EXPECT_TRUE(waitUntil([&] { return hasShadow(sheet); }));
        page.closeSheet();

        client.messages.push_back(test::after(10, longStoredConversation()));
        QCoro::Task<void> opening = chat.openConversation(test::conversation(QStringLiteral("long"), QStringLiteral("Long")));
        test::advance(clock, 50);
        QScrollBar *bar = page.transcript()->verticalScrollBar();
        ASSERT_TRUE(waitUntil([&] { return bar->maximum() > 0 && bar->value() == bar->maximum(); })) << bar->value() << " " << bar->maximum() << " " << page.transcript()->policy().following << " " << int(page.body());
        // Three thousand pixels away from the end leave a distance on which a glide can be told
        // from a jump.
        bar->setValue(bar->maximum() - 3000);
        page.transcript()->jumpButton()->click();
        // Read directly after the click: with reduced motion the view is at its end already,
        // otherwise it has only begun to move. The wait after it demands that the glide arrives
        // there as well.
        EXPECT_EQ(bar->value() == bar->maximum(), reduce);
        EXPECT_TRUE(waitUntil([&] { return bar->value() == bar->maximum(); }));
    }
    UserDefaults::shared().remove(key);
}

// The pictures of overlays on their way out, over the page.
QList<QWidget *> leavingOverlays(QWidget *page)
{
    // The pictures are found by the name they all carry. A page with no closing under way has
    // none, so an empty list is also the sign that all fades are over.
    return page->findChildren<QWidget *>(QStringLiteral("chatOverlayAfterimage"));
}

// The running fade of a picture on its way out.
QVariantAnimation *fadeOfLeaving(QWidget *afterimage)
{
    // The fade is a child of its picture, so it is deleted together with it and can be found
    // without knowing who started it.
    return afterimage->findChild<QVariantAnimation *>();
}

// Sets the application's reduce-motion choice for one test and takes it back after.
class MotionChoice {
public:
    // The choice holds for as long as the object lives. The destructor takes it back even when an
    // assertion leaves the test early, so the setting does not reach the next test. It removes the
    // key and does not restore a value that was there before.
    explicit MotionChoice(bool reduce) { UserDefaults::shared().setValue(key(), reduce); }
    ~MotionChoice() { UserDefaults::shared().remove(key()); }

private:
    static QString key() { return QString::fromLatin1(MotionPrefs::kReduceMotionKey); }
};

// Closing the switcher, the scope panel and a sheet takes the real card away at once (nothing
// reaches it any more) while its picture fades over the page for the closing's own duration on
// the ease-out, and is deleted after; with reduced motion nothing fades at all.
TEST(ChatPageMotionTest, ClosedOverlaysGoAtOnceWhileTheirPictureFades)
{
    if (MotionPrefs::shared().portalAnimations().has_value())
        GTEST_SKIP() << "the desktop portal decides motion here";
    for (const bool reduce : {false, true}) {
        SCOPED_TRACE(reduce ? "reduced motion" : "motion");
        MotionChoice choice(reduce);
        ManualClock clock;
        test::ScriptedChatClient client(clock);
        ChatModel chat(client, clock);
        ChatDetail page(&chat, nullptr);
        page.resize(1100, 800);
        page.show();
        auto hasShadow = [](QWidget *card) { return qobject_cast<QGraphicsDropShadowEffect *>(card->graphicsEffect()) != nullptr; };
        // The fades under way: their durations, and that each starts where its card's own fade
        // in had got to (`from`, 1 when it had finished).
        auto expectFades = [&](std::initializer_list<int> durations, qreal from = 1.0) {
            // Called straight after a closing, while the pictures are still there. The durations
            // are sorted before they are compared, so the caller gives them in rising order. With
            // a start below 1 only that much is checked, as the exact point depends on the time
            // that has passed.
            const QList<QWidget *> leaving = leavingOverlays(&page);
            if (reduce) {
                EXPECT_TRUE(leaving.isEmpty());
                return;
            }
            QList<int> found;
            for (QWidget *afterimage : leaving) {
                // The mouse must pass through a picture, or it would take clicks meant for the
                // page while it fades.
                EXPECT_TRUE(afterimage->testAttribute(Qt::WA_TransparentForMouseEvents));
                QVariantAnimation *fade = fadeOfLeaving(afterimage);
                ASSERT_NE(fade, nullptr);
                EXPECT_EQ(fade->easingCurve(), chatEaseOut());
                EXPECT_EQ(fade->endValue().toReal(), 0.0);
                if (from < 1.0)
                    EXPECT_LT(fade->startValue().toReal(), 1.0);
                else
                    EXPECT_EQ(fade->startValue().toReal(), 1.0);
                found << fade->duration();
            }
            std::sort(found.begin(), found.end());
            EXPECT_EQ(found, QList<int>(durations));
        };
        auto settled = [&] {
            // Deleting later is an event of its own that an ordinary round of the event loop
            // inside a test may not deliver, so it is sent here. After that the pictures are
            // waited for, up to 2 seconds.
            QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
            return waitUntil([&] { return leavingOverlays(&page).isEmpty(); }, 2000);
        };

        // Escape in the switcher's search field while it still fades in: its close callback,
        // 0.12 s, from where the fade in had got to.
        page.header()->setOpen(true);
        // A guarded pointer becomes null when the widget is deleted, which is how the test sees
        // that a closed card is really gone and not only hidden.
        QPointer<ChatConversationsSwitcher> first = page.header()->switcher();
        ASSERT_NE(first, nullptr);
        QTest::keyClick(first->searchField(), Qt::Key_Escape);
        EXPECT_FALSE(page.header()->isOpen());
        EXPECT_EQ(page.header()->switcher(), nullptr);
        // The card had no time to finish fading in, so its picture must start below full strength.
        // Starting at 1 would make the card flash before it disappears.
        expectFades({120}, 0.5);
        // Opened again at once: a fresh card that works while the old picture still fades.
        page.header()->setOpen(true);
        // The second card is made while the picture of the first is still on the page. Typing into
        // it shows that the picture does not get in its way, and after the old one has gone the
        // header must still be open with this same card.
        QPointer<ChatConversationsSwitcher> second = page.header()->switcher();
        ASSERT_NE(second, nullptr);
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        EXPECT_EQ(first, nullptr);
        QTest::keyClicks(second->searchField(), QStringLiteral("sleep"));
        EXPECT_EQ(second->search().query, QStringLiteral("sleep"));
        EXPECT_TRUE(settled());
        EXPECT_TRUE(page.header()->isOpen());
        EXPECT_EQ(page.header()->switcher(), second);

        // The title button closes on its own 0.14 s.
        ASSERT_TRUE(waitUntil([&] { return hasShadow(second); }));
        // The card had its shadow, so its fade in was over and the picture starts at full
        // strength. The title button has a longer time than Escape, 140 ms against 120.
        page.header()->titleButton()->click();
        EXPECT_FALSE(page.header()->isOpen());
        expectFades({140});
        if (!reduce) {
            QTest::qWait(70);
            test::saveUiShot(page.grab().toImage(), QStringLiteral("chat-switcher-closing.png"));
        }
        EXPECT_TRUE(settled());
        EXPECT_EQ(second, nullptr);

        // A click outside takes the switcher and the scope panel away on one 0.12 s fade.
        page.header()->setOpen(true);
        page.composer()->scopeButton()->click();
        ASSERT_NE(page.scopePanel(), nullptr);
        // The switcher is waited for until it has settled, so both pictures begin at 1. The panel
        // needs no wait, as it appears without a fade.
        ASSERT_TRUE(waitUntil([&] { return hasShadow(page.header()->switcher()); }));
        QPointer<QWidget> panel = page.scopePanel();
        auto *clickAway = page.findChild<QWidget *>(QStringLiteral("chatClickAway"));
        ASSERT_NE(clickAway, nullptr);
        // The point lies away from both cards, on the area that covers the page while something is
        // open. One click must close both, each with a picture of its own, and so 120 is expected
        // twice.
        QTest::mouseClick(clickAway, Qt::LeftButton, {}, QPoint(900, 700));
        EXPECT_FALSE(page.header()->isOpen());
        EXPECT_EQ(page.scopePanel(), nullptr);
        expectFades({120, 120});
        EXPECT_TRUE(settled());
        EXPECT_EQ(panel, nullptr);

        // The scope panel on its own comes and goes without motion.
        page.composer()->scopeButton()->click();
        // Closed on its own the panel leaves no picture in either setting, although the same panel
        // fades when a click outside closes it together with the switcher.
        ASSERT_NE(page.scopePanel(), nullptr);
        page.closeTopmostOverlay();
        EXPECT_EQ(page.scopePanel(), nullptr);
        expectFades({});

        // A sheet closed from its backdrop fades out as it faded in, over 0.2 s.
        page.openSourcesSheet(QUuid::createUuid(), {webSource(1), webSource(2)});
        QPointer<ChatSaveSheet> sheet = page.sheet();
        ASSERT_NE(sheet, nullptr);
        ASSERT_TRUE(waitUntil([&] { return hasShadow(sheet); }));
        // Clicks a corner of the area behind the sheet. That area is hidden at once, so the page
        // can be used while the sheet's picture still fades for 200 ms.
        QTest::mouseClick(page.findChild<QWidget *>(QStringLiteral("chatSheetBackdrop")), Qt::LeftButton, {}, QPoint(5, 5));
        EXPECT_EQ(page.sheet(), nullptr);
        EXPECT_TRUE(page.findChild<QWidget *>(QStringLiteral("chatSheetBackdrop"))->isHidden());
        expectFades({200});
        if (!reduce) {
            QTest::qWait(90);
            test::saveUiShot(page.grab().toImage(), QStringLiteral("chat-sheet-closing.png"));
        }
        EXPECT_TRUE(settled());
        EXPECT_EQ(sheet, nullptr);
        test::saveUiShot(page.grab().toImage(), reduce ? QStringLiteral("chat-overlays-closed-reduced.png")
                                                       : QStringLiteral("chat-overlays-closed.png"));
        // Lets what still waits on the test's clock finish before the page, the model and the
        // client go out of scope.
        test::drain(clock);
    }
}

// A save chosen in a sheet lands even when the sheet is closed while the save is on its way,
// and a sheet opened during the old one's fade is the page's sheet and stays; a save that
// succeeds takes its own sheet away with the fade.
TEST(ChatPageMotionTest, ASaveChosenBeforeTheSheetFadesStillLandsAndANewSheetStays)
{
    if (MotionPrefs::shared().portalAnimations().has_value())
        GTEST_SKIP() << "the desktop portal decides motion here";
    for (const bool reduce : {false, true}) {
        SCOPED_TRACE(reduce ? "reduced motion" : "motion");
        MotionChoice choice(reduce);
        ManualClock clock;
        test::ScriptedChatClient client(clock);
        ChatModel chat(client, clock);
        ChatDetail page(&chat, nullptr);
        page.resize(1100, 800);
        page.show();
        // Two saves are prepared, each answered after 100 ms: one for the sheet closed during its
        // save and one for the sheet that is left open until it succeeds.
        client.sourceSaves.push_back(test::after(100, SavedSources{}));
        client.sourceSaves.push_back(test::after(100, SavedSources{}));

        page.openSourcesSheet(QUuid::createUuid(), {webSource(1), webSource(2)});
        QPointer<ChatSaveSheet> first = page.sheet();
        ASSERT_NE(first, nullptr);
        first->saveButton()->click();
        EXPECT_EQ(first->saveButton()->text(), QStringLiteral("Saving…"));
        // Closes the sheet while its save is under way. From here on the answer has no sheet to
        // report to, and the next sheet is opened before the answer comes.
        page.closeTopmostOverlay();
        EXPECT_EQ(page.sheet(), nullptr);
        EXPECT_EQ(leavingOverlays(&page).size(), reduce ? 0 : 1);
        page.openReportSheet(QUuid::createUuid());
        QPointer<ChatSaveSheet> second = page.sheet();
        ASSERT_NE(second, nullptr);
        EXPECT_FALSE(page.findChild<QWidget *>(QStringLiteral("chatSheetBackdrop"))->isHidden());

        // The first save is answered now. It had sent both of its sources, as the log shows, and
        // its end must not close the sheet that is open in the meantime, since that one belongs to
        // another request. The area behind it has to stay as well.
        test::advance(clock, 100);
        EXPECT_TRUE(client.calls.contains(QStringLiteral("save-sources 2 - -"))) << client.calls.join(QLatin1Char('\n')).toStdString();
        EXPECT_TRUE(waitUntil([&] { return leavingOverlays(&page).isEmpty(); }, 2000));
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        EXPECT_EQ(first, nullptr);
        EXPECT_EQ(page.sheet(), second);
        EXPECT_FALSE(second->isHidden());
        EXPECT_FALSE(page.findChild<QWidget *>(QStringLiteral("chatSheetBackdrop"))->isHidden());
        page.closeSheet();

        // Saved: the sheet goes at once and fades out.
        page.openSourcesSheet(QUuid::createUuid(), {webSource(3)});
        QPointer<ChatSaveSheet> third = page.sheet();
        // The third sheet is left alone after the click. It closes by itself when the save
        // succeeds, and the log must show a single request for its one source.
        third->saveButton()->click();
        test::advance(clock, 100);
        EXPECT_TRUE(waitUntil([&] { return page.sheet() == nullptr; }));
        EXPECT_EQ(client.calls.count(QStringLiteral("save-sources 1 - -")), 1);
        EXPECT_TRUE(waitUntil([&] { return leavingOverlays(&page).isEmpty(); }, 2000));
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        EXPECT_EQ(third, nullptr);
    }
}

// Folding, unfolding and showing more cards ease the block's height over 0.16 s on the ease-out,
// the chevron turning with it; the cards that fold away fade as a picture. With reduced motion
// the block is at its end state at once.
TEST(ChatPageMotionTest, WebSourceCardsEaseOpenAndShutUnlessMotionIsReduced)
{
    if (MotionPrefs::shared().portalAnimations().has_value())
        GTEST_SKIP() << "the desktop portal decides motion here";
    QList<ChatWebSource> nine;
    for (int i = 0; i < 9; ++i)
        nine.append(webSource(i));
    for (const bool reduce : {false, true}) {
        SCOPED_TRACE(reduce ? "reduced motion" : "motion");
        MotionChoice choice(reduce);
        QWidget host;
        // A dark ground of its own for the host, because the cards stand alone here, without the
        // page that would be behind them in the pictures.
        QPalette ground = host.palette();
        ground.setColor(QPalette::Window, QColor(0x10, 0x10, 0x0E));
        host.setPalette(ground);
        host.setAutoFillBackground(true);
        auto *column = new QVBoxLayout(&host);
        auto *cards = new ChatWebSourceCards(&host);
        column->addWidget(cards);
        column->addStretch(1);
        host.resize(700, 900);
        // Folded before the host is shown, so the first state is set without an ease and the
        // height waited for below is the settled, folded one.
        cards->setSources(nine, {}, true);
        host.show();
        ASSERT_TRUE(waitUntil([&] { return cards->height() == cards->sizeHint().height(); }));
        EXPECT_EQ(cards->reduceMotion(), reduce);
        const int folded = cards->height();
        EXPECT_EQ(cards->chevronAngle(), -90);

        // Watches one change to its end: the heights it passed through and how it ran.
        struct Run {
            // Filled only while something moves. With reduced motion both lists stay empty and the
            // duration stays 0, which is what is checked in that case.
            QList<int> heights;
            QList<qreal> angles;
            int duration = 0;
            bool easeOut = false;
        };
        auto watch = [&](const std::function<void()> &change) {
            Run run;
            change();
            // The animation is counted only if the block says that it is moving; an animation
            // object may exist without running.
            if (auto *motion = cards->findChild<QVariantAnimation *>(); motion && cards->isMoving()) {
                run.duration = motion->duration();
                run.easeOut = motion->easingCurve() == chatEaseOut();
                // A busy machine may skip every frame of a 0.16 s ease, so one sample is taken
                // half way by moving the animation's own clock there.
                motion->setCurrentTime(motion->duration() / 2);
                // The first sample is from the middle of the ease, 80 of its 160 ms. That
                // guarantees a height between the two ends even if the loop below gets no frame
                // before the end.
                run.heights << cards->height();
                run.angles << cards->chevronAngle();
            }
            while (cards->isMoving()) {
                QTest::qWait(5);
                run.heights << cards->height();
                run.angles << cards->chevronAngle();
            }
            // Removes the picture of folded cards that waits to be deleted, so the height is
            // compared when nothing but the final state is left.
            QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
            EXPECT_TRUE(waitUntil([&] { return cards->height() == cards->sizeHint().height(); }));
            return run;
        };
        // Returns nothing, so that it may use ASSERT; with an empty list of heights the loop would
        // have nothing to look at.
        auto expectEased = [&](const Run &run, int from, int to) {
            if (reduce) {
                EXPECT_TRUE(run.heights.isEmpty());
                EXPECT_EQ(run.duration, 0);
                return;
            }
            EXPECT_EQ(run.duration, 160);
            EXPECT_TRUE(run.easeOut);
            ASSERT_FALSE(run.heights.isEmpty());
            // It passes through heights between the two, always moving one way.
            bool between = false;
            // Opening may only grow and closing only shrink, so a block that overshoots and comes
            // back fails. Standing still between two samples is allowed, as two may fall into the
            // same frame.
            for (int i = 0; i < run.heights.size(); ++i) {
                between = between || (run.heights[i] != from && run.heights[i] != to);
                if (i > 0) {
                    EXPECT_TRUE(to > from ? run.heights[i] >= run.heights[i - 1] : run.heights[i] <= run.heights[i - 1]);
                }
            }
            EXPECT_TRUE(between);
        };

        const Run unfold = watch([&] {
            cards->setSources(nine, {}, false);
            // The cards are there at once; the block opens over them.
            EXPECT_EQ(cards->cards().size(), 8);
            // The picture is taken inside the change, while the ease is running. Under load these
            // 60 ms may pass the middle of it, which the sample taken by hand afterwards takes
            // into account.
            if (!reduce) {
                QTest::qWait(60);
                test::saveUiShot(host.grab().toImage(), QStringLiteral("chat-web-sources-unfolding.png"));
            }
        });
        const int open = cards->height();
        EXPECT_GT(open, folded);
        expectEased(unfold, folded, open);
        // The chevron turns along the way, from the trailing side down.
        EXPECT_EQ(std::any_of(unfold.angles.begin(), unfold.angles.end(), [](qreal angle) { return angle > -90 && angle < 0; }),
                  !reduce);
        // Down is 0 and folded is -90, so every angle strictly between them is a turn under way.
        // At the end the body has no effect left, so the cards are drawn without a fade over them.
        EXPECT_EQ(cards->chevronAngle(), 0);
        EXPECT_EQ(cards->findChild<QWidget *>(QStringLiteral("chatWebSourcesBody"))->graphicsEffect(), nullptr);
        test::saveUiShot(host.grab().toImage(), QStringLiteral("chat-web-sources-open.png"));

        // The ninth card comes in with an ease of the same kind, from the height with eight cards
        // to the height with all of them.
        const Run more = watch([&] { cards->moreButton()->click(); });
        EXPECT_EQ(cards->cards().size(), 9);
        const int all = cards->height();
        EXPECT_GT(all, open);
        expectEased(more, open, all);

        const Run fold = watch([&] {
            cards->setSources(nine, {}, true);
            // Folded at once for anyone who asks; the old cards only fade as a picture.
            EXPECT_TRUE(cards->cards().isEmpty());
            EXPECT_EQ(cards->foldButton()->toolTip(), QStringLiteral("Show sources"));
            // The cards themselves are gone at once, and what still fades is a picture of them. It
            // exists only when there is motion and must have been deleted by the time the block is
            // folded.
            EXPECT_EQ(cards->findChild<QWidget *>(QStringLiteral("chatWebSourcesLeaving")) != nullptr, !reduce);
            if (!reduce) {
                QTest::qWait(60);
                test::saveUiShot(host.grab().toImage(), QStringLiteral("chat-web-sources-folding.png"));
            }
        });
        EXPECT_EQ(cards->height(), folded);
        expectEased(fold, all, folded);
        EXPECT_EQ(cards->findChild<QWidget *>(QStringLiteral("chatWebSourcesLeaving")), nullptr);
        EXPECT_EQ(cards->chevronAngle(), -90);

        // A change of the sources in the middle of an ease ends it in the new state (all nine
        // cards still, as the user asked for them).
        cards->setSources(nine, {}, false);
        // The unfolding is under way when the sources change, with one of them saved now. The
        // block jumps to the end of its ease and shows the new state. All nine cards appear,
        // because the choice to see them all lasted through the folding.
        QList<ChatWebSource> saved = nine;
        saved[0].savedItemId = QStringLiteral("item-0");
        cards->setSources(saved, {}, false);
        EXPECT_FALSE(cards->isMoving());
        EXPECT_EQ(cards->chevronAngle(), 0);
        ASSERT_EQ(cards->cards().size(), 9);
        EXPECT_NE(cards->cards().first()->findChild<QLabel *>(QStringLiteral("chatWebSourceSaved")), nullptr);
        EXPECT_TRUE(waitUntil([&] { return cards->height() == all; }));
    }
}

// A question sent while the reader is up in the transcript eases to the top of the view over
// 0.2 s on the ease-out and following comes back on; with reduced motion it is there at once.
TEST(ChatPageMotionTest, AQuestionJustSentEasesToTheTopOfTheView)
{
    if (MotionPrefs::shared().portalAnimations().has_value())
        GTEST_SKIP() << "the desktop portal decides motion here";
    for (const bool reduce : {false, true}) {
        SCOPED_TRACE(reduce ? "reduced motion" : "motion");
        MotionChoice choice(reduce);
        ManualClock clock;
        test::ScriptedChatClient client(clock);
        ChatModel chat(client, clock);
        ChatDetail page(&chat, nullptr);
        page.resize(1100, 800);
        page.show();
        client.messages.push_back(test::after(10, longStoredConversation()));
        QCoro::Task<void> opening = chat.openConversation(test::conversation(QStringLiteral("long"), QStringLiteral("Long")));
        test::advance(clock, 50);
        StickToBottomScrollView *transcript = page.transcript();
        QScrollBar *bar = transcript->verticalScrollBar();
        ASSERT_TRUE(waitUntil([&] { return bar->maximum() > 0 && bar->value() == bar->maximum(); }));
        // The phase marks the scrolling as the reader's own, which turns the following off. The
        // assertion below makes sure of it, since otherwise a later check that it is on again
        // would prove nothing.
        transcript->setScrollPhase(StickToBottomScrollView::ScrollPhase::interacting);
        bar->setValue(bar->maximum() - 3000);
        transcript->setScrollPhase(StickToBottomScrollView::ScrollPhase::idle);
        ASSERT_FALSE(transcript->policy().following);

        // A question taller than the view, so that its top is not the transcript's end.
        QStringList lines;
        // Sixty lines are more than the page can show, so the top of the question and the end of
        // the transcript are two different positions and the test can tell which one the view went
        // to.
        for (int i = 0; i < 60; ++i)
            lines << QStringLiteral("Line %1 of a long question?").arg(i);
        // The answer ends only after 5000 ms on a clock that is not moved until the end, so
        // nothing arrives that could shift the view during the ease.
        client.streams.push_back({test::StreamStep{5000, ChatEvent::done(), nullptr}});
        chat.send(lines.join(QLatin1Char('\n')));
        EXPECT_TRUE(transcript->policy().following);
        const QUuid questionId = chat.turns()[200].id;
        QWidget *viewport = transcript->viewport();
        // A question without a view gives the smallest int, which cannot be taken for the 0 that
        // is expected at the end.
        auto questionTop = [&] {
            QWidget *row = page.turnRow(questionId);
            return row ? row->mapTo(viewport, QPoint(0, 0)).y() : INT_MIN;
        };
        const int start = bar->value();
        QCoreApplication::processEvents();
        QList<int> values;
        QPropertyAnimation *ease = nullptr;
        // Looks for an animation that is running and moves the property "value". Others may exist
        // in the view without having a part in this movement.
        for (QPropertyAnimation *animation : transcript->findChildren<QPropertyAnimation *>())
            if (animation->propertyName() == "value" && animation->state() == QAbstractAnimation::Running)
                ease = animation;
        if (reduce) {
            EXPECT_EQ(ease, nullptr);
        } else {
            ASSERT_NE(ease, nullptr);
            EXPECT_EQ(ease->duration(), 200);
            EXPECT_EQ(ease->easingCurve(), chatEaseOut());
            EXPECT_NE(bar->value(), ease->endValue().toInt());
            bool saved = false;
            // Takes the position until the ease is over. The picture waits for the fourth sample,
            // so that it shows the view on its way and not at the start.
            while (ease->state() == QAbstractAnimation::Running) {
                values << bar->value();
                if (!saved && values.size() > 3) {
                    test::saveUiShot(page.grab().toImage(), QStringLiteral("chat-question-easing.png"));
                    saved = true;
                }
                QTest::qWait(5);
            }
        }
        // The top of the question lies exactly at the top of the viewport. The view is not at the
        // end of its range there, yet it follows again and offers no button to jump, because the
        // question was sent by the reader.
        EXPECT_EQ(questionTop(), 0);
        // The band under the header, in which turns fade out, spans the transcript.
        auto *band = page.findChild<QWidget *>(QStringLiteral("chatTopFade"));
        ASSERT_NE(band, nullptr);
        EXPECT_EQ(band->geometry(), QRect(0, 0, viewport->width(), 86));
        EXPECT_LT(bar->value(), bar->maximum());
        EXPECT_TRUE(transcript->policy().following);
        EXPECT_FALSE(transcript->jumpButtonWanted());
        if (!reduce) {
            // Down from where the reader was, never back (a busy machine may skip the frames
            // between, so only the direction is checked).
            EXPECT_GE(values.isEmpty() ? start : values.first(), start);
            // Positions may repeat but not fall, so the view never moves back up on its way to the
            // question.
            for (int i = 1; i < values.size(); ++i)
                EXPECT_GE(values[i], values[i - 1]);
        }
        test::saveUiShot(page.grab().toImage(), reduce ? QStringLiteral("chat-question-at-top-reduced.png")
                                                       : QStringLiteral("chat-question-at-top.png"));
        test::drain(clock);
    }
}

// The opened conversation goes to its end shortly after it is shown; a question sent, or the
// reader scrolling up, before that moment keeps its place: the late jump never takes it back.
TEST(ChatPageMotionTest, TheJumpToTheEndOfAnOpenedConversationYieldsToWhatCameAfter)
{
    // Both ways of coming before the late jump are tried. Motion is reduced in both, so the
    // question is in its place at once and a later change of position can only come from the jump.
    for (const bool send : {true, false}) {
        SCOPED_TRACE(send ? "a question sent" : "scrolled up");
        MotionChoice choice(true);
        ManualClock clock;
        test::ScriptedChatClient client(clock);
        ChatModel chat(client, clock);
        ChatDetail page(&chat, nullptr);
        page.resize(1100, 800);
        page.show();
        client.messages.push_back(test::after(10, longStoredConversation()));
        QCoro::Task<void> opening = chat.openConversation(test::conversation(QStringLiteral("long"), QStringLiteral("Long")));
        test::advance(clock, 50);
        // Only the layout requests are delivered, so that the transcript gets its height while
        // other events still wait. Running the whole loop here could let the late jump happen
        // before the question or the scrolling that it is to be tested against.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::LayoutRequest);
        StickToBottomScrollView *transcript = page.transcript();
        QScrollBar *bar = transcript->verticalScrollBar();
        // The second case goes 3000 up from the end, so the range must be larger than that or the
        // position would be cut off at the top.
        ASSERT_GT(bar->maximum(), 3000);
        int kept = 0;
        if (send) {
            QStringList lines;
            for (int i = 0; i < 60; ++i)
                lines << QStringLiteral("Line %1 of a long question?").arg(i);
            client.streams.push_back({test::StreamStep{5000, ChatEvent::done(), nullptr}});
            chat.send(lines.join(QLatin1Char('\n')));
            // The events are run so that the question's row is built and placed. Its top at 0 is
            // the place that has to be kept.
            QCoreApplication::processEvents();
            QWidget *row = page.turnRow(chat.turns()[200].id);
            ASSERT_NE(row, nullptr);
            EXPECT_EQ(row->mapTo(transcript->viewport(), QPoint(0, 0)).y(), 0);
            kept = bar->value();
        } else {
            transcript->setScrollPhase(StickToBottomScrollView::ScrollPhase::interacting);
            bar->setValue(bar->maximum() - 3000);
            transcript->setScrollPhase(StickToBottomScrollView::ScrollPhase::idle);
            ASSERT_FALSE(transcript->policy().following);
            kept = bar->value();
        }
        // Waits 150 ms of real time, as the jump does not run on the test's clock. The position
        // must be the one noted before, short of the end, and following is on only where a
        // question was sent.
        QTest::qWait(150);
        EXPECT_EQ(bar->value(), kept);
        EXPECT_LT(bar->value(), bar->maximum());
        EXPECT_EQ(transcript->policy().following, send);
        test::drain(clock);
    }
}

} // namespace
} // namespace quillary


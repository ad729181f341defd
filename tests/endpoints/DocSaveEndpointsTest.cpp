/*
 * Checks saving documents, from the request body to the traces a save leaves in the store, the
 * queue and the open editors. A save keeps its text as a pending draft, sends it with the edit
 * base, meaning the text and revision it was built on, and then applies the answer. Acceptance
 * moves the base on, a merge or conflict can replace the local text and tell the editors, and a
 * failure may queue the save. The first fixture covers item outputs, the second notes. Both start
 * with the service and the store agreeing, and each test then makes one side move.
 */
#include "WriteEndpointFixture.h"

#include "api/TransportError.h"
#include "platform/Clock.h"
#include "store/NoteBirth.h"

#include <QSemaphore>
#include <QThreadPool>

#include <atomic>

using namespace quillary;
using quillary::test::runTask;

namespace {

// The 789 milliseconds are there to be dropped: the time is sent in whole seconds, as
// 2026-02-03T04:05:06Z.
const QDateTime kEdited(QDate(2026, 2, 3), QTime(4, 5, 6, 789), Qt::UTC);

// Service and store both start at revision 4 with the same three lines, so a test decides by the
// lines it changes whether a save is accepted, merged or in conflict. Both ids need encoding in
// the path: i/1 becomes i%2F1 and o 1 becomes o%201.
class DocSaveEndpoints : public test::WriteEndpointTest {
protected:
    void SetUp() override
    {
        WriteEndpointTest::SetUp();
        addItem(QStringLiteral("i/1"));
        addServiceDocument("i/1", "o 1", "one\ntwo\nthree", 4);
        storeServerDoc("i/1", "o 1", "one\ntwo\nthree", 4);
    }

    // Returns only when the save has ended. Tests that must act while the request is on its way
    // call saveItemOutput themselves and run the task later.
    void save(const QString &markdown, bool finalize = false, bool fromQueue = false)
    {
        runTask(client().saveItemOutput("i/1", "o 1", markdown, finalize, fromQueue, kEdited));
    }
    QJsonObject sentBody() { return bodyOf(*lastRequest("PATCH", "/api/items/i%2F1/outputs/o%201")); }
    // Another device's accepted save.
    void changeElsewhere(const QString &markdown)
    {
        dev::DevDocument *document = serviceDocument("o 1");
        document->markdown = markdown;
        // The revision has to move with the text, since a save is recognised as outdated by its
        // base_revision being behind the service's.
        document->revision += 1;
    }
};

} // namespace

TEST_F(DocSaveEndpoints, AnAcceptedSaveMovesTheRevisionAndTheEditBase)
{
    save("one\ntwo\nthree!", true);
    const QJsonObject body = sentBody();
    EXPECT_EQ(body.value("markdown"), "one\ntwo\nthree!");
    EXPECT_EQ(body.value("finalize"), true);
    EXPECT_EQ(body.value("base_revision"), 4);
    EXPECT_EQ(body.value("base_markdown"), "one\ntwo\nthree");
    // Only the form is checked, 20 characters ending in Z, because the save has stored a draft and
    // a draft's own edit time takes the place of kEdited.
    EXPECT_EQ(body.value("edited_at").toString().size(), 20) << body.value("edited_at").toString().toStdString();
    EXPECT_TRUE(body.value("edited_at").toString().endsWith('Z'));
    EXPECT_FALSE(body.value("writer").toString().isEmpty());
    EXPECT_EQ(lastRequest("PATCH", "/api/items/i%2F1/outputs/o%201")->rawQuery, QByteArray());

    EXPECT_EQ(serviceDocument("o 1")->revision, 5);
    EXPECT_EQ(storedDoc("o 1")->revision, 5);
    EXPECT_EQ(storedDoc("o 1")->body, QStringLiteral("one\ntwo\nthree!"));
    // Text and revision of the base move together: the next save must send the text that belongs
    // to revision 5, or the service would compare it with the wrong version.
    EXPECT_EQ(editBase("o 1")->revision, 5);
    EXPECT_EQ(editBase("o 1")->base, QStringLiteral("one\ntwo\nthree!"));
    // An accepted draft stays in the store and only loses its pending mark; a merge or conflict,
    // further below, removes it.
    EXPECT_FALSE(draft("o 1")->pending);
    EXPECT_TRUE(replacements().isEmpty());

    // The next save builds on the new revision.
    save("one!\ntwo\nthree!");
    EXPECT_EQ(sentBody().value("base_revision"), 5);
    EXPECT_EQ(serviceDocument("o 1")->revision, 6);
}

TEST_F(DocSaveEndpoints, AnswersWithoutARevisionChangeOnlyThePendingMark)
{
    struct Case {
        const char *name;
        QByteArray body;
        std::optional<qint64> revision;
    };
    // Any answer with status 200 means that the text arrived, so the pending mark goes in all four
    // cases. The revision moves only for a JSON number: 7 is taken, while the text \"7\" leaves it
    // at 4.
    const Case cases[] = {
        {"revision only", R"({"revision":7})", 7},
        {"no revision", R"({"ok":true})", 4},
        {"revision as text", R"({"revision":"7"})", 4},
        {"not JSON", "saved", 4},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // Puts the document back to revision 4, since the first case moves it to 7 and the others
        // expect to find it unchanged.
        storeServerDoc("i/1", "o 1", "one\ntwo\nthree", 4);
        service().faults().respondNext("PATCH", "/api/items/i%2F1/outputs/o%201",
                                       dev::HttpResponse{200, {{"Content-Type", "application/json"}}, c.body});
        save(QStringLiteral("text of ") + c.name);
        EXPECT_EQ(storedDoc("o 1")->revision, c.revision);
        EXPECT_EQ(editBase("o 1")->revision, c.revision);
        EXPECT_FALSE(draft("o 1")->pending);
    }
}

TEST_F(DocSaveEndpoints, ChangesOnOtherLinesAreMergedAndEditorsAreTold)
{
    changeElsewhere("ONE\ntwo\nthree");
    // The base is one, two, three at revision 4. The service has ONE at revision 5 and this save
    // brings THREE, so different lines changed and the service can combine them as revision 6.
    save("one\ntwo\nTHREE");
    EXPECT_EQ(serviceDocument("o 1")->markdown, QStringLiteral("ONE\ntwo\nTHREE"));
    EXPECT_EQ(serviceDocument("o 1")->revision, 6);
    const auto stored = storedDoc("o 1");
    EXPECT_EQ(stored->body, QStringLiteral("ONE\ntwo\nTHREE"));
    EXPECT_EQ(stored->revision, 6);
    EXPECT_FALSE(draft("o 1").has_value()) << "the merged text replaced the draft";
    EXPECT_EQ(editBase("o 1")->revision, 6);
    ASSERT_EQ(replacements().size(), 1);
    EXPECT_EQ(replacements()[0], (QVariantMap{{"docId", "o 1"}, {"markdown", "ONE\ntwo\nTHREE"}, {"notice", "combined"}}));
}

TEST_F(DocSaveEndpoints, AMergeWhileTheUserKeptTypingKeepsTheNewerDraft)
{
    changeElsewhere("ONE\ntwo\nthree");
    // Holds the answer back so that the newer draft below is written while the request is still
    // out.
    service().faults().delay("PATCH", "/api/items/i%2F1/outputs/o%201", 300, 1);
    auto saving = client().saveItemOutput("i/1", "o 1", "one\ntwo\nTHREE", false, false, kEdited);
    // Once the request is in the log its body is fixed, so the draft written next cannot get into
    // it.
    ASSERT_TRUE(test::waitUntil([&] { return lastRequest("PATCH", "/api/items/i%2F1/outputs/o%201").has_value(); }));
    store().writeBlocking([&](Database &db) { return store().saveLocalDraft(db, "o 1", "one\ntwo\nTHREE and more"); });
    runTask(std::move(saving));

    // Telling the editors here would overwrite what the user typed after the save was sent, so the
    // merged text is not handed out.
    EXPECT_TRUE(replacements().isEmpty());
    EXPECT_EQ(draft("o 1")->body, QStringLiteral("one\ntwo\nTHREE and more"));
    EXPECT_TRUE(draft("o 1")->pending);
    // The base becomes the text that was sent, without a revision, because the newer draft was
    // built on that text and not on the merged one the service now holds. The next body therefore
    // carries base_markdown but no base_revision.
    EXPECT_EQ(editBase("o 1")->base, QStringLiteral("one\ntwo\nTHREE"));
    EXPECT_FALSE(editBase("o 1")->revision.has_value());

    const QJsonObject next = runTask(client().noteSaveBody("x", false, "o 1", kEdited));
    EXPECT_EQ(next.value("base_markdown"), "one\ntwo\nTHREE");
    EXPECT_FALSE(next.contains("base_revision"));
}

// The body's store read waits on the store's worker, not on this thread: a save built while a
// long write (a sync batch) holds the worker does not stop the event loop.
TEST_F(DocSaveEndpoints, TheSaveBodyIsReadWithoutHoldingUpThisThread)
{
    storeServerDoc("i/1", "o 1", "stored", 4);
    QSemaphore release;
    bool heldInVain = false;
    // Keeps the store's worker busy until the semaphore is released, for at most ten seconds;
    // heldInVain records that the time ran out.
    QCoro::Task<void> holding = store().write([&](Database &) { heldInVain = !release.tryAcquire(1, 10000); });
    QCoro::Task<QJsonObject> building = client().noteSaveBody("x", false, "o 1", kEdited);
    // Is reached in time only if building the body did not block this thread. Had it waited for
    // the store right here, the worker would have run into its time limit first.
    release.release();
    runTask(std::move(holding));
    const QJsonObject body = runTask(std::move(building));
    EXPECT_FALSE(heldInVain) << "the worker was let go only after its wait ran out";
    EXPECT_EQ(body.value("base_revision"), 4);
}

TEST_F(DocSaveEndpoints, AConflictKeepsTheServiceTextAndReturnsNormally)
{
    changeElsewhere("one\nTWO elsewhere\nthree");
    save("one\ntwo mine\nthree");
    EXPECT_EQ(serviceDocument("o 1")->markdown, QStringLiteral("one\nTWO elsewhere\nthree"));
    const auto stored = storedDoc("o 1");
    EXPECT_EQ(stored->body, QStringLiteral("one\nTWO elsewhere\nthree"));
    // Revision 5 is the other device's save; the refused text did not create a revision of this
    // document.
    EXPECT_EQ(stored->revision, 5);
    EXPECT_FALSE(draft("o 1").has_value());
    ASSERT_EQ(replacements().size(), 1);
    EXPECT_EQ(replacements()[0], (QVariantMap{{"docId", "o 1"}, {"markdown", "one\nTWO elsewhere\nthree"}, {"notice", "changed_elsewhere"}}));
    EXPECT_TRUE(queued().isEmpty());
    EXPECT_TRUE(diagnostics->names().isEmpty());
    // A conflict is an expected outcome, so it leaves a breadcrumb but no diagnostic event.
    EXPECT_EQ(diagnostics->breadcrumbCategories(), QStringList{"sync"});

    // The service kept the user's text as a note of the item.
    int copies = 0;
    // Counts instead of stopping at the first match, so that a text kept twice would fail the test
    // as well.
    for (const dev::DevDocument &d : service().state().endpoints.documents) {
        copies += d.markdown == QLatin1String("one\ntwo mine\nthree") ? 1 : 0;
    }
    EXPECT_EQ(copies, 1);
}

TEST_F(DocSaveEndpoints, ASaveWhoseAnswerWasLostIsNoConflictForThisDevicesNextSave)
{
    // The service applies the first save but its answer never arrives, so the edit base here
    // stays on revision 4 while the service is on 5, written by this same device.
    const QByteArray path = "/api/items/i%2F1/outputs/o%201";
    service().faults().dropAfterHandlingNext("PATCH", path);
    save("one\ntwo!\nthree");
    ASSERT_EQ(serviceDocument("o 1")->revision, 5);
    ASSERT_EQ(sentBody().value("base_revision"), 4);

    // The user typed on: the same line again. That carries on this device's own writing.
    save("one\ntwo!!\nthree");
    EXPECT_EQ(sentBody().value("base_revision"), 4);
    EXPECT_EQ(serviceDocument("o 1")->markdown, QStringLiteral("one\ntwo!!\nthree"));
    EXPECT_EQ(serviceDocument("o 1")->revision, 6);
    EXPECT_TRUE(replacements().isEmpty());
    for (const dev::DevDocument &d : service().state().endpoints.documents) {
        EXPECT_FALSE(d.title.value_or(QString()).contains(QLatin1String("conflicted copy")));
    }

    // Another device writing in between still makes the same change a conflict.
    service().faults().dropAfterHandlingNext("PATCH", path);
    // The accepted save left the base at revision 6. This one takes the service to 7 unnoticed and
    // the other device then takes it to 8, so the last save arrives with base 6 and no longer
    // follows this device's own writing.
    save("one\ntwo!!!\nthree");
    changeElsewhere("one\nTWO elsewhere\nthree");
    save("one\ntwo!!!!\nthree");
    EXPECT_EQ(serviceDocument("o 1")->markdown, QStringLiteral("one\nTWO elsewhere\nthree"));
    ASSERT_EQ(replacements().size(), 1);
    EXPECT_EQ(replacements()[0].value("notice"), QStringLiteral("changed_elsewhere"));
}

TEST_F(DocSaveEndpoints, FailuresQueueParkOrThrow)
{
    struct Case {
        const char *name;
        int status; // 0: unreachable
        const char *error;
        bool fromQueue;
        bool throws;
        std::optional<OpQueue::Op::Kind> queuedKind;
        const char *finalize;
        std::optional<QString> blocked;
        bool event;
    };
    // The rules behind the rows: a replayed save always throws and queues nothing, since its
    // operation belongs to the replay. A direct save is queued when the service can't be reached
    // or answers 503 or 404. An item in Trash parks the save as blocked, with finalize set to 1
    // although the call passed false, and throws. Other refusals throw and are reported without
    // being queued.
    const Case cases[] = {
        {"unreachable", 0, "", false, false, OpQueue::Kind::editOutput, "0", std::nullopt, false},
        {"unreachable, replayed", 0, "", true, true, std::nullopt, "", std::nullopt, false},
        {"503", 503, "down", false, false, OpQueue::Kind::editOutput, "0", std::nullopt, false},
        {"404", 404, "not_found", false, false, OpQueue::Kind::editOutput, "0", std::nullopt, false},
        {"in Trash", 409, "item_in_trash", false, true, OpQueue::Kind::editOutput, "1", QString("item_in_trash"), false},
        {"in Trash, replayed", 409, "item_in_trash", true, true, std::nullopt, "", std::nullopt, true},
        {"refused", 413, "too_large", false, true, std::nullopt, "", std::nullopt, true},
        {"refused, replayed", 400, "bad_request", true, true, std::nullopt, "", std::nullopt, true},
    };
    const QByteArray path = "/api/items/i%2F1/outputs/o%201";
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // The operation's key is the same in all cases, so one left over would be counted for the
        // next case.
        queue().reset();
        // Clears what earlier cases prepared; the unreachable ones drop requests for good, and
        // that would hide the statuses that follow.
        service().faults().clear();
        const int eventsBefore = static_cast<int>(diagnostics->names().size());
        if (c.status == 0) {
            service().faults().dropNext("PATCH", path, dev::FaultInjector::Always);
        } else {
            service().faults().failNext("PATCH", path, c.status, QJsonObject{{"error", c.error}, {"message", "Refused here."}});
        }
        bool threw = false;
        try {
            // The case's name is part of the text, so the payload below can only match if it comes
            // from this very save.
            save(QStringLiteral("edit: ") + c.name, false, c.fromQueue);
        } catch (const std::exception &) {
            threw = true;
        }
        EXPECT_EQ(threw, c.throws);
        ASSERT_EQ(queued().size(), c.queuedKind ? 1 : 0);
        if (c.queuedKind) {
            EXPECT_EQ(queued()[0].kind, *c.queuedKind);
            EXPECT_EQ(queued()[0].key, QStringLiteral("output:o 1"));
            EXPECT_EQ(queued()[0].payload, (OpQueue::Payload{{"itemId", "i/1"}, {"outputId", "o 1"},
                                                             {"markdown", QStringLiteral("edit: ") + c.name}, {"finalize", c.finalize}}));
            EXPECT_EQ(queued()[0].blocked, c.blocked);
        }
        // Holds in every case, refused or not: the user's text stays in the store, marked as not
        // yet saved on the service.
        EXPECT_TRUE(draft("o 1")->pending);
        const QStringList events = diagnostics->names().mid(eventsBefore);
        EXPECT_EQ(events, c.event ? QStringList{"api.doc_save.rejected"} : QStringList{});
        if (c.event) {
            // The id is handed over too, but reports keep numbers only.
            EXPECT_EQ(diagnostics->lastExtras().value("chars").toLongLong(), (QStringLiteral("edit: ") + c.name).size());
        }
    }
}

TEST_F(DocSaveEndpoints, OfflineSavesOfOneDocumentLeaveOneOperation)
{
    goOffline();
    save("first offline");
    save("second offline", true);
    // Both saves use the document's key, so the second takes the place of the first, with its text
    // and its finalize value.
    ASSERT_EQ(queued().size(), 1);
    EXPECT_EQ(queued()[0].payload.value("markdown"), QStringLiteral("second offline"));
    EXPECT_EQ(queued()[0].payload.value("finalize"), QStringLiteral("1"));
    // The store already returns the unsent text, so what the user wrote offline can be read back
    // at once.
    EXPECT_EQ(storedDoc("o 1")->body, QStringLiteral("second offline"));
}

TEST_F(DocSaveEndpoints, AWipeDuringTheRequestWritesAndQueuesNothing)
{
    const QByteArray path = "/api/items/i%2F1/outputs/o%201";
    // An accepted answer after the wipe: nothing of it lands in the new store.
    service().faults().delay("PATCH", path, 300, 1);
    auto saving = client().saveItemOutput("i/1", "o 1", "accepted late", false, false, kEdited);
    // The wipe must come after the request has gone out; an earlier one would already take away
    // the document that the body is built from.
    ASSERT_TRUE(test::waitUntil([&] { return lastRequest("PATCH", path).has_value(); }));
    wipeStore();
    runTask(std::move(saving));
    EXPECT_FALSE(storedDoc("o 1").has_value());
    EXPECT_FALSE(draft("o 1").has_value());
    EXPECT_FALSE(editBase("o 1").has_value());

    // A conflict after the wipe posts nothing; a failure worth retrying queues nothing.
    storeServerDoc("i/1", "o 1", "one\ntwo\nthree", serviceDocument("o 1")->revision);
    // The late save did reach the service and changed its text there. Putting the base text back
    // under the current revision, which the store was just given, lets the next line create a
    // plain conflict on the second line.
    serviceDocument("o 1")->markdown = "one\ntwo\nthree";
    changeElsewhere("one\nTWO\nthree");
    // Round 0 gets a conflict as its delayed answer; round 1 gets none and fails when the service
    // goes offline.
    for (const int round : {0, 1}) {
        SCOPED_TRACE(round);
        // Without this the wait below would be met by a PATCH of an earlier round, and the wipe
        // would come too soon.
        service().requestLog().clear();
        if (round == 0) {
            service().faults().delay("PATCH", path, 300, 1);
        } else {
            service().faults().hangNext("PATCH", path);
        }
        auto failing = client().saveItemOutput("i/1", "o 1", round == 0 ? "one\ntwo!\nthree" : "lost", false, false, kEdited);
        ASSERT_TRUE(test::waitUntil([&] { return lastRequest("PATCH", path).has_value(); }));
        wipeStore();
        if (round == 1) {
            goOffline();
        }
        runTask(std::move(failing));
        EXPECT_TRUE(queued().isEmpty());
        EXPECT_TRUE(replacements().isEmpty());
        EXPECT_FALSE(storedDoc("o 1").has_value());
    }
}

TEST_F(DocSaveEndpoints, SavesOfOneDocumentAreSentOneAfterTheOther)
{
    const QByteArray path = "/api/items/i%2F1/outputs/o%201";
    // The first answer comes well after the look below, which grows with the test's wait scale.
    service().faults().delay("PATCH", path, test::scaledWait(600), 1);
    // Both saves are started before either is awaited, so only the client's own ordering can keep
    // the second one back.
    auto first = client().saveItemOutput("i/1", "o 1", "one\ntwo\nthree 1", false, false, kEdited);
    auto second = client().saveItemOutput("i/1", "o 1", "ONE\ntwo\nthree 1", false, false, kEdited);
    ASSERT_TRUE(test::waitUntil([&] { return lastRequest("PATCH", path).has_value(); }));
    // The condition never holds, so this is simply a pause that keeps the event loop running and
    // gives a second request the chance to go out.
    test::waitUntil([] { return false; }, 150);
    EXPECT_EQ(service().requestLog().matching("PATCH", path).size(), 1) << "the second waits for the first answer";
    runTask(std::move(first));
    runTask(std::move(second));
    const auto sent = service().requestLog().matching("PATCH", path);
    ASSERT_EQ(sent.size(), 2);
    EXPECT_EQ(bodyOf(sent[0]).value("markdown"), "one\ntwo\nthree 1");
    EXPECT_EQ(bodyOf(sent[1]).value("markdown"), "ONE\ntwo\nthree 1");
    EXPECT_EQ(serviceDocument("o 1")->markdown, QStringLiteral("ONE\ntwo\nthree 1"));
}

TEST_F(DocSaveEndpoints, TheBodyCarriesTheEditBaseWithinItsBoundAndNeverAFutureTime)
{
    struct Case {
        const char *name;
        std::optional<QString> base;
        std::optional<qint64> revision;
        bool sendsMarkdown;
    };
    const QString atBound(100000, QLatin1Char('a'));
    // 100,000 user-perceived characters in more code units: still sent.
    QString accented;
    for (int i = 0; i < 100000; ++i) {
        // The letter and its combining accent are two UTF-16 code units but one character to the
        // reader, so the text has 200,000 units and still counts as 100,000.
        accented += QStringLiteral("e\u0301");
    }
    // Text and revision are decided separately: one character over the bound drops base_markdown
    // but keeps base_revision, and a base without a revision sends its text alone.
    const Case cases[] = {
        {"no base", std::nullopt, std::nullopt, false},
        {"exactly at the bound", atBound, 3, true},
        {"combining marks at the bound", accented, 3, true},
        {"one over", atBound + QLatin1Char('a'), 3, false},
        {"base without revision", QStringLiteral("short"), std::nullopt, true},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // Each case has its own document, so a base stored for one can't be found by the next.
        const QString docId = QStringLiteral("doc ") + c.name;
        if (c.base) {
            store().writeBlocking([&](Database &db) { store().setEditBase(db, docId, *c.base, c.revision); });
        }
        const QJsonObject body = runTask(client().noteSaveBody("text", false, docId, kEdited));
        EXPECT_EQ(body.contains("base_markdown"), c.sendsMarkdown);
        EXPECT_EQ(body.contains("base_revision"), c.revision.has_value());
        if (c.revision) {
            EXPECT_EQ(body.value("base_revision").toInteger(), *c.revision);
        }
        EXPECT_EQ(body.value("edited_at"), "2026-02-03T04:05:06Z") << "no draft: the caller's time";
    }

    // A draft's own edit time wins, but never one later than now.
    store().setNowForTesting([] { return QDateTime::currentDateTimeUtc().addDays(2); });
    store().writeBlocking([&](Database &db) { return store().saveLocalDraft(db, "future", "text"); });
    // The store's clock is put right before the body is built; only the draft keeps an edit time
    // two days ahead.
    store().setNowForTesting({});
    const QDateTime sent = QDateTime::fromString(runTask(client().noteSaveBody("text", false, "future", kEdited)).value("edited_at").toString(), Qt::ISODate);
    EXPECT_LE(sent, QDateTime::currentDateTimeUtc());
    // The lower limit shows that a time in the future is replaced by the present one and not by
    // some much earlier time.
    EXPECT_GE(sent, QDateTime::currentDateTimeUtc().addSecs(-60));
}

namespace {

// A note is saved by its own id, but its text, draft and edit base are kept under the document id,
// which adds :source. The note n/1 thus goes to /api/notes/n%2F1 while its state is read from
// n/1:source, here starting at revision 2.
class NoteSaveEndpoints : public test::WriteEndpointTest {
protected:
    void SetUp() override
    {
        WriteEndpointTest::SetUp();
        addItem(QStringLiteral("n/1"), QStringLiteral("A note"));
        addServiceDocument("n/1", "n/1:source", "note text", 2, "source");
        storeServerDoc("n/1", "n/1:source", "note text", 2, "source");
    }

    void save(const QString &noteId, const QString &markdown, bool finalize = false)
    {
        runTask(client().saveNote(noteId, markdown, finalize, false, kEdited));
    }

    // Builds the library row of a note that so far exists only on this device; the tests hand it
    // to births() as a draft.
    static LibraryItem noteRow(const QString &id)
    {
        LibraryItem row;
        row.userItemId = id;
        row.contentId = QStringLiteral("note:") + id;
        row.createdAt = QStringLiteral("2026-01-01T00:00:00.000Z");
        row.title = QStringLiteral("Untitled note");
        row.url = QStringLiteral("urn:manual:note");
        row.platform = QStringLiteral("manual");
        return row;
    }
};

} // namespace

TEST_F(NoteSaveEndpoints, ANoteIsSavedToItsSourceDocument)
{
    save("n/1", "# New title\nnote text", true);
    const auto sent = lastRequest("PATCH", "/api/notes/n%2F1");
    ASSERT_TRUE(sent.has_value());
    EXPECT_EQ(bodyOf(*sent).value("base_revision"), 2);
    EXPECT_EQ(bodyOf(*sent).value("finalize"), true);
    EXPECT_EQ(serviceDocument("n/1:source")->revision, 3);
    // Saving the text also renames the item: the first line, without its heading mark, becomes the
    // title.
    EXPECT_EQ(service().state().findItem(accountId(), "n/1")->title, QStringLiteral("New title"));
    EXPECT_EQ(storedDoc("n/1:source")->revision, 3);
    EXPECT_EQ(storedDoc("n/1:source")->body, QStringLiteral("# New title\nnote text"));
    EXPECT_FALSE(draft("n/1:source")->pending);

    // Another device changed the same line: the service's text stands.
    serviceDocument("n/1:source")->markdown = "# Their title\nnote text";
    serviceDocument("n/1:source")->revision = 4;
    // This save builds on revision 3 while the service is at 4, and both changed the title line,
    // so the two can't be combined.
    save("n/1", "# My title\nnote text");
    ASSERT_EQ(replacements().size(), 1);
    EXPECT_EQ(replacements()[0].value("docId"), QVariant("n/1:source"));
    EXPECT_EQ(replacements()[0].value("notice"), QVariant("changed_elsewhere"));
    EXPECT_EQ(storedDoc("n/1:source")->body, QStringLiteral("# Their title\nnote text"));
}

// The service titles a note by its first line with text as the note shows it: escapes taken,
// marks gone, a block marker gone only where it is one.
TEST_F(NoteSaveEndpoints, TheServiceTitlesANoteByItsFirstLineAsTheNoteShowsIt)
{
    const struct {
        const char *markdown;
        const char *title;
    } cases[] = {
        {"Round trip \\*star\\* \\[b\\] a\\\\b\nmore", "Round trip *star* [b] a\\b"},
        {"\\# not a heading", "# not a heading"},
        {"2024 budget review\n", "2024 budget review"},
        {"42\nnext line", "42"},
        {"- [x] **Pack** bags", "Pack bags"},
        {"\n\n> quoted *words*", "quoted words"},
    };
    // The saves follow one another on the same note, each building on the one accepted before it.
    // In the list row the marker, the checkbox and the bold marks all go, leaving Pack bags, while
    // the escaped # stays as text.
    for (const auto &c : cases) {
        save("n/1", QString::fromUtf8(c.markdown));
        EXPECT_EQ(service().state().findItem(accountId(), "n/1")->title, QString::fromUtf8(c.title)) << c.markdown;
    }
}

// A long note's save body is written to JSON on the thread pool, not on this thread, which a
// sync keeps busy: while every thread of the pool is taken, the long save waits with its text
// stored here (a second's look at the service finds nothing of it, where a body written here
// arrives within tens of milliseconds), a short save of another note goes out and back
// meanwhile, and the long one goes out whole once the pool is free.
TEST_F(NoteSaveEndpoints, ALongNotesSaveIsWrittenOnThePoolAndAShortOneIsNot)
{
    addItem(QStringLiteral("n/2"), QStringLiteral("Another note"));
    addServiceDocument("n/2", "n/2:source", "short", 2, "source");
    storeServerDoc("n/2", "n/2:source", "short", 2, "source");
    QString longText = QStringLiteral("# Long\n");
    while (longText.size() < 40000) {
        // Quotes and a tab have to be escaped in JSON and the emoji takes two UTF-16 code units,
        // so the comparison at the end would notice text damaged on its way.
        longText += QStringLiteral("A line of the note with \"quotes\", a tab\tand \u00e9t\u00e9 \U0001F600.\n");
    }

    QSemaphore release;
    const int threads = QThreadPool::globalInstance()->maxThreadCount();
    std::atomic<int> started{0};
    for (int i = 0; i < threads; ++i) {
        // Each job counts itself and then blocks; the counter is atomic because the pool's threads
        // raise it at the same time.
        QThreadPool::globalInstance()->start([&release, &started] {
            ++started;
            release.acquire();
        });
    }
    ASSERT_TRUE(test::waitUntil([&] { return started == threads; }));
    bool longSaved = false;
    // The coroutine works through the lambda's references, so the lambda is a named variable that
    // lives on until the task has ended.
    const auto saveLong = [&]() -> QCoro::Task<void> {
        co_await client().saveNote("n/1", longText, false, false, kEdited);
        longSaved = true;
    };
    QCoro::Task<void> savingLong = saveLong();
    // The outcome is kept in a variable and checked after the release, since leaving the test here
    // would leave the pool's threads blocked on a semaphore that is gone.
    const bool storedHere = test::waitUntil([&] {
        const auto stored = draft("n/1:source");
        return stored && stored->body == longText;
    });
    save("n/2", "short and saved");
    // Looks for a full second and is expected to find nothing; either sign that the long save got
    // through ends the wait early.
    const bool wentOut = test::waitUntil([&] { return longSaved || lastRequest("PATCH", "/api/notes/n%2F1").has_value(); }, 1000);
    // One permit for each blocked job, so the whole pool is free before the long save is awaited.
    release.release(threads);
    runTask(std::move(savingLong));
    EXPECT_TRUE(storedHere);
    EXPECT_EQ(serviceDocument("n/2:source")->markdown, QStringLiteral("short and saved"));
    EXPECT_FALSE(wentOut) << "the long save went out while every thread of the pool was taken";

    const auto sent = lastRequest("PATCH", "/api/notes/n%2F1");
    ASSERT_TRUE(sent.has_value());
    EXPECT_EQ(bodyOf(*sent).value("markdown").toString(), longText);
    EXPECT_EQ(bodyOf(*sent).value("base_revision"), 2);
    EXPECT_EQ(serviceDocument("n/1:source")->markdown, longText);
    EXPECT_EQ(storedDoc("n/1:source")->body, longText);
    EXPECT_FALSE(draft("n/1:source")->pending);
}

TEST_F(NoteSaveEndpoints, OfflineNoteSavesQueueAndANoteInTrashIsParkedAsFinal)
{
    goOffline();
    save("n/1", "offline one");
    save("n/1", "offline two");
    // The key holds the note's id, so the second offline save replaces the first and only its text
    // is left to send.
    ASSERT_EQ(queued().size(), 1);
    EXPECT_EQ(queued()[0].kind, OpQueue::Kind::editNote);
    EXPECT_EQ(queued()[0].key, QStringLiteral("note:n/1"));
    EXPECT_EQ(queued()[0].payload, (OpQueue::Payload{{"noteId", "n/1"}, {"markdown", "offline two"}, {"finalize", "0"}}));
    EXPECT_TRUE(draft("n/1:source")->pending);

    // A replayed save throws instead of queueing.
    queue().reset();
    expectThrow<TransportError>([&] { runTask(client().saveNote("n/1", "replayed", false, true, kEdited)); });
    EXPECT_TRUE(queued().isEmpty());

    service().resumeListening();
    // The item is put in Trash on the service only; this device learns of it from the answer to
    // the save.
    service().state().findItem(accountId(), "n/1")->deletedAt = QDateTime::currentDateTimeUtc();
    const APIError e = expectThrow<APIError>([&] { save("n/1", "while in Trash"); });
    EXPECT_EQ(e.kind(), APIError::Kind::itemInTrash);
    ASSERT_EQ(queued().size(), 1);
    // The call passed finalize as false, but a save parked for an item in Trash is queued as
    // final.
    EXPECT_EQ(queued()[0].payload.value("finalize"), QStringLiteral("1"));
    EXPECT_EQ(queued()[0].blocked, QStringLiteral("item_in_trash"));
}

TEST_F(NoteSaveEndpoints, ANoteBornHereIsCommittedByItsFirstTextOnly)
{
    births().addDraft("born", {noteRow("born"), std::nullopt});
    // Text made of nothing but white space does not bring the note into being: the birth stays a
    // draft, and nothing is stored or sent.
    save("born", " \n\t\n");
    EXPECT_TRUE(births().hasDraft("born"));
    EXPECT_FALSE(draft("born:source").has_value());
    EXPECT_FALSE(lastRequest("PATCH", "/api/notes/born").has_value());

    // The first real text commits the birth, queues the creation and then sends the save itself.
    save("born", "first words");
    EXPECT_FALSE(births().hasDraft("born"));
    EXPECT_TRUE(queue().hasPendingCreateNote("born")) << "the creation is queued before the save";
    EXPECT_TRUE(lastRequest("PATCH", "/api/notes/born").has_value());

    runTask(births().discard("born"));
    // The earlier PATCH of this note must leave the log, or the check below would find it and not
    // notice that the discarded note sent nothing.
    service().requestLog().clear();
    save("born", "after discarding");
    EXPECT_FALSE(lastRequest("PATCH", "/api/notes/born").has_value());
}

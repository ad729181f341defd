#include "../app/LibraryModelFixture.h"

#include "chat/ChatClient.h"
#include "item/NoteCanvasSaving.h"
#include "sync/APIOpSender.h"
#include "sync/OpReplay.h"

#include <QSignalSpy>

#include <functional>

namespace quillary::test {
namespace {

QCoro::Task<void> createNoteOnService(APIClient *api, QString noteId, std::optional<QString> folderId)
{
    QCoro::Task<QString> request = api->createNote(std::move(folderId), std::move(noteId));
    co_await std::move(request);
}

// Every way a note's text is saved, each over the same keeper of notes born here: the app
// model, the endpoints (which chat and the queue's replay call) and the note canvas.
class NoteBirthCallersTest : public LibraryModelTest {
protected:
    void SetUp() override
    {
        LibraryModelTest::SetUp();
        EndpointServices endpoints = client().endpointServices();
        endpoints.noteBirth = &births();
        client().setEndpointServices(endpoints);
        // Born notes are created on the service at once, as in a signed-in session.
        OpQueue::Hooks hooks;
        APIClient *api = &client();
        hooks.createNote = [api](QString noteId, std::optional<QString> folderId) {
            return createNoteOnService(api, std::move(noteId), std::move(folderId));
        };
        hooks.hasSessionCookie = [api] { return api->hasSessionCookie(); };
        queue().setHooks(hooks);
        queue().resume();
    }

    // The note's creation requests, and its text saves, so far.
    qsizetype creations(const QString &noteId)
    {
        qsizetype count = 0;
        for (const dev::LoggedRequest &request : service().requestLog().matching("POST", "/api/notes")) {
            if (bodyOf(request).value("id").toString() == noteId) {
                ++count;
            }
        }
        return count;
    }
    qsizetype patches(const QString &noteId) { return requestCount("PATCH", "/api/notes/" + noteId.toUtf8()); }

    QString serviceNoteText(const QString &noteId)
    {
        for (const dev::DevDocument &document : service().state().endpoints.documents) {
            if (document.itemId == noteId) {
                return document.markdown;
            }
        }
        return {};
    }

    QString newDraft()
    {
        runTask(model().actions().createNote());
        return *model().library().selectedId();
    }

    void saveOnCanvas(const QString &noteId, const QString &text)
    {
        LibraryItem row;
        row.userItemId = noteId;
        LibraryStore *local = &store();
        NoteCanvasSaving::Services services;
        services.model = &model();
        services.api = &client();
        services.store = [local] { return local; };
        services.noteBirth = &births();
        services.clock = &m_clock;
        services.bus = &m_bus;
        NoteCanvasSaving saving(row, services);
        QSignalSpy saved(&saving, &NoteCanvasSaving::mainSaveFinished);
        saving.mainLocalChange(text);
        saving.mainSave(text);
        ASSERT_TRUE(saved.count() > 0 || saved.wait(5000));
    }
};

TEST_F(NoteBirthCallersTest, EverySaveOfANoteBornHereCreatesItOnceAndNoneOtherwise)
{
    ChatClient chat(client());
    APIOpSender replay(client());
    struct Caller {
        const char *name;
        std::function<void(const QString &noteId, const QString &text)> save;
    };
    const std::vector<Caller> callers{
        {"note canvas", [&](const QString &id, const QString &text) { saveOnCanvas(id, text); }},
        {"item actions save", [&](const QString &id, const QString &text) { runTask(model().actions().saveNoteText(id, text)); }},
        {"item actions final save",
         [&](const QString &id, const QString &text) { runTask(model().actions().finishNoteText(id, text, true)); }},
        {"chat", [&](const QString &id, const QString &text) { runTask(chat.saveNote(id, text, QDateTime::currentDateTimeUtc())); }},
        {"queue replay",
         [&](const QString &id, const QString &text) { runTask(replay.saveNote(id, text, QDateTime::currentDateTimeUtc())); }},
    };
    enum class State { born, blank, created, discarded };
    struct Case {
        const char *name;
        State state;
        const char *text;
        qsizetype creations;
        bool sent;
    };
    const std::vector<Case> cases{
        {"a draft's first text", State::born, "Hello", 1, true},
        {"a draft's blank text", State::blank, " \n ", 0, false},
        {"a note already created", State::created, "Again", 0, true},
        {"a note thrown away", State::discarded, "Late", 0, false},
    };
    for (const Caller &caller : callers) {
        for (const Case &c : cases) {
            const std::string what = std::string(caller.name) + ", " + c.name;
            queue().reset();
            queue().resume();
            const QString id = newDraft();
            if (c.state == State::created) {
                runTask(model().actions().saveNoteText(id, "First"));
                ASSERT_TRUE(waitUntil([&] { return creations(id) == 1 && !queue().hasPendingCreateNote(id); })) << what;
            } else if (c.state == State::discarded) {
                runTask(model().actions().applyNoteChange(id, "", std::nullopt, 0, false));
                ASSERT_TRUE(births().discarded().contains(id)) << what;
            }
            const qsizetype creationsBefore = creations(id);
            const qsizetype patchesBefore = patches(id);

            try {
                caller.save(id, c.text);
            } catch (const APIError &) {
                // A replayed save throws what the service answered; only the birth counts here.
            }
            if (c.sent) {
                EXPECT_TRUE(waitUntil([&] { return patches(id) > patchesBefore; })) << what;
            }
            EXPECT_TRUE(waitUntil([&] {
                return creations(id) - creationsBefore == c.creations && !queue().hasPendingCreateNote(id);
            })) << what;
            EXPECT_EQ(creations(id) - creationsBefore, c.creations) << what;
            EXPECT_EQ(births().hasDraft(id), c.state == State::blank) << what;
            if (!c.sent) {
                EXPECT_EQ(patches(id), patchesBefore) << what;
                EXPECT_FALSE(queue().hasPendingCreateNote(id)) << what;
            }
        }
    }
}

TEST_F(NoteBirthCallersTest, AQuickNoteIsCreatedOnceAndSavedOnceAsFinal)
{
    EXPECT_EQ(runTask(model().actions().saveQuickNote(" \n ")), std::nullopt);
    EXPECT_EQ(requestCount("POST", "/api/notes"), 0);

    const std::optional<QString> id = runTask(model().actions().saveQuickNote("Quick thought"));
    ASSERT_TRUE(id.has_value());
    EXPECT_TRUE(waitUntil([&] { return patches(*id) == 1 && creations(*id) == 1 && !queue().hasPendingCreateNote(*id); }));
    EXPECT_EQ(creations(*id), 1);
    EXPECT_TRUE(bodyOf(service().requestLog().matching("PATCH", "/api/notes/" + id->toUtf8()).last()).value("finalize").toBool());
}

// A note's first words saved while its creation is held up at the service: the save goes out
// once the service has the note, never before it (it would be told that no such note exists and
// left to the queue's next round), whichever way the words are saved.
TEST_F(NoteBirthCallersTest, AFirstSaveGoesOutAfterItsNotesCreation)
{
    constexpr qint64 kHeldMs = 1500;
    // The queue sends what is left to it, as in the application.
    OpReplay::install(queue(), std::make_shared<APIOpSender>(client()), client().endpointServices().store);
    const std::vector<std::pair<const char *, std::function<void(const QString &, const QString &)>>> callers{
        {"note canvas", [&](const QString &id, const QString &text) { saveOnCanvas(id, text); }},
        {"item actions save", [&](const QString &id, const QString &text) { runTask(model().actions().saveNoteText(id, text)); }},
        {"item actions final save",
         [&](const QString &id, const QString &text) { runTask(model().actions().finishNoteText(id, text, true)); }},
    };
    for (const auto &[name, save] : callers) {
        SCOPED_TRACE(name);
        queue().reset();
        queue().resume();
        const QString id = newDraft();
        const QString words = QStringLiteral("Words typed at once");
        service().faults().delay("POST", "/api/notes", kHeldMs, 1);
        save(id, words);
        EXPECT_FALSE(queuedKeys().contains(OpQueue::noteKey(id))) << "the save was left to the queue";
        EXPECT_TRUE(waitUntil([&] { return serviceNoteText(id) == words; }, 8000)) << serviceNoteText(id).toStdString();
        const QList<dev::LoggedRequest> posts = service().requestLog().matching("POST", "/api/notes");
        ASSERT_FALSE(posts.isEmpty());
        const QDateTime created = posts.first().receivedAt.addMSecs(kHeldMs);
        for (const dev::LoggedRequest &patch : service().requestLog().matching("PATCH", "/api/notes/" + id.toUtf8())) {
            EXPECT_GE(patch.receivedAt, created) << "a save reached the service before the note's creation";
        }
        service().requestLog().clear();
    }
}

// A note whose creation failed (the service answered 503) is left to the queue with its text
// and its folder move; the replay that sends them must send the creation first, and what
// follows the creation in the same run must not go out while the creation failed again.
TEST_F(NoteBirthCallersTest, WhatARetrySendsAboutANoteGoesOutAfterItsCreation)
{
    OpReplay::install(queue(), std::make_shared<APIOpSender>(client()), client().endpointServices().store);
    const QString folderId = addFolder(QStringLiteral("folder-later"), QStringLiteral("Later"));
    enum class Move { byTheUser, queuedEarlier };
    for (const Move move : {Move::byTheUser, Move::queuedEarlier}) {
        SCOPED_TRACE(move == Move::byTheUser ? "moved by the user" : "move queued earlier");
        queue().reset();
        queue().resume();
        service().requestLog().clear();
        const QString id = newDraft();
        const QString words = QStringLiteral("Words of a note made while the service failed");
        // The first attempt and the first retry's creation fail.
        service().faults().failNext("POST", "/api/notes", 503, QJsonObject{{QStringLiteral("error"), QStringLiteral("unavailable")}}, 2);
        runTask(model().actions().saveNoteText(id, words));
        ASSERT_TRUE(waitUntil([&] { return queue().hasPendingCreateNote(id) && !queue().creatingNoteNow(id); }));
        if (move == Move::byTheUser) {
            runTask(client().addItemToFolders(id, folderId));
        } else {
            queue().enqueue(OpQueue::Kind::moveFolder, OpQueue::folderKey(id),
                            {{QStringLiteral("itemId"), id}, {QStringLiteral("folderId"), folderId}});
        }
        // From here on, what the replays send.
        service().requestLog().clear();
        runTask(queue().replay(true));
        ASSERT_TRUE(queue().hasPendingCreateNote(id)) << "the retry's creation was to fail";
        runTask(queue().replay(true));

        EXPECT_TRUE(waitUntil([&] { return serviceNoteText(id) == words; }, 8000)) << serviceNoteText(id).toStdString();
        const dev::DevItem *note = serviceItem(id);
        ASSERT_NE(note, nullptr);
        EXPECT_TRUE(note->folderIds.contains(folderId)) << "the folder move was lost";
        EXPECT_TRUE(queuedKeys().isEmpty()) << queuedKeys().join(", ").toStdString();
        // Nothing the replays sent about the note reached the service before the creation it
        // accepted.
        QDateTime created;
        for (const dev::LoggedRequest &post : service().requestLog().matching("POST", "/api/notes")) {
            if (bodyOf(post).value("id").toString() == id) {
                created = post.receivedAt;
            }
        }
        ASSERT_TRUE(created.isValid());
        for (const dev::LoggedRequest &request : service().requestLog().entries()) {
            if (request.rawPath.contains(id.toUtf8()) && request.method != "GET") {
                EXPECT_GE(request.receivedAt, created) << request.method.toStdString() << " " << request.rawPath.toStdString();
            }
        }
    }
}

// A note made here and created at once is the service's like any other: trashed, with its
// last save parked by the service's Trash, a later replay (a restart's) does not create it again,
// and the list does not bring it back.
TEST_F(NoteBirthCallersTest, ATrashedNoteMadeHereIsNotCreatedAgainByALaterReplay)
{
    OpReplay::install(queue(), std::make_shared<APIOpSender>(client()), &store());
    enum class Row { asCreated, leftLocalByAnOlderVersion };
    for (const Row kept : {Row::asCreated, Row::leftLocalByAnOlderVersion}) {
        SCOPED_TRACE(kept == Row::asCreated ? "as created" : "row left local");
        queue().reset();
        queue().resume();
        const QString id = newDraft();
        const QString words = QStringLiteral("A note that goes to the Trash");
        runTask(model().actions().saveNoteText(id, words));
        ASSERT_TRUE(waitUntil([&] { return serviceNoteText(id) == words && !queue().hasPendingCreateNote(id); }));
        if (kept == Row::asCreated) {
            EXPECT_EQ(runTask(store().localRowCount(id)), 0) << "the created note is still taken for one only made here";
        }
        const std::optional<LibraryItem> row = model().library().lookupSelectedItem();
        ASSERT_TRUE(row.has_value() && row->userItemId == id);
        runTask(model().actions().deleteItem(*row, false));
        ASSERT_TRUE(waitUntil([&] { return serviceItem(id) && serviceItem(id)->deletedAt.has_value(); }));
        // The page's final save, after the trash: the service refuses it, and the queue parks it.
        try {
            runTask(client().saveDecidedNote(id, words + QStringLiteral("!"), true, QDateTime::currentDateTimeUtc()));
        } catch (const APIError &) {
        }
        ASSERT_TRUE(queuedKeys().contains(OpQueue::noteKey(id)));
        if (kept == Row::leftLocalByAnOlderVersion) {
            LibraryItem local = *row;
            runTask(store().saveLocalRow(local));
        }
        service().requestLog().clear();
        runTask(queue().replay(true));
        EXPECT_EQ(creations(id), 0) << "the trashed note was created again";
        EXPECT_FALSE(queue().hasPendingCreateNote(id));
        reload();
        EXPECT_FALSE(itemIds().contains(id)) << "the trashed note is back in the list";
    }
}

} // namespace
} // namespace quillary::test

/*
 * Answers the calls that add links, texts and notes to an account's library, rename or restore
 * items, and create, save or delete their documents. An item is the library entry; its text lies
 * in separate documents tied to it by item id, the item's own text under "<item id>:source".
 * Handlers look records up under the calling account, check the request, change the state and then
 * call markChanged(). Both save routes end in saveDocument(), which takes the text, merges it, or
 * keeps it as a separate copy and answers with a conflict.
 */
#include "EndpointRoutes.h"

#include "DevService.h"
#include "IdempotentAnswers.h"
#include "LineMerge.h"
#include "platform/Clock.h"
#include "markdown/NotePlainText.h"
#include "platform/JsonReader.h"

#include <QUrl>
#include <QUuid>

namespace quillary::dev {

namespace {

// Gives the form isServiceFormNoteId() accepts, so createOutput() and createNote() can run the
// same check on a client's id and on one made here.
QString newId()
{
    return QUuid::createUuid().toString(QUuid::WithoutBraces).toLower();
}

// UTC with milliseconds, so the times of documents have one form whatever the machine's time zone.
QString nowText(DevCall &call)
{
    return call.service.clock().now().toUTC().toString(Qt::ISODateWithMs);
}

HttpResponse notFound(const QString &message)
{
    return HttpResponse::error(404, QStringLiteral("not_found"), message);
}

HttpResponse badRequest(const QString &message)
{
    return HttpResponse::error(400, QStringLiteral("bad_request"), message);
}

// Ids a client picks become keys and file names on the service, which takes only the form it
// gives its own ids: a lower-case UUID.
bool isServiceFormNoteId(const QString &id)
{
    // The length rules out the 38-character form with braces, which fromString() would also read.
    // Text that cannot be parsed gives a null UUID and fails the second test.
    return id.size() == 36 && !QUuid::fromString(id).isNull() && id == id.toLower();
}

HttpResponse inTrash()
{
    return HttpResponse::error(409, QStringLiteral("item_in_trash"), QStringLiteral("This item is in Trash. Restore it to make changes."));
}

HttpResponse idInUse(const QString &message)
{
    return HttpResponse::error(409, QStringLiteral("id_in_use"), message);
}

// Counted in UTF-16 units, as QString does. keepConflictedCopy() adds its 18-character suffix
// after the cut, so the title of a copy can reach 138.
constexpr qsizetype kTitleLength = 120;

// A note's title: its first line with text, as the note shows it (read by the app's reader).
QString noteTitle(const QString &markdown, const QString &fallback)
{
    // The cut comes after the choice, so it applies to the fallback as well.
    return notePlainTitle(markdown).value_or(fallback).left(kTitleLength);
}

// The title of plain text (a text item's own text): its first line with text, as it is.
QString plainTitle(const QString &text, const QString &fallback)
{
    for (QStringView line : QStringView(text).split(QLatin1Char('\n'))) {
        // simplified() trims the line and turns each run of white space into one space: "  Buy
        // milk " becomes "Buy milk", and a line of spaces becomes empty and is passed over.
        const QString title = line.toString().simplified();
        if (!title.isEmpty()) {
            return title.left(kTitleLength);
        }
    }
    return fallback;
}

// A piece of plain text saved as an item: its source is its text, not Markdown.
bool isPlainTextItem(const DevItem &item)
{
    // analyze() gives this address to pasted text, while addNoteItem() uses "urn:manual:note".
    // saveDocument() depends on the difference when it makes a new title.
    return item.url.startsWith(QLatin1String("urn:manual:text"));
}

// Adds only the library entry; the caller adds the source document. The reference leads into the
// item list, so use it before anything else is appended there.
DevItem &addNoteItem(DevCall &call, const QString &id, const std::optional<QString> &folderId)
{
    DevItem item;
    item.accountId = call.account->id;
    item.userItemId = id;
    // Built from the item's own id, so two notes made here do not share a contentId and
    // restoreItem() sees no conflict between them.
    item.contentId = QStringLiteral("note:") + id;
    item.createdAt = call.service.clock().now().toUTC();
    item.title = QStringLiteral("Untitled note");
    item.url = QStringLiteral("urn:manual:note");
    item.platform = QStringLiteral("manual");
    item.ingestSource = QStringLiteral("note_editor");
    if (folderId) {
        item.folderIds.append(*folderId);
    }
    call.state.items.push_back(item);
    return call.state.items.back();
}

// Appending may move the documents already in the list, so pointers and references to them must be
// looked up again after this call. The arguments are read before the append, which lets a caller
// pass a field of a listed document. Only the kind "note" gets a title here; the title for a
// source is kept on its item.
DevDocument &addDocument(DevCall &call, const QString &id, const QString &itemId, const QString &kind, const QString &markdown,
                         qint64 revision)
{
    DevDocument document;
    document.id = id;
    document.accountId = call.account->id;
    document.itemId = itemId;
    document.kind = kind;
    if (kind == QLatin1String("note")) {
        document.title = noteTitle(markdown, QStringLiteral("Note"));
    }
    document.markdown = markdown;
    document.revision = revision;
    // One reading of the clock serves both fields, so a new document has equal creation and edit
    // times.
    document.createdAt = document.editedAt = nowText(call);
    call.state.endpoints.documents.push_back(document);
    return call.state.endpoints.documents.back();
}

// A link becomes an item at once; nothing is fetched, so the title is made from the link.
HttpResponse analyze(DevCall &call)
{
    const auto body = call.jsonBody();
    if (!body) {
        return badRequest(QStringLiteral("A JSON body is needed."));
    }
    const QString kind = body->value(QStringLiteral("kind")).toString();
    DevItem item;
    item.accountId = call.account->id;
    item.userItemId = newId();
    item.createdAt = call.service.clock().now().toUTC();
    const QJsonValue autoTransform = body->value(QStringLiteral("auto_transform"));
    // A missing value or one that is not a boolean leaves the item's default in place and is not
    // an error.
    if (autoTransform.isBool()) {
        item.autoTransform = autoTransform.toBool();
    }
    if (kind == QLatin1String("url")) {
        // StrictMode makes QUrl reject malformed text instead of repairing it. The scheme and host
        // are tested as well, since a relative path or a mail address can be a valid QUrl.
        const QUrl url(body->value(QStringLiteral("url")).toString(), QUrl::StrictMode);
        if (!url.isValid() || (url.scheme() != QLatin1String("http") && url.scheme() != QLatin1String("https")) || url.host().isEmpty()) {
            return HttpResponse::error(400, QStringLiteral("invalid_url"), QStringLiteral("That doesn't look like a link."));
        }
        const QString host = url.host().startsWith(QLatin1String("www.")) ? url.host().mid(4) : url.host();
        const QString path = url.path().endsWith(QLatin1Char('/')) ? url.path().chopped(1) : url.path();
        // Two saves of the same link get different item ids but the same contentId, which is how
        // restoreItem() recognizes a link that was saved again.
        item.contentId = QStringLiteral("url:") + url.toString(QUrl::FullyEncoded);
        item.title = host + path;
        item.url = url.toString();
        item.platform = host == QLatin1String("youtube.com") || host == QLatin1String("youtu.be") ? QStringLiteral("youtube") : QStringLiteral("webpage");
        item.ingestSource = QStringLiteral("link");
    } else if (kind == QLatin1String("transcript")) {
        const QString transcript = body->value(QStringLiteral("transcript")).toString();
        if (transcript.trimmed().isEmpty()) {
            return badRequest(QStringLiteral("transcript must be a text."));
        }
        item.contentId = QStringLiteral("text:") + item.userItemId;
        // The inner call supplies the fallback: a blank or missing title gives way to the first
        // line of the transcript that has text.
        item.title = plainTitle(body->value(QStringLiteral("title")).toString(), plainTitle(transcript, QStringLiteral("Text")));
        item.url = QStringLiteral("urn:manual:text");
        item.platform = QStringLiteral("manual");
        item.ingestSource = QStringLiteral("text");
        item.sourceSnippet = transcript.left(200);
        // The document is added only after the last check that can refuse the request, so a bad
        // request leaves no source without an item. The item itself follows below.
        addDocument(call, item.userItemId + QStringLiteral(":source"), item.userItemId, QStringLiteral("source"), transcript, 1);
    } else {
        return badRequest(QStringLiteral("kind must be url or transcript."));
    }
    call.state.items.push_back(item);
    call.state.markChanged();
    return HttpResponse::json(200, QJsonObject{{QStringLiteral("ok"), true}, {QStringLiteral("user_item_id"), item.userItemId}});
}

HttpResponse renameItem(DevCall &call)
{
    DevItem *item = call.state.findItem(call.account->id, call.request.param(QStringLiteral("itemId")));
    if (!item) {
        return notFound(QStringLiteral("No such item."));
    }
    if (item->isInTrash()) {
        return inTrash();
    }
    const auto body = call.jsonBody();
    if (!body || !body->value(QStringLiteral("custom_title")).isString()) {
        return badRequest(QStringLiteral("custom_title must be a text."));
    }
    // An empty title gives the item its own title back.
    const QString title = body->value(QStringLiteral("custom_title")).toString().trimmed();
    // The custom title is a field of its own, so it stays when saveDocument() makes item.title
    // anew from the text.
    item->customTitle = title.isEmpty() ? std::nullopt : std::optional<QString>(title);
    call.state.markChanged();
    return HttpResponse::json(200, QJsonObject{{QStringLiteral("ok"), true}});
}

// An item saved again while its old copy was in Trash is in the library already: the old copy
// cannot come back.
HttpResponse restoreItem(DevCall &call)
{
    // A replayed answer ends the call before any lookup. Otherwise the key filled in here goes to
    // rememberedAnswer() with every outcome, the 404 and the 409 included, so a new way out of
    // this handler needs the same call.
    QString storeKey;
    if (auto answer = replayedAnswer(call, &storeKey)) {
        return *answer;
    }
    const QString itemId = call.request.param(QStringLiteral("itemId"));
    DevItem *item = call.state.findItem(call.account->id, itemId);
    if (!item) {
        return rememberedAnswer(call, storeKey, 404, QJsonObject{{QStringLiteral("error"), QStringLiteral("not_found")}, {QStringLiteral("message"), QStringLiteral("No such item.")}});
    }
    // Restoring an item that is not in Trash changes nothing on it and still answers ok.
    if (item->isInTrash()) {
        // A conflict needs another item of the same account, outside Trash, with an equal
        // contentId. Copies that are themselves in Trash do not block the restore.
        for (const DevItem &other : call.state.items) {
            if (other.accountId == item->accountId && other.userItemId != itemId && !other.isInTrash()
                && other.contentId == item->contentId) {
                return rememberedAnswer(call, storeKey, 409, QJsonObject{{QStringLiteral("error"), QStringLiteral("restore_conflict")},
                    {QStringLiteral("message"), QStringLiteral("You saved this again after deleting it, so it's already in your library. This copy stays in Trash.")}});
            }
        }
        item->deletedAt.reset();
    }
    call.state.markChanged();
    return rememberedAnswer(call, storeKey, 200, QJsonObject{{QStringLiteral("ok"), true}});
}

// Documents made by the client start at revision 0, the one the client assumes for them.
HttpResponse createOutput(DevCall &call)
{
    const QString itemId = call.request.param(QStringLiteral("itemId"));
    DevItem *item = call.state.findItem(call.account->id, itemId);
    if (!item) {
        return notFound(QStringLiteral("No such item."));
    }
    if (item->isInTrash()) {
        return inTrash();
    }
    const auto body = call.jsonBody();
    if (!body || !body->value(QStringLiteral("markdown")).isString()) {
        return badRequest(QStringLiteral("markdown must be a text."));
    }
    const QString id = body->value(QStringLiteral("id")).isString() ? body->value(QStringLiteral("id")).toString() : newId();
    if (!isServiceFormNoteId(id)) {
        return badRequest(QStringLiteral("id must be a lower-case UUID."));
    }
    // A repeat must name the same item to be answered as a success. The stored text stays as it
    // is, even if the repeat carries other Markdown, so edits saved since the first creation are
    // not lost.
    if (const DevDocument *existing = call.state.endpoints.findDocument(call.account->id, id)) {
        // The same creation sent again after a lost answer.
        if (existing->itemId != itemId) {
            return idInUse(QStringLiteral("That id belongs to another document."));
        }
        return HttpResponse::json(200, QJsonObject{{QStringLiteral("output_id"), id}});
    }
    if (call.state.documentIdUsedByAnother(call.account->id, id)) {
        return idInUse(QStringLiteral("That id belongs to another document."));
    }
    addDocument(call, id, itemId, QStringLiteral("note"), body->value(QStringLiteral("markdown")).toString(), 0);
    call.state.markChanged();
    return HttpResponse::json(200, QJsonObject{{QStringLiteral("output_id"), id}});
}

HttpResponse deleteOutput(DevCall &call)
{
    QString storeKey;
    if (auto answer = replayedAnswer(call, &storeKey)) {
        return *answer;
    }
    const QString itemId = call.request.param(QStringLiteral("itemId"));
    const QString outputId = call.request.param(QStringLiteral("outputId"));
    const DevDocument *document = call.state.endpoints.findDocument(call.account->id, outputId);
    // The document must belong to the item in the path; an id that exists under another item gets
    // the same 404. Trash is not tested here, unlike in createOutput() and saveDocument().
    if (!call.state.findItem(call.account->id, itemId) || !document || document->itemId != itemId) {
        return rememberedAnswer(call, storeKey, 404, QJsonObject{{QStringLiteral("error"), QStringLiteral("not_found")}, {QStringLiteral("message"), QStringLiteral("No such document.")}});
    }
    // The erase ends the life of what document points to, so nothing below may read it.
    const QString accountId = call.account->id;
    std::erase_if(call.state.endpoints.documents, [&](const DevDocument &d) { return d.accountId == accountId && d.id == outputId; });
    call.state.markChanged();
    return rememberedAnswer(call, storeKey, 200, QJsonObject{{QStringLiteral("ok"), true}});
}

HttpResponse createNote(DevCall &call)
{
    const auto body = call.jsonBody();
    // The body is optional: without one the note gets a new id and no folder. A folder that is
    // named must exist, and this is checked before anything is added.
    std::optional<QString> folderId;
    if (body && body->value(QStringLiteral("folder_id")).isString()) {
        folderId = body->value(QStringLiteral("folder_id")).toString();
        if (!call.state.findFolder(call.account->id, *folderId)) {
            return notFound(QStringLiteral("No such folder."));
        }
    }
    const QString id = body && body->value(QStringLiteral("id")).isString() ? body->value(QStringLiteral("id")).toString() : newId();
    if (!isServiceFormNoteId(id)) {
        return badRequest(QStringLiteral("id must be a lower-case UUID."));
    }
    // If the account already has an item with this id, the call succeeds without a change, so a
    // client can repeat it after a lost answer. The folder in the repeat is then not applied.
    if (!call.state.findItem(call.account->id, id)) {
        if (call.state.itemIdUsedByAnother(call.account->id, id)) {
            return idInUse(QStringLiteral("That id belongs to another item."));
        }
        addNoteItem(call, id, folderId);
        // The empty source starts at revision 0, so the first save with base_revision 0 is current
        // and makes revision 1.
        addDocument(call, id + QStringLiteral(":source"), id, QStringLiteral("source"), QString(), 0);
        call.state.markChanged();
    }
    return HttpResponse::json(200, QJsonObject{{QStringLiteral("user_item_id"), id}});
}

// Where the user's text goes when it cannot be merged: a new note beside the document.
QString keepConflictedCopy(DevCall &call, const DevDocument &document, const QString &markdown)
{
    // The returned id is that of a new item when a source was in conflict, and that of a new
    // document under the same item otherwise. The copy of a source goes into no folder. document
    // may lead into the list that addDocument() appends to, so it must not be read after those
    // calls.
    const QString id = newId();
    if (document.kind == QLatin1String("source")) {
        DevItem &note = addNoteItem(call, id, std::nullopt);
        note.title = noteTitle(markdown, QStringLiteral("Untitled note")) + QStringLiteral(" (conflicted copy)");
        note.sourceSnippet = markdown.left(200);
        addDocument(call, id + QStringLiteral(":source"), id, QStringLiteral("source"), markdown, 1);
    } else {
        DevDocument &copy = addDocument(call, id, document.itemId, QStringLiteral("note"), markdown, 1);
        copy.title = noteTitle(markdown, QStringLiteral("Note")) + QStringLiteral(" (conflicted copy)");
    }
    return id;
}

// Serves as the limit for two things that must agree: how far back saveDocument() looks for a
// writer's own revisions, and how many writers a document keeps. At revision 100 a base of 36
// needs the writers of 37 to 100, exactly 64.
constexpr qint64 kRememberedWriters = 64;

// A save on the current revision is taken; one on an older revision is merged with the newer
// changes when they touch other lines, and otherwise refused with the service's text.
HttpResponse saveDocument(DevCall &call, DevItem &item, const QString &documentId, const QString &kind)
{
    if (item.isInTrash()) {
        return inTrash();
    }
    const auto body = call.jsonBody();
    if (!body || !body->value(QStringLiteral("markdown")).isString()) {
        return badRequest(QStringLiteral("markdown must be a text."));
    }
    const QString markdown = body->value(QStringLiteral("markdown")).toString();
    const QJsonValue baseRevisionValue = body->value(QStringLiteral("base_revision"));
    const std::optional<qint64> baseRevision = integralNumber(baseRevisionValue);
    // A value that is present but not whole is refused; treating it as absent would skip the
    // revision test.
    if (!baseRevisionValue.isUndefined() && !baseRevision) {
        return badRequest(QStringLiteral("base_revision must be a whole number."));
    }
    // The text the client's edit began from. A merge needs it as the common ancestor, so an
    // outdated save without it always ends as a conflict.
    const std::optional<QString> baseMarkdown = body->value(QStringLiteral("base_markdown")).isString()
        ? std::optional<QString>(body->value(QStringLiteral("base_markdown")).toString()) : std::nullopt;

    DevDocument *document = call.state.endpoints.findDocument(call.account->id, documentId);
    if (!document) {
        if (kind != QLatin1String("source")) {
            return notFound(QStringLiteral("No such document."));
        }
        // An item can have no source document yet, as analyze() makes none for a link. It is
        // created from the snippet at revision 1 before the comparison below, so the save is
        // judged against that text.
        document = &addDocument(call, documentId, item.userItemId, kind, item.sourceSnippet.value_or(QString()), 1);
    } else if (document->itemId != item.userItemId) {
        return notFound(QStringLiteral("No such document."));
    }

    // A writer whose earlier saves went through but who still sends an old base is not in conflict
    // with itself. With base 3, revision 5 and both 4 and 5 by this writer, the save counts as
    // current and gives revision 6; if another writer made 4, it has to be merged. A revision with
    // no recorded writer reads as empty and never matches, since writer must have text here.
    const QString writer = body->value(QStringLiteral("writer")).toString();
    bool ownLaterRevisions = baseRevision && !writer.isEmpty() && *baseRevision < document->revision
        && document->revision - *baseRevision <= kRememberedWriters;
    for (qint64 r = baseRevision.value_or(0) + 1; ownLaterRevisions && r <= document->revision; ++r) {
        ownLaterRevisions = document->revisionWriters.value(r) == writer;
    }
    // Without a base revision, the base text must equal the stored one. With neither, the save is
    // taken as it is and replaces the text.
    const bool current = baseRevision ? (*baseRevision == document->revision || ownLaterRevisions)
                                      : (!baseMarkdown || *baseMarkdown == document->markdown);
    std::optional<QString> merged;
    if (!current) {
        // The arguments are the common base, the client's text and the stored text. No result
        // means the changes could not be combined.
        merged = baseMarkdown ? mergeLines(*baseMarkdown, markdown, document->markdown) : std::nullopt;
        if (!merged) {
            const QString copyId = keepConflictedCopy(call, *document, markdown);
            // The copy may have moved the documents: look the document up again.
            document = call.state.endpoints.findDocument(call.account->id, documentId);
            // Although the answer is an error, the state has changed: the copy was added. The
            // stored document keeps its text and revision, and both go back so that the client can
            // continue from them.
            call.state.markChanged();
            return HttpResponse::json(409, QJsonObject{
                {QStringLiteral("error"), QStringLiteral("revision_conflict")},
                {QStringLiteral("message"), QStringLiteral("This changed on another device. Your text was kept as a new note.")},
                {QStringLiteral("copy_id"), copyId},
                {QStringLiteral("current"), QJsonObject{{QStringLiteral("markdown"), document->markdown}, {QStringLiteral("revision"), document->revision}}},
            });
        }
    }
    document->markdown = merged.value_or(markdown);
    document->revision += 1;
    // Recorded even when the writer is empty, so each revision saved here has an entry and
    // anonymous saves break a writer's run.
    document->revisionWriters.insert(document->revision, writer);
    while (document->revisionWriters.size() > kRememberedWriters) {
        document->revisionWriters.erase(document->revisionWriters.begin());
    }
    document->editedAt = body->value(QStringLiteral("edited_at")).isString() ? body->value(QStringLiteral("edited_at")).toString() : nowText(call);
    // This tests the stored kind, while the next test uses the kind given by the route. A document
    // of some other kind saved through saveOutput() therefore keeps its title.
    if (document->kind == QLatin1String("note")) {
        document->title = noteTitle(document->markdown, QStringLiteral("Note"));
    }
    if (kind == QLatin1String("source")) {
        // Plain text is not read as Markdown, so a first line "# 1 fan" keeps its sign in the
        // title. The snippet is renewed along with the title.
        item.title = isPlainTextItem(item) ? plainTitle(document->markdown, QStringLiteral("Untitled note"))
                                           : noteTitle(document->markdown, QStringLiteral("Untitled note"));
        item.sourceSnippet = document->markdown.left(200);
    }
    item.activityAt = call.service.clock().now().toUTC();
    QJsonObject answer{{QStringLiteral("revision"), document->revision}};
    // The merged text goes back only if it differs from what the client sent; otherwise the client
    // already has it and needs just the new revision as its next base.
    if (merged && *merged != markdown) {
        answer.insert(QStringLiteral("merged"), QJsonObject{{QStringLiteral("markdown"), *merged}});
    }
    call.state.markChanged();
    return HttpResponse::json(200, answer);
}

HttpResponse saveOutput(DevCall &call)
{
    DevItem *item = call.state.findItem(call.account->id, call.request.param(QStringLiteral("itemId")));
    if (!item) {
        return notFound(QStringLiteral("No such item."));
    }
    // The kind "note" makes a missing document a 404; saveDocument() creates one only for
    // "source".
    return saveDocument(call, *item, call.request.param(QStringLiteral("outputId")), QStringLiteral("note"));
}

HttpResponse saveNote(DevCall &call)
{
    const QString noteId = call.request.param(QStringLiteral("noteId"));
    DevItem *item = call.state.findItem(call.account->id, noteId);
    if (!item) {
        return notFound(QStringLiteral("No such note."));
    }
    // The note's id is also its item's id, and the source document's id follows from it. Any item
    // of the account is accepted, so the text of a saved link or pasted text can be edited here
    // too.
    return saveDocument(call, *item, noteId + QStringLiteral(":source"), QStringLiteral("source"));
}

} // namespace

// The names in braces are the ones the handlers ask for with param(), so both must change
// together. The handlers use call.account without testing it for null, so they need an access
// level that provides an account.
void registerDocumentRoutes(DevService &service)
{
    using Access = DevService::Access;
    service.addRoute("POST", QStringLiteral("/api/analyze"), Access::Session, analyze);
    service.addRoute("PATCH", QStringLiteral("/api/items/{itemId}/title"), Access::Session, renameItem);
    service.addRoute("POST", QStringLiteral("/api/items/{itemId}/restore"), Access::Session, restoreItem);
    service.addRoute("POST", QStringLiteral("/api/items/{itemId}/outputs"), Access::Session, createOutput);
    service.addRoute("PATCH", QStringLiteral("/api/items/{itemId}/outputs/{outputId}"), Access::Session, saveOutput);
    service.addRoute("DELETE", QStringLiteral("/api/items/{itemId}/outputs/{outputId}"), Access::Session, deleteOutput);
    service.addRoute("POST", QStringLiteral("/api/notes"), Access::Session, createNote);
    service.addRoute("PATCH", QStringLiteral("/api/notes/{noteId}"), Access::Session, saveNote);
}

} // namespace quillary::dev

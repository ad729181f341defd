/*
 * Serves library and item chat, conversation lists, research runs, attachments and the saving of
 * results as notes. A chat request is worked out in full first: its frames are collected in a
 * vector and its messages are stored, and then streamDataLines sends the frames one by one on the
 * service's clock. Library chat and research share libraryMatches, whose order gives the numbers
 * that the answer text, the source list and the citations must agree on. Conversations from
 * library chat and research are stored, while those of the library agent are rebuilt from its runs
 * at each request.
 */
#include "ChatRoutes.h"

#include "DevService.h"
#include "HttpExchange.h"
#include "RouteSupport.h"
#include "api/ChatAttachment.h"
#include "platform/Clock.h"

#include <QJsonDocument>
#include <QPointer>
#include <QRegularExpression>
#include <QSet>

#include <algorithm>
#include <memory>

// Answers are deterministic and work offline: the question's words are looked up in the
// account's own items (titles, snippets and summaries), the best matches become the numbered
// sources, and the answer quotes them with their numbers. Web sources come from a fixed list.
namespace quillary::dev::chatroutes {

using Access = DevService::Access;

// The wait before the first frame and after each one; closing the stream takes a tick of its own.
// Ten frames therefore need eleven ticks, about 22 ms.
constexpr qint64 kChatLineDelayMs = 2;
// Bounds the result of libraryMatches, so source numbers and citations run from 1 to 3 at most.
constexpr int kMaxChatSources = 3;
// The poll that turns a run to done. researchWire uses numbers from 0 up to and including this one
// as indexes into its labels, so raising it needs more labels there.
constexpr int kResearchPollsToFinish = 3;

// Timestamps are kept as UTC text running from year down to milliseconds, so comparing two of them
// as strings compares their times. listConversations sorts on that.
QString now(DevCall &call)
{
    return call.service.clock().now().toUTC().toString(Qt::ISODateWithMs);
}

// The account is part of the key, which keeps the threads of two accounts apart. itemChat writes
// and itemChatHistory reads under this key, so both have to build it here.
QString threadKey(const QString &accountId, const QString &itemId)
{
    return accountId + QLatin1Char(' ') + itemId;
}

DevChatState &chatState(DevCall &call)
{
    return call.state.chat;
}

HttpResponse notFoundAnswer(const QString &message)
{
    return HttpResponse::error(404, QStringLiteral("not_found"), message);
}

// Builds one server-sent event: the data prefix, the frame and the blank line that ends the event.
// Compact JSON has no raw line breaks, since those inside strings are escaped, so text with
// newlines can't split a frame in two.
QByteArray chatDataLine(const QJsonObject &frame)
{
    return "data: " + QJsonDocument(frame).toJson(QJsonDocument::Compact) + "\n\n";
}

// Gives the lower-cased words of four or more characters, each once, in order of appearance. "What
// is the best tea, the BEST?" yields what and best; the other words are too short. A question made
// only of short words yields an empty list and so finds no items.
QStringList questionWords(const QString &question)
{
    // Whatever is neither a letter nor a number in Unicode terms separates words, so accented
    // words stay whole while "note-taking" becomes note and taking.
    static const QRegularExpression separators(QStringLiteral("[^\\p{L}\\p{N}]+"), QRegularExpression::UseUnicodePropertiesOption);
    QStringList words;
    for (const QString &word : question.toLower().split(separators, Qt::SkipEmptyParts)) {
        // Without the second test a repeated word would count twice in an item's score.
        if (word.size() >= 4 && !words.contains(word)) {
            words.append(word);
        }
    }
    return words;
}

// The text is lower-cased because questionWords is too and the later contains call respects case.
// A custom title replaces the original one, so words found only in the replaced title no longer
// match. The spaces keep the end of one part from fusing with the start of the next into a false
// word.
QString itemText(const DevItem &item)
{
    return (item.customTitle.value_or(item.title) + QLatin1Char(' ') + item.sourceSnippet.value_or(QString()) + QLatin1Char(' ')
            + item.defaultOutputTldr.value_or(QString()) + QLatin1Char(' ') + item.defaultOutputMd.value_or(QString()))
        .toLower();
}

// The first sentence of the item worth quoting.
QString itemGist(const DevItem &item)
{
    // The summary wins over the snippet whenever it is set, and simplified turns line breaks into
    // spaces so that the gist fits on one line of the answer's list.
    QString text = item.defaultOutputTldr.value_or(item.sourceSnippet.value_or(QString())).simplified();
    // Cuts after the first full stop and keeps it: "Tea is old. It travelled far." becomes "Tea is
    // old." With no stop, or with one at position 0, the text stays whole; cutting at 0 would
    // leave nothing but the stop.
    const qsizetype stop = text.indexOf(QLatin1Char('.'));
    if (stop > 0) {
        text = text.left(stop + 1);
    }
    return text.isEmpty() ? QStringLiteral("It is saved in your library.") : text;
}

struct Match {
    // Borrowed from call.state.items, so matches are for use within the request and before
    // anything is added to or removed from the items, as addChatNote does.
    const DevItem *item = nullptr;
    // How many different question words the item's text contains.
    int score = 0;
};

// The account's items that share words with the question, best first (ties by title).
std::vector<Match> libraryMatches(DevCall &call, const QString &question, const std::optional<QString> &folderId)
{
    const QStringList words = questionWords(question);
    std::vector<Match> matches;
    for (const DevItem &item : call.state.items) {
        // The state holds the items of more than one account, so ownership has to be tested here.
        // Items in the trash are neither quoted nor listed as sources.
        if (item.accountId != call.account->id || item.isInTrash()) {
            continue;
        }
        // Without a folder id the whole library is searched. An id that no item carries gives no
        // matches, not an error.
        if (folderId && !item.folderIds.contains(*folderId)) {
            continue;
        }
        const QString text = itemText(item);
        int score = 0;
        for (const QString &word : words) {
            // A word earns one point however often it occurs, and parts of words count. With the
            // words notes and brewing, "Brewing notes, more notes" scores 2 and "Footnotes" scores
            // 1.
            score += text.contains(word) ? 1 : 0;
        }
        // Items without a shared word are dropped, so an empty result means that nothing was
        // found. composeAnswer and libraryChat both branch on that.
        if (score > 0) {
            matches.push_back({&item, score});
        }
    }
    // Ties go by the original title, even where a custom one is shown. The order made here becomes
    // the source numbering.
    std::sort(matches.begin(), matches.end(), [](const Match &a, const Match &b) {
        return a.score != b.score ? a.score > b.score : a.item->title < b.item->title;
    });
    // The cut has to follow the sort; before it, the first three items found would survive instead
    // of the best three.
    if (matches.size() > kMaxChatSources) {
        matches.resize(kMaxChatSources);
    }
    return matches;
}

// Numbers the sources from 1 in the order of the matches. composeAnswer writes the same numbers as
// [1], [2], and the citation frames carry them as document_index, so one answer must use one
// vector for all of them.
QJsonArray sourcesOf(const std::vector<Match> &matches)
{
    QJsonArray sources;
    int index = 1;
    for (const Match &match : matches) {
        sources.append(QJsonObject{{QStringLiteral("index"), index++},
                                   {QStringLiteral("title"), match.item->customTitle.value_or(match.item->title)},
                                   {QStringLiteral("user_item_id"), match.item->userItemId}});
    }
    return sources;
}

// The entries carry no number, so the [web 1] of composeAnswer and the web citations with index 1
// can only refer to them by position. Changing the order changes what those markers point to. The
// second entry has no description, which shows clients that the field may be absent.
QJsonArray fixedWebSources()
{
    return QJsonArray{
        QJsonObject{{QStringLiteral("url"), QStringLiteral("https://en.wikipedia.org/wiki/Note-taking")},
                    {QStringLiteral("title"), QStringLiteral("Note-taking")},
                    {QStringLiteral("domain"), QStringLiteral("en.wikipedia.org")},
                    {QStringLiteral("description"), QStringLiteral("The practice of recording information from different sources.")}},
        QJsonObject{{QStringLiteral("url"), QStringLiteral("https://www.youtube.com/watch?v=quillary-demo")},
                    {QStringLiteral("title"), QStringLiteral("How to remember what you read")},
                    {QStringLiteral("domain"), QStringLiteral("youtube.com")}},
    };
}

// The web flag matters only when nothing matched: that answer alone gets a [web 1] marker.
// libraryChat sends its web citation under the same condition, so the two must change together.
QString composeAnswer(const std::vector<Match> &matches, bool web)
{
    if (matches.empty()) {
        QString text = QStringLiteral("I couldn't find anything in your library about that. Try asking with other words.");
        if (web) {
            text += QStringLiteral(" The web has a general overview [web 1].");
        }
        return text;
    }
    QString text = QStringLiteral("Here is what your library says.\n\n");
    int index = 1;
    for (const Match &match : matches) {
        text += QStringLiteral("- **%1**: %2 [%3]\n").arg(match.item->customTitle.value_or(match.item->title), itemGist(*match.item)).arg(index++);
    }
    return text;
}

QString titleFrom(const QString &question)
{
    const QStringList words = question.simplified().split(QLatin1Char(' '), Qt::SkipEmptyParts);
    return words.mid(0, 6).join(QLatin1Char(' '));
}

// Walks backwards, so that earlier questions a client sends along as history are passed over.
// Entries that are not objects read as objects without a role and are skipped. The search stops at
// the last user message even if its content is empty or not a string; the empty result then makes
// the callers answer 400.
QString lastUserMessage(const QJsonArray &messages)
{
    for (auto it = messages.end(); it != messages.begin();) {
        // The iterator starts past the last element, so it must step back before it is read.
        --it;
        const QJsonObject message = (*it).toObject();
        if (message.value(QStringLiteral("role")).toString() == QLatin1String("user")) {
            return message.value(QStringLiteral("content")).toString();
        }
    }
    return QString();
}

// Splits the answer into words that keep the white space after them, so that joining the pieces
// restores the text, line breaks included. "Hi there.\n\n- x" gives "Hi ", "there.\n\n", "- " and
// "x". White space ahead of the first word would be lost, but the answers composed here start with
// a word.
std::vector<QByteArray> deltaChunks(const QString &answer)
{
    std::vector<QByteArray> chunks;
    static const QRegularExpression piece(QStringLiteral("\\S+\\s*"));
    auto it = piece.globalMatch(answer);
    while (it.hasNext()) {
        chunks.push_back(chatDataLine(QJsonObject{{QStringLiteral("kind"), QStringLiteral("delta")}, {QStringLiteral("text"), it.next().captured(0)}}));
    }
    return chunks;
}

// Each call takes a new id. Stored messages keep theirs, while those that agentConversations
// rebuilds get other ids at each request, so don't use them to recognise a message later.
QJsonObject storedMessage(const QString &role, const QString &content)
{
    return QJsonObject{{QStringLiteral("id"), newId()}, {QStringLiteral("role"), role}, {QStringLiteral("content"), content}};
}

// A title from the conversationTitles map wins over the conversation's own. Because the map is
// apart from the conversations, it also serves those of the agent, which are rebuilt at each
// request and could not hold a new title themselves. With neither, the field is left out.
QJsonObject conversationWire(DevCall &call, const DevConversation &conversation)
{
    QJsonObject wire{{QStringLiteral("id"), conversation.id}, {QStringLiteral("updated_at"), conversation.updatedAt}};
    const auto renamed = call.state.endpoints.conversationTitles.find(call.account->id + QLatin1Char(' ') + conversation.id);
    if (renamed != call.state.endpoints.conversationTitles.end()) {
        wire.insert(QStringLiteral("title"), renamed->second);
    } else if (conversation.title) {
        wire.insert(QStringLiteral("title"), *conversation.title);
    }
    // The snippet is the start of the newest message, 80 characters at most; a conversation
    // without messages has none.
    if (!conversation.messages.isEmpty()) {
        wire.insert(QStringLiteral("snippet"), conversation.messages.last().toObject().value(QStringLiteral("content")).toString().left(80));
    }
    return wire;
}

// A conversation id that another account already uses names its conversation, not a new one.
std::optional<HttpResponse> conversationIdRefusal(DevCall &call, const std::optional<QString> &id)
{
    // A missing id and an id of the caller's own conversation pass. So does an id nobody uses,
    // which conversationFor then takes for a new conversation. This check has to come before
    // conversationFor, which looks only at the caller's conversations and would create a second
    // one under the taken id.
    if (id && !chatState(call).findConversation(call.account->id, *id) && call.state.conversationIdUsedByAnother(call.account->id, *id)) {
        return HttpResponse::error(409, QStringLiteral("id_in_use"), QStringLiteral("That id belongs to another conversation."));
    }
    return std::nullopt;
}

// The open conversation, or a new one titled by the question.
DevConversation &conversationFor(DevCall &call, const std::optional<QString> &id, const QString &question, bool *created)
{
    if (id) {
        if (DevConversation *found = chatState(call).findConversation(call.account->id, *id)) {
            *created = false;
            return *found;
        }
    }
    *created = true;
    // An unused id sent by the client is kept, otherwise a new one is made. The conversation
    // starts without messages; the callers append them. Since conversations is a vector, push_back
    // may move its elements, so the returned reference holds only until the next conversation is
    // added or removed.
    chatState(call).conversations.push_back(DevConversation{id.value_or(newId()), call.account->id, titleFrom(question), now(call), {}});
    return chatState(call).conversations.back();
}

// A missing body, a missing key, a value of another type and an empty string all come out as
// nullopt. Callers can't tell them apart: a folder_id of "" or 5 means no folder.
std::optional<QString> stringField(const std::optional<QJsonObject> &body, const char *key)
{
    if (!body) {
        return std::nullopt;
    }
    const QJsonValue value = body->value(QLatin1String(key));
    return value.isString() && !value.toString().isEmpty() ? std::optional<QString>(value.toString()) : std::nullopt;
}

// POST /api/kb/chat
void libraryChat(DevCall &call, const std::shared_ptr<HttpExchange> &exchange)
{
    const auto body = call.jsonBody();
    const QJsonArray messages = body ? body->value(QStringLiteral("messages")).toArray() : QJsonArray();
    const QString question = lastUserMessage(messages);
    // A missing body leads to an empty list of messages and so to this 400. Past this point the
    // question is not blank, which proves that body holds an object, so the code below uses it
    // without another test.
    if (question.trimmed().isEmpty()) {
        exchange->respond(quillary::dev::badRequest(QStringLiteral("A question is expected.")));
        return;
    }
    const bool web = body->value(QStringLiteral("web_enabled")).toBool();
    const std::vector<Match> matches = libraryMatches(call, question, stringField(body, "folder_id"));
    // Refusals must go out before conversationFor adds anything, and before the stream begins,
    // since its status is already 200.
    if (std::optional<HttpResponse> refusal = conversationIdRefusal(call, stringField(body, "conversation_id"))) {
        exchange->respond(*refusal);
        return;
    }
    bool created = false;
    DevConversation &conversation = conversationFor(call, stringField(body, "conversation_id"), question, &created);
    const QString answer = composeAnswer(matches, web);
    const QJsonArray sources = sourcesOf(matches);

    // Frames are collected in the order they are sent. The conversation comes first, so the client
    // learns a new conversation's id before any text arrives, and done comes last.
    std::vector<QByteArray> lines;
    QJsonObject announce{{QStringLiteral("kind"), QStringLiteral("conversation")}, {QStringLiteral("id"), conversation.id}};
    if (conversation.title) {
        announce.insert(QStringLiteral("title"), *conversation.title);
    }
    lines.push_back(chatDataLine(announce));
    lines.push_back(chatDataLine({{QStringLiteral("kind"), QStringLiteral("sources")}, {QStringLiteral("sources"), sources}}));
    // Tells whether the answer rests on library items. The stored message gets the same word as
    // the stream, so reading the conversation later gives the same picture.
    const QString registerWord = matches.empty() ? QStringLiteral("general") : QStringLiteral("grounded");
    lines.push_back(chatDataLine({{QStringLiteral("kind"), QStringLiteral("register")}, {QStringLiteral("register"), registerWord}}));
    lines.push_back(chatDataLine({{QStringLiteral("kind"), QStringLiteral("web")}, {QStringLiteral("state"), web ? QStringLiteral("on") : QStringLiteral("off")},
                                  {QStringLiteral("available"), true}, {QStringLiteral("enabled"), web}}));
    // Stays empty when the web is off, and the stored message then holds an empty web list instead
    // of lacking the key.
    QJsonArray webSources;
    if (web) {
        webSources = fixedWebSources();
        lines.push_back(chatDataLine({{QStringLiteral("kind"), QStringLiteral("web_search_start")}}));
        lines.push_back(chatDataLine({{QStringLiteral("kind"), QStringLiteral("web_sources")}, {QStringLiteral("sources"), webSources}}));
    }
    for (QByteArray &line : deltaChunks(answer)) {
        lines.push_back(std::move(line));
    }
    QJsonArray citations;
    // One citation per match, counted from 1 as in sourcesOf: two matches give document_index 1
    // and 2. Each goes both to the stream and to the stored message.
    for (int index = 1; index <= static_cast<int>(matches.size()); ++index) {
        lines.push_back(chatDataLine({{QStringLiteral("kind"), QStringLiteral("citation")}, {QStringLiteral("document_index"), index}}));
        citations.append(QJsonObject{{QStringLiteral("document_index"), index}});
    }
    // The same condition under which composeAnswer writes [web 1]; in the other cases the text has
    // no web marker to cite.
    if (web && matches.empty()) {
        lines.push_back(chatDataLine({{QStringLiteral("kind"), QStringLiteral("web_citation")}, {QStringLiteral("index"), 1}}));
    }
    lines.push_back(chatDataLine({{QStringLiteral("kind"), QStringLiteral("done")}}));

    // Both messages are stored whole before the first frame is sent, so a client that drops the
    // stream still finds the complete answer in the conversation.
    QJsonObject asked = storedMessage(QStringLiteral("user"), question);
    const QJsonArray attachmentIds = body->value(QStringLiteral("attachment_ids")).toArray();
    if (!attachmentIds.isEmpty()) {
        asked.insert(QStringLiteral("attachment_ids"), attachmentIds);
    }
    QJsonObject answered = storedMessage(QStringLiteral("assistant"), answer);
    answered.insert(QStringLiteral("sources"), QJsonObject{{QStringLiteral("kb"), sources}, {QStringLiteral("web"), webSources},
                                                           {QStringLiteral("register"), registerWord}});
    answered.insert(QStringLiteral("citations"), citations);
    conversation.messages.append(asked);
    conversation.messages.append(answered);
    // Moves the conversation to the front of the list, which is sorted by this time.
    conversation.updatedAt = now(call);
    call.state.markChanged();
    streamDataLines(call, exchange, std::move(lines));
}

// POST /api/items/{itemId}/chat
void itemChat(DevCall &call, const std::shared_ptr<HttpExchange> &exchange)
{
    const DevItem *item = call.state.findItem(call.account->id, call.request.param(QStringLiteral("itemId")));
    if (!item) {
        exchange->respond(notFoundAnswer(QStringLiteral("No such item.")));
        return;
    }
    // Only items with a media kind have to be transcribed first. For the others the transcription
    // status is not looked at.
    if (item->mediaKind && item->transcriptionStatus != QStringLiteral("done")) {
        exchange->respond(HttpResponse::error(409, QStringLiteral("needs_transcript"), QStringLiteral("Item needs to be transcribed first.")));
        return;
    }
    const auto body = call.jsonBody();
    const QString question = lastUserMessage(body ? body->value(QStringLiteral("messages")).toArray() : QJsonArray());
    if (question.trimmed().isEmpty()) {
        exchange->respond(quillary::dev::badRequest(QStringLiteral("A question is expected.")));
        return;
    }
    // The answer depends on the item alone; the question is required and stored but doesn't change
    // it. One arg call fills in both values, so a "%2" in a title is not mistaken for a
    // placeholder.
    const QString answer = QStringLiteral("About **%1**: %2").arg(item->customTitle.value_or(item->title), itemGist(*item));
    // Item chat sends only text pieces and done. There are no conversation, source or citation
    // frames, because the thread is found by its item.
    std::vector<QByteArray> lines = deltaChunks(answer);
    lines.push_back(chatDataLine({{QStringLiteral("kind"), QStringLiteral("done")}}));
    // The index operator creates the thread at the first question. The messages are appended
    // before streaming, as in libraryChat.
    QJsonArray &thread = chatState(call).itemThreads[threadKey(call.account->id, item->userItemId)];
    thread.append(storedMessage(QStringLiteral("user"), question));
    thread.append(storedMessage(QStringLiteral("assistant"), answer));
    call.state.markChanged();
    streamDataLines(call, exchange, std::move(lines));
}

// GET /api/items/{itemId}/chat
HttpResponse itemChatHistory(DevCall &call)
{
    const QString itemId = call.request.param(QStringLiteral("itemId"));
    if (!call.state.findItem(call.account->id, itemId)) {
        return notFoundAnswer(QStringLiteral("No such item."));
    }
    // An item without a chat so far gives an empty list with 200, not a 404. Looking it up with
    // find keeps a mere read from adding an empty thread, as the index operator would.
    const auto found = chatState(call).itemThreads.find(threadKey(call.account->id, itemId));
    return HttpResponse::json(200, QJsonObject{{QStringLiteral("messages"), found == chatState(call).itemThreads.end() ? QJsonArray() : found->second}});
}

// The library agent's conversations, as the list shows them beside the library chat's: each
// is titled by its first request, dated by its last run and cut from its last answer.
std::vector<DevConversation> agentConversations(DevCall &call)
{
    std::vector<DevConversation> found;
    for (const DevBotRun &run : chatState(call).botRuns) {
        // Runs tied to an item are not part of the library agent's list, and runs without a
        // conversation id can't be grouped. deleteConversation tests itemId in the same way; keep
        // the two alike, or conversations could be listed that can't be deleted.
        if (run.accountId != call.account->id || !run.itemId.isEmpty() || run.conversationId.isEmpty()) {
            continue;
        }
        // Gathers runs under their conversation id. The first run met for an id creates the entry
        // and gives the title; later ones only add messages and may move the date.
        auto it = std::find_if(found.begin(), found.end(), [&](const DevConversation &c) { return c.id == run.conversationId; });
        if (it == found.end()) {
            found.push_back(DevConversation{run.conversationId, run.accountId, titleFrom(run.message), run.startedAt, {}});
            // push_back may have moved the elements, so the iterator has to be taken anew.
            it = found.end() - 1;
        }
        // Taking the later of the two keeps the date right even if the runs are not stored in
        // order of time.
        it->updatedAt = std::max(it->updatedAt, run.startedAt);
        it->messages.append(storedMessage(QStringLiteral("user"), run.message));
        for (const QJsonValue &event : run.events) {
            // Only text events become messages. A run with two of them adds three messages: the
            // request and two answers.
            if (event.toObject().value(QStringLiteral("kind")) == QLatin1String("text")) {
                it->messages.append(storedMessage(QStringLiteral("assistant"), event.toObject().value(QStringLiteral("text")).toString()));
            }
        }
    }
    return found;
}

// GET /api/kb/conversations?scope=main&q=
HttpResponse listConversations(DevCall &call)
{
    const QString query = call.request.query(QStringLiteral("q")).value_or(QString()).trimmed();
    // mine holds pointers into this vector, so it needs a name and must stay unchanged until the
    // list is built. Looping over a temporary would leave them dangling.
    const std::vector<DevConversation> agent = agentConversations(call);
    std::vector<const DevConversation *> mine;
    // Both entries of the braced list must have the same type, so the stored vector is made const
    // to match agent.
    for (const std::vector<DevConversation> *source : {&std::as_const(chatState(call).conversations), &agent}) {
        for (const DevConversation &conversation : *source) {
            if (conversation.accountId == call.account->id) {
                mine.push_back(&conversation);
            }
        }
    }
    // Newest first. The sort is stable, so with equal times the stored conversations stay ahead of
    // the agent's.
    std::stable_sort(mine.begin(), mine.end(), [](const DevConversation *a, const DevConversation *b) { return a->updatedAt > b->updatedAt; });
    QJsonArray list;
    for (const DevConversation *conversation : mine) {
        const QJsonObject wire = conversationWire(call, *conversation);
        if (!query.isEmpty()) {
            // The title comes from the wire form, so a search sees the new title of a renamed
            // conversation and not the one it replaced. All messages are searched, not just the
            // snippet. An empty query skips this and lists everything.
            const QString haystack = wire.value(QStringLiteral("title")).toString() + QLatin1Char(' ')
                + QJsonDocument(conversation->messages).toJson(QJsonDocument::Compact);
            if (!haystack.contains(query, Qt::CaseInsensitive)) {
                continue;
            }
        }
        list.append(wire);
    }
    return HttpResponse::json(200, QJsonObject{{QStringLiteral("conversations"), list}});
}

// DELETE /api/kb/conversations/{conversationId}
HttpResponse deleteConversation(DevCall &call)
{
    const QString id = call.request.param(QStringLiteral("conversationId"));
    const QString accountId = call.account->id;
    // An id may name a stored conversation or a group of agent runs, so both are cleared and the
    // counts added up. The runs themselves have to go, because agentConversations would otherwise
    // build the conversation again at the next request. The result is 404 only if neither lost an
    // entry.
    const auto removed = std::erase_if(chatState(call).conversations, [&](const DevConversation &c) { return c.accountId == accountId && c.id == id; })
        + std::erase_if(chatState(call).botRuns, [&](const DevBotRun &r) { return r.accountId == accountId && r.itemId.isEmpty() && r.conversationId == id; });
    if (removed == 0) {
        return notFoundAnswer(QStringLiteral("No such conversation."));
    }
    call.state.markChanged();
    return HttpResponse::json(200, QJsonObject{{QStringLiteral("ok"), true}});
}

// GET /api/kb/conversations/{conversationId}/messages
HttpResponse conversationMessages(DevCall &call)
{
    const QString id = call.request.param(QStringLiteral("conversationId"));
    // Stored conversations are looked up first; the agent's, which take a walk through the runs,
    // are built only when that finds nothing.
    if (const DevConversation *conversation = chatState(call).findConversation(call.account->id, id)) {
        return HttpResponse::json(200, QJsonObject{{QStringLiteral("messages"), conversation->messages}});
    }
    // The agent's conversation as plain messages: each request and the answers of its run.
    for (const DevConversation &conversation : agentConversations(call)) {
        if (conversation.id == id) {
            return HttpResponse::json(200, QJsonObject{{QStringLiteral("messages"), conversation.messages}});
        }
    }
    return notFoundAnswer(QStringLiteral("No such conversation."));
}

// Works out the state of a run from its poll count. With polls at 1 it lists two steps, "Starting"
// and "Searching your library", and says running; with 3 it lists all four, says done and adds the
// report.
QJsonObject researchWire(DevCall &call, const DevResearchRun &run)
{
    static const char *const labels[] = {"Starting", "Searching your library", "Reading sources", "Writing the report"};
    // The count goes on growing when a finished run is polled again. Without this cap the fourth
    // poll would read labels[4], past the end of the table.
    const qint64 polls = std::min<qint64>(run.polls, kResearchPollsToFinish);
    QJsonArray steps;
    for (qint64 i = 0; i <= polls; ++i) {
        steps.append(QJsonObject{{QStringLiteral("at"), now(call)}, {QStringLiteral("label"), QString::fromLatin1(labels[i])}});
    }
    const bool finished = run.polls >= kResearchPollsToFinish;
    QJsonObject wire{{QStringLiteral("id"), run.id}, {QStringLiteral("status"), finished ? QStringLiteral("done") : QStringLiteral("running")},
                     {QStringLiteral("steps"), steps}, {QStringLiteral("conversation_id"), run.conversationId}};
    if (finished) {
        // The report is not stored but composed at every request after the run is done. It
        // therefore follows the library: adding or trashing a matching item changes the report and
        // its sources together.
        const std::vector<Match> matches = libraryMatches(call, run.question, run.folderId);
        QJsonArray citations;
        for (int index = 1; index <= static_cast<int>(matches.size()); ++index) {
            citations.append(QJsonObject{{QStringLiteral("document_index"), index}});
        }
        wire.insert(QStringLiteral("report_md"), QStringLiteral("# %1\n\n").arg(titleFrom(run.question)) + composeAnswer(matches, true));
        wire.insert(QStringLiteral("sources"), QJsonObject{{QStringLiteral("kb"), sourcesOf(matches)}, {QStringLiteral("web"), fixedWebSources()}});
        wire.insert(QStringLiteral("citations"), QJsonObject{{QStringLiteral("kb"), citations}, {QStringLiteral("web"), QJsonArray{1}}});
    }
    if (run.savedItemId) {
        wire.insert(QStringLiteral("saved_item_id"), *run.savedItemId);
    }
    return wire;
}

// POST /api/kb/chat/research {question, conversation_id?, folder_id?}
HttpResponse startResearch(DevCall &call)
{
    const auto body = call.jsonBody();
    const std::optional<QString> question = stringField(body, "question");
    if (!question) {
        return quillary::dev::badRequest(QStringLiteral("A question is expected."));
    }
    // As in libraryChat, this has to precede conversationFor.
    if (std::optional<HttpResponse> refusal = conversationIdRefusal(call, stringField(body, "conversation_id"))) {
        return *refusal;
    }
    bool created = false;
    DevConversation &conversation = conversationFor(call, stringField(body, "conversation_id"), *question, &created);
    // Poll count 0 and no saved item. No work starts here; researchRun moves the run on. The
    // question and folder are kept because the search takes place only when the report is asked
    // for.
    DevResearchRun run{newId(), call.account->id, conversation.id, *question, stringField(body, "folder_id"), 0, std::nullopt};
    QJsonObject asked = storedMessage(QStringLiteral("user"), *question);
    // Stands for the report in the conversation. It holds just a title line and the run's id; the
    // report's text comes from researchWire.
    QJsonObject report = storedMessage(QStringLiteral("assistant"), QStringLiteral("Research report: %1").arg(titleFrom(*question)));
    report.insert(QStringLiteral("sources"), QJsonObject{{QStringLiteral("research_id"), run.id}});
    conversation.messages.append(asked);
    conversation.messages.append(report);
    conversation.updatedAt = now(call);
    chatState(call).researchRuns.push_back(run);
    call.state.markChanged();
    // created tells the client whether the conversation was opened by this request or already
    // existed.
    QJsonObject convo{{QStringLiteral("id"), conversation.id}, {QStringLiteral("created"), created}};
    if (conversation.title) {
        convo.insert(QStringLiteral("title"), *conversation.title);
    }
    // The status queued occurs only in this answer; researchWire says running or done. remaining
    // and cap are constants, and no runs are counted.
    return HttpResponse::json(200, QJsonObject{{QStringLiteral("run"), QJsonObject{{QStringLiteral("id"), run.id}, {QStringLiteral("status"), QStringLiteral("queued")}}},
                                               {QStringLiteral("conversation"), convo},
                                               {QStringLiteral("remaining"), 4},
                                               {QStringLiteral("cap"), 5}});
}

// GET /api/kb/chat/research/{runId}: every poll moves the run one step on.
HttpResponse researchRun(DevCall &call)
{
    DevResearchRun *run = chatState(call).findResearchRun(call.account->id, call.request.param(QStringLiteral("runId")));
    if (!run) {
        return notFoundAnswer(QStringLiteral("No such research run."));
    }
    // Progress comes from polls and not from time: a run that nobody polls stays where it is, and
    // the third poll reports done. This GET changes stored data, hence the markChanged call.
    ++run->polls;
    call.state.markChanged();
    return HttpResponse::json(200, QJsonObject{{QStringLiteral("run"), researchWire(call, *run)}});
}

// A note item holding text, in a folder when one is named. Returns its id.
QString addChatNote(DevCall &call, const QString &title, const std::optional<QString> &folderId)
{
    DevItem item;
    item.accountId = call.account->id;
    item.userItemId = newId();
    // Derived from the note's own new id, so notes with equal titles still have separate content
    // ids.
    item.contentId = QStringLiteral("note:") + item.userItemId;
    item.createdAt = call.service.clock().now().toUTC();
    item.title = title;
    item.url = QStringLiteral("urn:manual:note");
    item.platform = QStringLiteral("manual");
    item.ingestSource = QStringLiteral("chat");
    if (folderId) {
        item.folderIds.append(*folderId);
    }
    call.state.items.push_back(item);
    call.state.markChanged();
    return item.userItemId;
}

// The folder a save goes into: the given one, a new one by name, or none. False when the
// given folder is unknown.
bool saveFolder(DevCall &call, const std::optional<QJsonObject> &body, std::optional<QString> *folderId)
{
    // A folder name wins over folder_id when both are sent. It makes a new folder without looking
    // for one that already has the name.
    if (const auto name = stringField(body, "new_folder_name")) {
        DevFolder folder{newId(), call.account->id, *name, std::nullopt, call.service.clock().now().toUTC()};
        call.state.folders.push_back(folder);
        *folderId = folder.id;
        return true;
    }
    *folderId = stringField(body, "folder_id");
    // No folder at all counts as success, so callers must still test folderId before using it. On
    // failure it holds the unknown id.
    return !*folderId || call.state.findFolder(call.account->id, **folderId);
}

// POST /api/kb/chat/research/{runId}/save
HttpResponse saveResearch(DevCall &call)
{
    DevResearchRun *run = chatState(call).findResearchRun(call.account->id, call.request.param(QStringLiteral("runId")));
    if (!run) {
        return notFoundAnswer(QStringLiteral("No such research run."));
    }
    std::optional<QString> folderId;
    if (!saveFolder(call, call.jsonBody(), &folderId)) {
        return notFoundAnswer(QStringLiteral("No such folder."));
    }
    // A repeated save answers with the first note's id instead of adding another note. The id is
    // kept in the run, and researchWire reports it from then on.
    if (!run->savedItemId) {
        run->savedItemId = addChatNote(call, titleFrom(run->question), folderId);
    }
    return HttpResponse::json(200, QJsonObject{{QStringLiteral("user_item_id"), *run->savedItemId}});
}

// The storage path and mime type stay out of the wire form. saved_item_id appears only after the
// attachment has been saved as a note.
QJsonObject attachmentWire(const DevChatAttachment &attachment)
{
    QJsonObject wire{{QStringLiteral("id"), attachment.id}, {QStringLiteral("name"), attachment.name},
                     {QStringLiteral("kind"), attachment.kind}, {QStringLiteral("status"), attachment.status}};
    if (attachment.savedItemId) {
        wire.insert(QStringLiteral("saved_item_id"), *attachment.savedItemId);
    }
    return wire;
}

// POST /api/kb/chat/attachments {name, mime, size}
HttpResponse signAttachment(DevCall &call)
{
    // The first of three steps: this registers the attachment as uploading and returns a signed
    // URL, the client uploads the file there, and finalizeAttachment marks it ready.
    const auto body = call.jsonBody();
    const std::optional<QString> name = stringField(body, "name");
    const std::optional<QString> mime = stringField(body, "mime");
    const QJsonValue size = body ? body->value(QStringLiteral("size")) : QJsonValue();
    // The size must be a JSON number; a string such as "120" is refused, while 0 is accepted.
    if (!name || !mime || !size.isDouble() || size.toDouble() < 0) {
        return quillary::dev::badRequest(QStringLiteral("name, mime and size are required."));
    }
    // The limit itself is still allowed; only larger sizes get the 413.
    if (size.toInteger() > quillary::kMaxChatAttachmentBytes) {
        return HttpResponse::error(413, QStringLiteral("too_large"), QStringLiteral("That file is too large."));
    }
    const bool image = mime->startsWith(QLatin1String("image/"));
    if (!image && *mime != QLatin1String("application/pdf")) {
        return HttpResponse::error(415, QStringLiteral("unsupported_type"), QStringLiteral("Photos and PDFs can be attached."));
    }
    // The path needs the id that is made in this very list, so it starts empty and is filled in on
    // the next line.
    DevChatAttachment attachment{newId(), call.account->id, *name, image ? QStringLiteral("image") : QStringLiteral("document"), *mime,
                                 QString(), QStringLiteral("uploading"), std::nullopt};
    // Must be set before the attachment is copied into the state, because finalizeAttachment looks
    // for the uploaded file under the stored path.
    attachment.path = call.account->id + QStringLiteral("/chat/") + attachment.id;
    const QString token = call.state.endpoints.uploads.sign(call.account->id, attachment.path, *mime, size.toInteger());
    chatState(call).attachments.push_back(attachment);
    call.state.markChanged();
    return HttpResponse::json(200, QJsonObject{{QStringLiteral("attachment"), attachmentWire(attachment)},
                                               {QStringLiteral("signed_url"), signedUploadUrl(call.service.baseUrl(), token).toString()},
                                               {QStringLiteral("mime"), *mime}});
}

// POST /api/kb/chat/attachments/{attachmentId}/finalize
HttpResponse finalizeAttachment(DevCall &call)
{
    DevChatAttachment *attachment = chatState(call).findAttachment(call.account->id, call.request.param(QStringLiteral("attachmentId")));
    if (!attachment) {
        return notFoundAnswer(QStringLiteral("No such attachment."));
    }
    // The status turns to ready only once a file is stored under the attachment's path. Until then
    // the attachment is left as it is, so the client can upload and finalize again.
    if (!call.state.endpoints.uploads.storedObject(call.account->id, attachment->path)) {
        return HttpResponse::error(409, QStringLiteral("not_uploaded"), QStringLiteral("The file has not arrived."));
    }
    attachment->status = QStringLiteral("ready");
    call.state.markChanged();
    return HttpResponse::json(200, QJsonObject{{QStringLiteral("attachment"), attachmentWire(*attachment)}});
}

// POST /api/kb/chat/attachments/{attachmentId}/save {folder_id?}
HttpResponse saveAttachment(DevCall &call)
{
    DevChatAttachment *attachment = chatState(call).findAttachment(call.account->id, call.request.param(QStringLiteral("attachmentId")));
    if (!attachment) {
        return notFoundAnswer(QStringLiteral("No such attachment."));
    }
    std::optional<QString> folderId;
    if (!saveFolder(call, call.jsonBody(), &folderId)) {
        return notFoundAnswer(QStringLiteral("No such folder."));
    }
    // The note is titled with the file's name. As with research, a second save keeps the first
    // note.
    if (!attachment->savedItemId) {
        attachment->savedItemId = addChatNote(call, attachment->name, folderId);
    }
    return HttpResponse::json(200, QJsonObject{{QStringLiteral("attachment"), attachmentWire(*attachment)}});
}

// GET /api/kb/chat/attachments?ids=a,b
HttpResponse fetchAttachments(DevCall &call)
{
    QJsonArray list;
    // Answers in the order of the ids asked for. Unknown ids are left out without an error, so the
    // list may be shorter than the request, and a missing ids parameter gives an empty one.
    for (const QString &id : call.request.query(QStringLiteral("ids")).value_or(QString()).split(QLatin1Char(','), Qt::SkipEmptyParts)) {
        if (const DevChatAttachment *attachment = chatState(call).findAttachment(call.account->id, id)) {
            list.append(attachmentWire(*attachment));
        }
    }
    return HttpResponse::json(200, QJsonObject{{QStringLiteral("attachments"), list}});
}

// GET /api/me/chat-preferences
HttpResponse chatPreferences(DevCall &)
{
    // A fixed answer. Whether a chat uses the web is decided by web_enabled in each request, not
    // by this value.
    return HttpResponse::json(200, QJsonObject{{QStringLiteral("web"), QJsonObject{{QStringLiteral("enabled"), false}, {QStringLiteral("available"), true}}}});
}

// POST /api/kb/chat/save-sources {sources, folder_id?, new_folder_name?}
HttpResponse saveSources(DevCall &call)
{
    const auto body = call.jsonBody();
    std::optional<QString> folderId;
    // The folder is settled once, ahead of the loop, so a new name makes one folder for all the
    // sources and not one for each.
    if (!body || !saveFolder(call, body, &folderId)) {
        return notFoundAnswer(QStringLiteral("No such folder."));
    }
    QJsonArray results;
    for (const QJsonValue &value : body->value(QStringLiteral("sources")).toArray()) {
        const QJsonObject source = value.toObject();
        const QString url = source.value(QStringLiteral("url")).toString();
        // A missing or unfit url fails that source alone and the loop goes on, so results has one
        // entry per source, in the order sent.
        if (!url.startsWith(QLatin1String("http"))) {
            results.append(QJsonObject{{QStringLiteral("url"), url}, {QStringLiteral("status"), QStringLiteral("failed")},
                                       {QStringLiteral("reason"), QStringLiteral("invalid_url")}});
            continue;
        }
        // The url serves as the title when none is given or it isn't a string.
        const QString itemId = addChatNote(call, source.value(QStringLiteral("title")).toString(url), folderId);
        results.append(QJsonObject{{QStringLiteral("url"), url}, {QStringLiteral("status"), QStringLiteral("saved")},
                                   {QStringLiteral("user_item_id"), itemId}});
    }
    QJsonObject answer{{QStringLiteral("results"), results}};
    // Lets the client learn the id of a folder that this request has just made.
    if (folderId) {
        answer.insert(QStringLiteral("folder_id"), *folderId);
    }
    return HttpResponse::json(200, answer);
}

} // namespace quillary::dev::chatroutes

namespace quillary::dev {

namespace {

// Lines of an answer on their way out, one per tick of the service's clock.
struct DataLineJob {
    // Turns null when the service is destroyed, so a late tick can notice it. The exchange is held
    // by a shared pointer instead and lives at least as long as the job.
    QPointer<DevService> service;
    std::shared_ptr<HttpExchange> exchange;
    std::vector<QByteArray> lines;
    // Index of the line to send next; when it equals the number of lines, only the closing of the
    // stream is left.
    std::size_t next = 0;
};

// Sends one line and schedules itself for the next. Between ticks the scheduled lambda is what
// holds the job, so returning without scheduling another one releases the job, its remaining lines
// and its hold on the exchange.
void sendNextDataLine(const std::shared_ptr<DataLineJob> &job)
{
    // The service is tested because its clock is needed below. If the client has gone, the
    // remaining lines are dropped.
    if (!job->service || !job->exchange->isConnected()) {
        return;
    }
    // Reached one tick after the last line, or at the first tick if there were no lines at all.
    if (job->next >= job->lines.size()) {
        job->exchange->end();
        return;
    }
    job->exchange->write(job->lines[job->next++]);
    job->service->clock().schedule(chatroutes::kChatLineDelayMs, [job] { sendNextDataLine(job); });
}

} // namespace

// Starts the stream and returns at once, while the lines follow from the clock. The job takes over
// the lines and keeps the service and the exchange, but no reference to call, because the ticks
// run after the handler has returned.
void streamDataLines(DevCall &call, const std::shared_ptr<HttpExchange> &exchange, std::vector<QByteArray> lines)
{
    auto job = std::make_shared<DataLineJob>();
    job->service = &call.service;
    job->exchange = exchange;
    job->lines = std::move(lines);
    // Fixes the status at 200, so a handler has to send its refusals through respond before it
    // calls this function.
    exchange->beginStream(200, {{"Content-Type", "text/event-stream"}, {"Cache-Control", "no-cache"}});
    call.service.clock().schedule(chatroutes::kChatLineDelayMs, [job] { sendNextDataLine(job); });
}

// Handlers that stream are added with addExchangeRoute and answer through the exchange; the others
// return a single response. The handlers use call.account without testing it and count on
// Access::Session for that, so a new route to one of them needs the same access.
void registerChatRoutes(DevService &service)
{
    using namespace chatroutes;
    service.addExchangeRoute("POST", QStringLiteral("/api/kb/chat"), Access::Session, libraryChat);
    service.addExchangeRoute("POST", QStringLiteral("/api/items/{itemId}/chat"), Access::Session, itemChat);
    service.addRoute("GET", QStringLiteral("/api/items/{itemId}/chat"), Access::Session, itemChatHistory);
    service.addRoute("GET", QStringLiteral("/api/kb/conversations"), Access::Session, listConversations);
    service.addRoute("DELETE", QStringLiteral("/api/kb/conversations/{conversationId}"), Access::Session, deleteConversation);
    service.addRoute("GET", QStringLiteral("/api/kb/conversations/{conversationId}/messages"), Access::Session, conversationMessages);
    service.addRoute("POST", QStringLiteral("/api/kb/chat/research"), Access::Session, startResearch);
    service.addRoute("GET", QStringLiteral("/api/kb/chat/research/{runId}"), Access::Session, researchRun);
    service.addRoute("POST", QStringLiteral("/api/kb/chat/research/{runId}/save"), Access::Session, saveResearch);
    service.addRoute("POST", QStringLiteral("/api/kb/chat/attachments"), Access::Session, signAttachment);
    service.addRoute("GET", QStringLiteral("/api/kb/chat/attachments"), Access::Session, fetchAttachments);
    service.addRoute("POST", QStringLiteral("/api/kb/chat/attachments/{attachmentId}/finalize"), Access::Session, finalizeAttachment);
    service.addRoute("POST", QStringLiteral("/api/kb/chat/attachments/{attachmentId}/save"), Access::Session, saveAttachment);
    service.addRoute("GET", QStringLiteral("/api/me/chat-preferences"), Access::Session, chatPreferences);
    service.addRoute("POST", QStringLiteral("/api/kb/chat/save-sources"), Access::Session, saveSources);
}

} // namespace quillary::dev

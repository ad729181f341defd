/*
 * Answers the item page's service calls from fields that a test sets beforehand, and records much
 * of what the page sends. services() wires each call to a small coroutine, most of which read or
 * change one shared fake. Errors are rethrown from stored exceptions, and waits run on the fake's
 * manual clock, so a delayed answer arrives only when the test advances it.
 */
#include "ItemPageFakes.h"

#include "api/TransportError.h"
#include "endpoints/TransformEvent.h"

namespace quillary::test {

namespace {

// The head goes out before the wait and before any failure, so a test can show a page that has the
// head but never gets its source. A set error wins over a set source.
QCoro::Task<SourceState> fakeSource(std::shared_ptr<ItemPageFake> f, SourceHeadHandler onHead)
{
    if (f->sourceHead && onHead)
        onHead(*f->sourceHead);
    if (f->sourceDelayMs > 0)
        co_await f->clock.sleep(f->sourceDelayMs);
    if (f->sourceError)
        std::rethrow_exception(f->sourceError);
    if (!f->source)
        throw TransportError(TransportError::Code::networkConnectionLost);
    co_return *f->source;
}

QCoro::Task<std::optional<SourceState>> fakeLocalSource()
{
    co_return std::nullopt;
}

QCoro::Task<QList<ItemNote>> fakeOutputs(std::shared_ptr<ItemPageFake> f)
{
    // Counted before the check, so failed requests count too.
    ++f->outputsCalls;
    if (!f->outputs)
        throw TransportError(TransportError::Code::networkConnectionLost);
    co_return *f->outputs;
}

QCoro::Task<QList<ItemNote>> fakeCached(std::shared_ptr<ItemPageFake> f)
{
    co_return f->cached;
}

QCoro::Task<std::optional<ShareLink>> fakeShareLink()
{
    co_return std::nullopt;
}

QCoro::Task<LibraryItem> fakeFetchItem(std::shared_ptr<ItemPageFake> f)
{
    ++f->fetchItemCalls;
    if (f->fetchItemError)
        std::rethrow_exception(f->fetchItemError);
    co_return f->item;
}

QCoro::Task<void> fakeStream(std::shared_ptr<ItemPageFake> f, APIClient::TransformHandler handler)
{
    // Every opening is logged with the manual clock's time, which lets a test check the pauses
    // between reconnects.
    f->streamOpenedAtMs.append(f->clock.monotonicMs());
    // Each opening uses up one round. With two rounds scripted, the third opening gets an empty
    // one: no events and no error.
    const ItemPageFake::Round round = f->rounds.isEmpty() ? ItemPageFake::Round{} : f->rounds.takeFirst();
    // Events are delivered before the round's error, so a stream can break off after partial
    // progress.
    for (const TransformEvent &event : round.events)
        handler(event);
    if (round.error)
        std::rethrow_exception(round.error);
    co_return;
}

QCoro::Task<bool> fakeAdapt(std::shared_ptr<ItemPageFake> f)
{
    if (f->adaptError)
        std::rethrow_exception(f->adaptError);
    co_return f->adaptTranscribes;
}

QCoro::Task<bool> fakeTranscribe(std::shared_ptr<ItemPageFake> f)
{
    if (f->transcribeError)
        std::rethrow_exception(f->transcribeError);
    co_return false;
}

QCoro::Task<void> fakeRetry(std::shared_ptr<ItemPageFake> f)
{
    // Shares its error with fakeTranscribe, so one field makes both the first start and the retry
    // fail.
    if (f->transcribeError)
        std::rethrow_exception(f->transcribeError);
    co_return;
}

QCoro::Task<void> fakeUpdateTranscript(std::shared_ptr<ItemPageFake> f, QString text)
{
    if (f->updateTranscriptError)
        std::rethrow_exception(f->updateTranscriptError);
    // Reached only when no error is set: the list holds accepted texts, unlike createdTexts, which
    // also keeps refused ones.
    f->sentTranscripts.append(text);
    co_return;
}

QCoro::Task<QString> fakeCreate(std::shared_ptr<ItemPageFake> f, QString markdown, QString clientId)
{
    // Recorded before the wait and the error, so a test sees the attempt while it is pending and
    // after a refusal.
    f->createdTexts.append(markdown);
    f->createdClientIds.append(clientId);
    if (f->createDelayMs > 0)
        co_await f->clock.sleep(f->createDelayMs);
    if (f->createError)
        std::rethrow_exception(f->createError);
    // Refused attempts take a number too: after one refusal, the next creation returns "note-2".
    co_return QStringLiteral("note-%1").arg(f->createdTexts.size());
}

QCoro::Task<void> fakeSave(std::shared_ptr<ItemPageFake> f, QString outputId, QString markdown)
{
    f->savedOutputs.append({outputId, markdown});
    co_return;
}

QCoro::Task<void> fakeKeep(std::shared_ptr<ItemPageFake> f, QString itemId, QString clientId, QString markdown)
{
    // Texts are stored by client id, and the item points to the id kept last. Keeping the same id
    // again replaces its text.
    f->keptDrafts.insert(clientId, markdown);
    f->keptDraftOfItem.insert(itemId, clientId);
    co_return;
}

QCoro::Task<void> fakeDrop(std::shared_ptr<ItemPageFake> f, QString itemId, QString clientId)
{
    f->keptDrafts.remove(clientId);
    // The item's pointer goes only if it still names this draft. If c1 was kept and then c2,
    // dropping c1 leaves c2 on offer.
    if (f->keptDraftOfItem.value(itemId) == clientId)
        f->keptDraftOfItem.remove(itemId);
    co_return;
}

QCoro::Task<std::optional<KeptDraftNote>> fakeKept(std::shared_ptr<ItemPageFake> f, QString itemId)
{
    // An unknown item yields an empty id, which counts as no draft.
    const QString clientId = f->keptDraftOfItem.value(itemId);
    if (clientId.isEmpty() || !f->keptDrafts.contains(clientId))
        co_return std::nullopt;
    co_return KeptDraftNote{clientId, f->keptDrafts.value(clientId)};
}

QCoro::Task<std::optional<QString>> fakeItemSource()
{
    co_return std::nullopt;
}

QCoro::Task<void> fakeNothing()
{
    co_return;
}

} // namespace

// The fake must outlive the returned services: the bus and clock are plain pointers into it, and
// the coroutines use the locked pointer without checking it for null.
ItemPageServices ItemPageFake::services(const std::shared_ptr<ItemPageFake> &fake)
{
    ItemPageServices s;
    std::weak_ptr<ItemPageFake> weak = fake;
    ItemPageFake *f = fake.get();
    // The lambda holds the fake weakly, so stored services don't keep it alive. It locks it for
    // each call and passes the shared pointer by value, which keeps the fake alive in the
    // coroutine's frame across a wait. The lambda isn't a coroutine itself, because its captures
    // wouldn't be copied into that frame.
    s.fetchSourceState = [weak](QString, SourceHeadHandler onHead, CancelToken) { return fakeSource(weak.lock(), std::move(onHead)); };
    s.localSourceState = [](QString) { return fakeLocalSource(); };
    s.fetchItemOutputs = [weak](QString, CancelToken) { return fakeOutputs(weak.lock()); };
    s.cachedOutputs = [weak](QString) { return fakeCached(weak.lock()); };
    s.fetchShareLink = [](QString, std::optional<QString>, CancelToken) { return fakeShareLink(); };
    s.fetchItem = [weak](QString, CancelToken) { return fakeFetchItem(weak.lock()); };
    s.followTransformStream = [weak](QString, APIClient::TransformHandler h, CancelToken) { return fakeStream(weak.lock(), std::move(h)); };
    s.adaptItem = [weak](QString) { return fakeAdapt(weak.lock()); };
    s.transcribeItem = [weak](QString) { return fakeTranscribe(weak.lock()); };
    s.retryTranscription = [weak](QString) { return fakeRetry(weak.lock()); };
    s.updateItemTranscript = [weak](QString, QString text) { return fakeUpdateTranscript(weak.lock(), std::move(text)); };
    s.createItemNote = [weak](QString, QString md, QString clientId) { return fakeCreate(weak.lock(), std::move(md), std::move(clientId)); };
    s.saveItemOutput = [weak](QString, QString output, QString md, bool) { return fakeSave(weak.lock(), std::move(output), std::move(md)); };
    s.keepDraft = [weak](QString itemId, QString clientId, QString md) {
        return fakeKeep(weak.lock(), std::move(itemId), std::move(clientId), std::move(md));
    };
    s.dropDraft = [weak](QString itemId, QString clientId) { return fakeDrop(weak.lock(), std::move(itemId), std::move(clientId)); };
    s.keptDraft = [weak](QString itemId) { return fakeKept(weak.lock(), std::move(itemId)); };
    s.loadItemSource = [](LibraryItem, CancelToken) { return fakeItemSource(); };
    s.replaceItem = [](const LibraryItem &) {};
    s.touchItemActivity = [](const QString &) {};
    s.refreshUsage = [] { return fakeNothing(); };
    s.bus = &f->bus;
    s.clock = &f->clock;
    // Services may be requested more than once for one fake. A second connection would record each
    // notice twice.
    if (f->busObserved)
        return s;
    f->busObserved = true;
    // A plain pointer is enough here: the bus is a member of the fake, so the connection ends with
    // it.
    QObject::connect(&f->bus, &NotificationBus::posted, [f](const QString &name, const QVariantMap &info) {
        if (name == QLatin1String("quillary.documentReplacedByServer"))
            f->replacedNotices.append(info);
    });
    return s;
}

LibraryItem fakeMediaItem(const QString &id)
{
    LibraryItem item;
    item.userItemId = id;
    item.title = QStringLiteral("A talk");
    item.url = QStringLiteral("https://example.com/talk");
    item.platform = QStringLiteral("podcast");
    item.mediaKind = QStringLiteral("audio");
    // Transcription is done and automatic transformation is on, but no summary text is set.
    item.transcriptionStatus = QStringLiteral("done");
    item.autoTransform = true;
    item.createdAt = QStringLiteral("2026-01-01T10:00:00Z");
    return item;
}

ItemNote fakeNote(const QString &id, const QString &kind, const QString &editedAt, const QString &text)
{
    ItemNote note;
    note.id = id;
    note.kind = kind;
    note.editedAt = editedAt;
    note.contentMd = text;
    return note;
}

} // namespace quillary::test

#include "store/OpQueue.h"

#include "store/ItemTrash.h"
#include "store/LibraryStore.h"
#include "store/RecoveryRequestIDs.h"

#include "api/APIError.h"
#include "platform/AppPaths.h"
#include "platform/Clock.h"
#include "platform/Diagnostics.h"
#include "platform/Iso8601.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QSaveFile>
#include <QUuid>

#include <algorithm>
#include <cmath>

#include <unistd.h>

namespace quillary {

namespace {

// Seconds between 1970-01-01 and 2001-01-01, the reference of createdAt in the file.
constexpr qint64 kReferenceOffsetSeconds = 978307200;

OpQueueTrashHooks &installedTrashHooks()
{
    static OpQueueTrashHooks hooks;
    return hooks;
}

void markTrashedParkedDefault(const QString &itemId)
{
    ItemTrash::shared().markTrashed(itemId, true);
}

void resetTrashDefault()
{
    ItemTrash::shared().reset();
}

// The shared Trash model unless a test installed its own.
OpQueueTrashHooks trashHooks()
{
    OpQueueTrashHooks hooks = installedTrashHooks();
    if (!hooks.markTrashedParked) {
        hooks.markTrashedParked = &markTrashedParkedDefault;
    }
    if (!hooks.reset) {
        hooks.reset = &resetTrashDefault;
    }
    return hooks;
}

const char *const kKindNames[] = {
    "pin", "deleteItem", "moveFolder", "saveUrl", "saveText", "editOutput",
    "editNote", "editTitle", "createItemNote", "createNote", "uploadVoice", "uploadFile",
};

QString newLowerUuid()
{
    return QUuid::createUuid().toString(QUuid::WithoutBraces).toLower();
}

bool writeAtomically(const QString &path, const QByteArray &bytes)
{
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly)) {
        return false;
    }
    if (file.write(bytes) != bytes.size()) {
        file.cancelWriting();
        return false;
    }
    return file.commit();
}

// One element of the file's array, exactly as it appears in the compact array.
QByteArray encodeElement(const OpQueue::Op &op)
{
    return QJsonDocument(encodeOp(op)).toJson(QJsonDocument::Compact);
}

// An array that a crash cut short while elements were appended in place: the elements before
// the torn one, and the bytes after them. Only cuts right after an element's closing brace
// are tried, nearest to the end first, so no complete element before the tear is lost.
struct TornArray {
    QJsonArray elements;
    QByteArray rest;
};

std::optional<TornArray> readTornArray(const QByteArray &bytes)
{
    constexpr int kMaxCuts = 64;
    const qsizetype start = bytes.indexOf('[');
    if (start < 0 || !bytes.left(start).trimmed().isEmpty()) {
        return std::nullopt;
    }
    int cuts = 0;
    for (qsizetype p = bytes.size() - 1; p > start && cuts < kMaxCuts; --p) {
        if (bytes.at(p) != '}') {
            continue;
        }
        const char after = p + 1 < bytes.size() ? bytes.at(p + 1) : '\0';
        if (after != ',' && after != '\0') {
            continue;
        }
        ++cuts;
        QJsonParseError error{};
        const QJsonDocument doc = QJsonDocument::fromJson(bytes.left(p + 1) + ']', &error);
        if (error.error == QJsonParseError::NoError && doc.isArray()) {
            return TornArray{doc.array(), bytes.mid(p + 1)};
        }
    }
    return std::nullopt;
}

QByteArray encodeOps(const QList<OpQueue::Op> &ops)
{
    QJsonArray array;
    for (const OpQueue::Op &op : ops) {
        array.append(encodeOp(op));
    }
    return QJsonDocument(array).toJson(QJsonDocument::Compact);
}

// The decodable operations of a side file; anything else in it is ignored.
QList<OpQueue::Op> readOpsFile(const QString &path)
{
    QList<OpQueue::Op> result;
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        return result;
    }
    const QJsonDocument doc = QJsonDocument::fromJson(file.readAll());
    for (const QJsonValue &value : doc.array()) {
        if (auto op = decodeOp(value)) {
            result.append(*op);
        }
    }
    return result;
}

QString sideFilePath(const QString &filePath, const QString &suffix)
{
    QString path = filePath;
    if (path.endsWith(QLatin1String(".json"))) {
        path.chop(5);
    }
    return path + suffix + QLatin1String(".json");
}

bool isReplaceableKind(OpQueue::Kind kind)
{
    return kind != OpQueue::Kind::saveUrl && kind != OpQueue::Kind::saveText && kind != OpQueue::Kind::uploadVoice
        && kind != OpQueue::Kind::uploadFile;
}

// The id releaseParked and hasPendingOpForItem compare.
QString itemOrNoteId(const OpQueue::Op &op)
{
    if (op.kind == OpQueue::Kind::editNote || op.kind == OpQueue::Kind::createNote) {
        return op.payload.value(QStringLiteral("noteId"));
    }
    return op.payload.value(QStringLiteral("itemId"));
}

QString trimmedNoLineBreaks(const QString &text)
{
    // Trims spaces and tabs but keeps line breaks, as a title draft of only line breaks is kept.
    qsizetype start = 0;
    qsizetype end = text.size();
    auto isBlank = [](QChar c) { return c.isSpace() && c != QLatin1Char('\n') && c != QLatin1Char('\r'); };
    while (start < end && isBlank(text.at(start))) {
        ++start;
    }
    while (end > start && isBlank(text.at(end - 1))) {
        --end;
    }
    return text.mid(start, end - start);
}

QCoro::Task<qint64> readPendingDraftCount(LibraryStore *store)
{
    return store->read([store](Database &db) { return store->pendingDraftCount(db); });
}

QCoro::Task<QList<LibraryStore::Row_>> readPendingDrafts(LibraryStore *store)
{
    return store->read([store](Database &db) { return store->pendingDrafts(db); });
}

} // namespace

void setOpQueueTrashHooks(OpQueueTrashHooks hooks)
{
    installedTrashHooks() = std::move(hooks);
}

// --- Op ------------------------------------------------------------------------------------

QString OpQueue::Op::kindName(Kind kind)
{
    return QLatin1String(kKindNames[static_cast<int>(kind)]);
}

std::optional<OpQueue::Kind> OpQueue::Op::kindFromName(const QString &name)
{
    for (int i = 0; i < static_cast<int>(std::size(kKindNames)); ++i) {
        if (name == QLatin1String(kKindNames[i])) {
            return static_cast<Kind>(i);
        }
    }
    return std::nullopt;
}

bool OpQueue::Op::sameOp(const Op &a, const Op &b)
{
    return a.key == b.key && a.createdAt == b.createdAt && a.payload == b.payload;
}

std::optional<QString> OpQueue::Op::targetItemId() const
{
    switch (kind) {
    case Kind::saveUrl:
    case Kind::saveText:
    case Kind::uploadVoice:
    case Kind::uploadFile:
        return std::nullopt;
    case Kind::editNote:
    case Kind::createNote:
        if (payload.contains(QStringLiteral("noteId"))) {
            return payload.value(QStringLiteral("noteId"));
        }
        return std::nullopt;
    default:
        if (payload.contains(QStringLiteral("itemId"))) {
            return payload.value(QStringLiteral("itemId"));
        }
        return std::nullopt;
    }
}

bool OpQueue::Op::isTakenOutForSending() const
{
    switch (kind) {
    case Kind::pin:
    case Kind::moveFolder:
    case Kind::saveUrl:
    case Kind::saveText:
    case Kind::uploadVoice:
    case Kind::uploadFile:
        return true;
    default:
        return false;
    }
}

bool OpQueue::Op::hasRequiredIds() const
{
    auto has = [this](const char *name) { return !payload.value(QLatin1String(name)).trimmed().isEmpty(); };
    switch (kind) {
    case Kind::pin:
    case Kind::deleteItem:
    case Kind::editTitle:
    case Kind::createItemNote:
        return has("itemId");
    case Kind::moveFolder:
        return has("itemId") && has("folderId");
    case Kind::editOutput:
        return has("itemId") && has("outputId");
    case Kind::editNote:
        return has("noteId");
    case Kind::createNote:
    case Kind::saveUrl:
    case Kind::saveText:
    case Kind::uploadVoice:
    case Kind::uploadFile:
        return true;
    }
    return true;
}

QJsonObject encodeOp(const OpQueue::Op &op)
{
    QJsonObject object;
    object.insert(QStringLiteral("kind"), OpQueue::Op::kindName(op.kind));
    if (op.key) {
        object.insert(QStringLiteral("key"), *op.key);
    }
    QJsonObject payload;
    for (auto it = op.payload.cbegin(); it != op.payload.cend(); ++it) {
        payload.insert(it.key(), it.value());
    }
    object.insert(QStringLiteral("payload"), payload);
    const double seconds = static_cast<double>(op.createdAt.toMSecsSinceEpoch()) / 1000.0 - kReferenceOffsetSeconds;
    object.insert(QStringLiteral("createdAt"), seconds);
    if (op.failures) {
        object.insert(QStringLiteral("failures"), *op.failures);
    }
    if (op.blocked) {
        object.insert(QStringLiteral("blocked"), *op.blocked);
    }
    return object;
}

std::optional<OpQueue::Op> decodeOp(const QJsonValue &value)
{
    if (!value.isObject()) {
        return std::nullopt;
    }
    const QJsonObject object = value.toObject();
    const QJsonValue kind = object.value(QStringLiteral("kind"));
    const QJsonValue payload = object.value(QStringLiteral("payload"));
    const QJsonValue createdAt = object.value(QStringLiteral("createdAt"));
    if (!kind.isString() || !payload.isObject() || !createdAt.isDouble()) {
        return std::nullopt;
    }
    OpQueue::Op op;
    const auto parsedKind = OpQueue::Op::kindFromName(kind.toString());
    if (!parsedKind) {
        return std::nullopt;
    }
    op.kind = *parsedKind;
    const QJsonObject payloadObject = payload.toObject();
    for (auto it = payloadObject.constBegin(); it != payloadObject.constEnd(); ++it) {
        if (!it.value().isString()) {
            return std::nullopt;
        }
        op.payload.insert(it.key(), it.value().toString());
    }
    const double seconds = createdAt.toDouble();
    if (!std::isfinite(seconds)) {
        return std::nullopt;
    }
    const qint64 ms = std::llround((seconds + kReferenceOffsetSeconds) * 1000.0);
    op.createdAt = QDateTime::fromMSecsSinceEpoch(ms, Qt::UTC);
    if (object.contains(QStringLiteral("key"))) {
        const QJsonValue key = object.value(QStringLiteral("key"));
        if (!key.isString()) {
            return std::nullopt;
        }
        op.key = key.toString();
    }
    if (object.contains(QStringLiteral("failures"))) {
        const QJsonValue failures = object.value(QStringLiteral("failures"));
        if (!failures.isDouble() || failures.toDouble() != std::floor(failures.toDouble())) {
            return std::nullopt;
        }
        op.failures = failures.toInt();
    }
    if (object.contains(QStringLiteral("blocked"))) {
        const QJsonValue blocked = object.value(QStringLiteral("blocked"));
        if (!blocked.isString()) {
            return std::nullopt;
        }
        op.blocked = blocked.toString();
    }
    return op;
}

// --- Queue ---------------------------------------------------------------------------------

OpQueue &OpQueue::shared()
{
    static OpQueue *instance = [] {
        auto *queue = new OpQueue(std::nullopt);
        queue->m_autoRetry = true;
        queue->m_suspended = true;
        return queue;
    }();
    return *instance;
}

OpQueue::OpQueue(std::optional<QString> filePath, QObject *parent)
    : QObject(parent)
    , m_filePath(filePath ? *filePath : AppPaths::appSupportDir() + QLatin1Char('/') + QLatin1String(kFileName))
{
    // The default queue is made through shared(), which turns retries and suspension on.
    m_autoRetry = false;
    m_suspended = false;
    load();
}

OpQueue::~OpQueue()
{
    cancelRetry();
}

QString OpQueue::inFlightFilePath() const
{
    return sideFilePath(m_filePath, QStringLiteral("-inflight"));
}

QString OpQueue::undecodableFilePath() const
{
    return sideFilePath(m_filePath, QStringLiteral("-undecodable"));
}

LibraryStore *OpQueue::store() const
{
    return m_storeSet ? m_store : LibraryStore::shared();
}

void OpQueue::load()
{
    QList<Op> loaded;
    QJsonArray undecodable;
    QFile file(m_filePath);
    if (file.open(QIODevice::ReadOnly)) {
        const QByteArray bytes = file.readAll();
        file.close();
        QJsonParseError error{};
        const QJsonDocument doc = QJsonDocument::fromJson(bytes, &error);
        std::optional<QJsonArray> elements;
        if (error.error == QJsonParseError::NoError && doc.isArray()) {
            elements = doc.array();
        } else if (const auto torn = readTornArray(bytes)) {
            elements = torn->elements;
            // The unfinished element never made it into the queue; its bytes are kept aside.
            QByteArray rest = torn->rest;
            rest.replace('\0', QByteArray());
            rest = rest.trimmed();
            if (rest.startsWith(',')) {
                rest.remove(0, 1);
            }
            if (!rest.trimmed().isEmpty()) {
                undecodable.append(QString::fromUtf8(rest));
            }
        } else if (!bytes.trimmed().isEmpty()) {
            // Kept as text so nothing written by another version is lost to the next save.
            undecodable.append(QString::fromUtf8(bytes));
        }
        if (elements) {
            for (const QJsonValue &value : std::as_const(*elements)) {
                if (auto op = decodeOp(value)) {
                    loaded.append(*op);
                } else {
                    undecodable.append(value);
                }
            }
        }
    }

    // A creation or delete without its stable id gets one now, before any send uses it.
    for (Op &op : loaded) {
        const bool needsClientId = op.kind == Kind::createItemNote && !op.payload.contains(QStringLiteral("clientId"));
        const bool needsOperationId = op.kind == Kind::deleteItem && !op.payload.contains(QStringLiteral("operationId"));
        if (needsClientId || needsOperationId) {
            op.payload.insert(needsClientId ? QStringLiteral("clientId") : QStringLiteral("operationId"), newLowerUuid());
            op.failures.reset();
            op.blocked.reset();
        }
    }

    if (!undecodable.isEmpty()) {
        QJsonArray kept;
        QFile side(undecodableFilePath());
        if (side.open(QIODevice::ReadOnly)) {
            kept = QJsonDocument::fromJson(side.readAll()).array();
            side.close();
        }
        for (const QJsonValue &value : undecodable) {
            kept.append(value);
        }
        writeAtomically(undecodableFilePath(), QJsonDocument(kept).toJson(QJsonDocument::Compact));
        captureDiagnostic(QLatin1String(kUndecodableEvent), {{QStringLiteral("count"), static_cast<int>(undecodable.size())}});
    }

    m_ops = loaded;
    // A run that ended without settling its batch (a crash or a kill) left it here.
    const QList<Op> inFlight = readOpsFile(inFlightFilePath());
    for (const Op &op : inFlight) {
        putBack(op, false);
    }
    save();
    QFile::remove(inFlightFilePath());
}

void OpQueue::save()
{
    if (m_ops.isEmpty()) {
        m_retryStep = 0;
    }
    // Operations keep their relative order in the queue, so the ones written before are found
    // by walking the saved list forward; only new or changed ones are encoded.
    QList<QByteArray> elements;
    elements.reserve(m_ops.size());
    qsizetype next = 0;
    qsizetype unchangedPrefix = 0;
    for (qsizetype i = 0; i < m_ops.size(); ++i) {
        const Op &op = m_ops.at(i);
        qsizetype found = -1;
        for (qsizetype k = next; k < m_savedOps.size(); ++k) {
            if (m_savedOps.at(k) == op) {
                found = k;
                break;
            }
        }
        if (found >= 0) {
            elements.append(m_savedElements.at(found));
            next = found + 1;
        } else {
            elements.append(encodeElement(op));
        }
        if (found == i && unchangedPrefix == i) {
            ++unchangedPrefix;
        }
    }

    bool written = false;
    if (m_savedFileSize >= 0 && unchangedPrefix == m_savedOps.size() && m_ops.size() > m_savedOps.size()) {
        QByteArray tail;
        for (qsizetype i = unchangedPrefix; i < elements.size(); ++i) {
            if (i > 0) {
                tail += ',';
            }
            tail += elements.at(i);
        }
        tail += ']';
        written = appendInPlace(tail);
    }
    if (!written) {
        qsizetype size = 2;
        for (const QByteArray &element : std::as_const(elements)) {
            size += element.size() + 1;
        }
        QByteArray whole;
        whole.reserve(size);
        whole += '[';
        for (qsizetype i = 0; i < elements.size(); ++i) {
            if (i > 0) {
                whole += ',';
            }
            whole += elements.at(i);
        }
        whole += ']';
        m_savedFileSize = writeAtomically(m_filePath, whole) ? whole.size() : -1;
    }
    m_savedOps = m_ops;
    m_savedElements = std::move(elements);
}

bool OpQueue::appendInPlace(const QByteArray &tail)
{
    QFile file(m_filePath);
    if (!file.open(QIODevice::ReadWrite) || file.size() != m_savedFileSize || m_savedFileSize < 2) {
        return false;
    }
    char last = 0;
    if (!file.seek(m_savedFileSize - 1) || file.read(&last, 1) != 1 || last != ']' || !file.seek(m_savedFileSize - 1)) {
        return false;
    }
    // From here on a failure may leave the file torn; the caller's whole rewrite replaces it,
    // and a crash before that is read back by the load.
    m_savedFileSize = -1;
    if (file.write(tail) != tail.size() || !file.flush() || ::fsync(file.handle()) != 0) {
        return false;
    }
    m_savedFileSize = file.size();
    return true;
}

void OpQueue::setOps(QList<Op> ops)
{
    m_ops = std::move(ops);
    Q_EMIT opsChanged();
}

void OpQueue::putBack(const Op &op, bool atEnd)
{
    for (const Op &queued : std::as_const(m_ops)) {
        if (Op::sameOp(queued, op)) {
            return;
        }
        // A write under the same key can only have been queued after this one left the queue
        // (enqueueing removes older ones), so it is newer and wins; so does a later delete.
        if (op.key && queued.key == op.key) {
            return;
        }
        const auto target = op.targetItemId();
        if (target && queued.kind == Kind::deleteItem && queued.payload.value(QStringLiteral("itemId")) == *target
            && queued.createdAt >= op.createdAt && op.kind != Kind::deleteItem) {
            return;
        }
    }
    if (op.key) {
        // Older copies under the key are outdated by this one.
        m_ops.erase(std::remove_if(m_ops.begin(), m_ops.end(), [&op](const Op &q) { return q.key == op.key; }), m_ops.end());
    }
    if (atEnd) {
        m_ops.append(op);
    } else {
        auto it = std::find_if(m_ops.begin(), m_ops.end(), [&op](const Op &q) { return q.createdAt > op.createdAt; });
        m_ops.insert(it, op);
    }
    Q_EMIT opsChanged();
}

QDateTime OpQueue::nextCreatedAt()
{
    // Strictly increasing, so two writes in the same millisecond (or a clock set back) still
    // read as different operations in queue order.
    QDateTime now = Clock::shared().now().toUTC();
    for (const Op &op : std::as_const(m_ops)) {
        if (op.createdAt > m_lastCreatedAt) {
            m_lastCreatedAt = op.createdAt;
        }
    }
    if (m_lastCreatedAt.isValid() && now <= m_lastCreatedAt) {
        now = m_lastCreatedAt.addMSecs(1);
    }
    m_lastCreatedAt = now;
    return now;
}

void OpQueue::enqueue(Kind kind, std::optional<QString> key, Payload payload)
{
    QList<Op> ops = m_ops;
    if (key) {
        ops.erase(std::remove_if(ops.begin(), ops.end(), [&key](const Op &op) { return op.key == key; }), ops.end());
    }
    if (kind == Kind::deleteItem && payload.contains(QStringLiteral("itemId"))) {
        const QString id = payload.value(QStringLiteral("itemId"));
        ops.erase(std::remove_if(ops.begin(), ops.end(),
                                 [&id](const Op &op) {
                                     return (op.payload.contains(QStringLiteral("itemId")) && op.payload.value(QStringLiteral("itemId")) == id)
                                         || (op.payload.contains(QStringLiteral("noteId")) && op.payload.value(QStringLiteral("noteId")) == id);
                                 }),
                  ops.end());
    }
    Op op;
    op.kind = kind;
    op.key = std::move(key);
    op.payload = std::move(payload);
    op.createdAt = nextCreatedAt();
    ops.append(op);
    setOps(std::move(ops));
    save();
    scheduleRetry();
}

void OpQueue::park(Kind kind, const QString &key, Payload payload)
{
    QList<Op> ops = m_ops;
    ops.erase(std::remove_if(ops.begin(), ops.end(), [&key](const Op &op) { return op.key == key; }), ops.end());
    Op op;
    op.kind = kind;
    op.key = key;
    op.payload = std::move(payload);
    op.createdAt = nextCreatedAt();
    op.blocked = QLatin1String(kItemInTrash);
    ops.append(op);
    setOps(std::move(ops));
    save();
    if (auto target = op.targetItemId(); target && trashHooks().markTrashedParked) {
        trashHooks().markTrashedParked(*target);
    }
}

void OpQueue::complete(const QString &key, const Payload &sent)
{
    QList<Op> ops = m_ops;
    ops.erase(std::remove_if(ops.begin(), ops.end(), [&](const Op &op) { return op.key == key && op.payload == sent; }),
              ops.end());
    if (ops.size() != m_ops.size()) {
        setOps(std::move(ops));
    }
    save();
}

void OpQueue::block(const QString &key, const SyncRefusal &refusal)
{
    for (qsizetype i = m_ops.size() - 1; i >= 0; --i) {
        if (m_ops[i].key == key) {
            m_ops[i].blocked = mapSyncRefusal(refusal);
            const auto target = m_ops[i].targetItemId();
            Q_EMIT opsChanged();
            save();
            if (refusal.kind() == SyncRefusal::Kind::inTrash && target && trashHooks().markTrashedParked) {
                trashHooks().markTrashedParked(*target);
            }
            return;
        }
    }
}

int OpQueue::releaseParked(const QSet<QString> &restoredItemIds)
{
    int released = 0;
    for (Op &op : m_ops) {
        if (op.blocked == QLatin1String(kItemInTrash) && isReplaceableKind(op.kind)
            && restoredItemIds.contains(itemOrNoteId(op))) {
            op.blocked.reset();
            op.failures.reset();
            ++released;
        }
    }
    if (released > 0) {
        Q_EMIT opsChanged();
        save();
        scheduleRetry();
    }
    return released;
}

QCoro::Task<bool> OpQueue::enqueueCreateNote(QString noteId, std::optional<QString> folderId)
{
    Payload payload;
    payload.insert(QStringLiteral("noteId"), noteId);
    if (folderId) {
        payload.insert(QStringLiteral("folderId"), *folderId);
    }
    enqueue(Kind::createNote, createNoteKey(noteId), payload);
    return createNoteAtOnce(QPointer<OpQueue>(this), std::move(noteId), std::move(folderId), std::move(payload), m_sessionEpoch);
}

QCoro::Task<bool> OpQueue::createNoteAtOnce(QPointer<OpQueue> queue, QString noteId, std::optional<QString> folderId,
                                            Payload payload, quint64 epoch)
{
    if (!queue || !queue->m_autoRetry || queue->m_suspended || !queue->m_hooks.createNote) {
        co_return false;
    }
    auto createNote = queue->m_hooks.createNote;
    try {
        QCoro::Task<void> request = createNote(noteId, folderId);
        co_await std::move(request);
    } catch (...) {
        co_return false;
    }
    if (!queue || queue->m_suspended || queue->m_sessionEpoch != epoch) {
        co_return false;
    }
    queue->complete(createNoteKey(noteId), payload);
    if (queue->m_discardedNotes.contains(noteId)) {
        queue->enqueueDiscardedNoteDelete(noteId);
    }
    QCoro::Task<void> run = queue->replay(false);
    co_await std::move(run);
    co_return true;
}

void OpQueue::enqueueDiscardedNoteDelete(const QString &noteId)
{
    m_discardedNotes.insert(noteId);
    Payload payload;
    payload.insert(QStringLiteral("itemId"), noteId);
    payload.insert(QStringLiteral("permanent"), QStringLiteral("1"));
    payload.insert(QStringLiteral("operationId"), newLowerUuid());
    enqueue(Kind::deleteItem, deleteKey(noteId), payload);
}

void OpQueue::dropOps(const QString &id)
{
    QList<Op> ops = m_ops;
    ops.erase(std::remove_if(ops.begin(), ops.end(),
                             [&id](const Op &op) {
                                 return (op.payload.contains(QStringLiteral("noteId")) && op.payload.value(QStringLiteral("noteId")) == id)
                                     || (op.payload.contains(QStringLiteral("itemId")) && op.payload.value(QStringLiteral("itemId")) == id);
                             }),
              ops.end());
    setOps(std::move(ops));
    save();
}

bool OpQueue::hasPendingCreateNote(const QString &noteId) const
{
    return std::any_of(m_ops.cbegin(), m_ops.cend(), [&noteId](const Op &op) {
        return op.kind == Kind::createNote && op.payload.contains(QStringLiteral("noteId"))
            && op.payload.value(QStringLiteral("noteId")) == noteId;
    });
}

bool OpQueue::hasPendingOpForItem(const QString &id) const
{
    return std::any_of(m_ops.cbegin(), m_ops.cend(), [&id](const Op &op) {
        const auto target = op.targetItemId();
        return isReplaceableKind(op.kind) && target && *target == id;
    });
}

QList<std::pair<QString, std::optional<QString>>> OpQueue::pendingNoteCreations() const
{
    QList<std::pair<QString, std::optional<QString>>> result;
    for (const Op &op : m_ops) {
        if (op.kind == Kind::createNote && op.payload.contains(QStringLiteral("noteId"))) {
            std::optional<QString> folder;
            if (op.payload.contains(QStringLiteral("folderId"))) {
                folder = op.payload.value(QStringLiteral("folderId"));
            }
            result.append({op.payload.value(QStringLiteral("noteId")), folder});
        }
    }
    return result;
}

QStringList OpQueue::emptyBornNoteIds(const std::function<bool(const QString &)> &hasContent) const
{
    QStringList result;
    for (const auto &[noteId, folder] : pendingNoteCreations()) {
        Q_UNUSED(folder);
        bool content = false;
        for (const Op &op : m_ops) {
            if (op.kind == Kind::createNote) {
                continue;
            }
            const bool refers = op.payload.contains(QStringLiteral("noteId"))
                ? op.payload.value(QStringLiteral("noteId")) == noteId
                : op.payload.value(QStringLiteral("itemId")) == noteId && op.payload.contains(QStringLiteral("itemId"));
            if (!refers) {
                continue;
            }
            if (op.kind != Kind::editNote || !op.payload.value(QStringLiteral("markdown")).trimmed().isEmpty()) {
                content = true;
                break;
            }
        }
        if (!content && !hasContent(noteId)) {
            result.append(noteId);
        }
    }
    return result;
}

QCoro::Task<bool> OpQueue::hasUnsentChanges() const
{
    if (!m_ops.isEmpty()) {
        co_return true;
    }
    LibraryStore *libraryStore = store();
    if (libraryStore == nullptr) {
        co_return false;
    }
    try {
        QCoro::Task<qint64> count = readPendingDraftCount(libraryStore);
        const qint64 pending = co_await std::move(count);
        co_return pending > 0;
    } catch (...) {
        co_return false;
    }
}

QCoro::Task<void> OpQueue::restoreDraftOps()
{
    QSet<QString> keys;
    QSet<QString> clientIds;
    for (const Op &op : std::as_const(m_ops)) {
        if (op.key) {
            keys.insert(*op.key);
        }
        if (op.kind == Kind::createItemNote && op.payload.contains(QStringLiteral("clientId"))) {
            clientIds.insert(op.payload.value(QStringLiteral("clientId")));
        }
    }
    LibraryStore *libraryStore = store();
    if (libraryStore == nullptr) {
        co_return;
    }
    QList<LibraryStore::Row_> drafts;
    try {
        QCoro::Task<QList<LibraryStore::Row_>> read = readPendingDrafts(libraryStore);
        drafts = co_await std::move(read);
    } catch (...) {
        co_return;
    }
    for (const LibraryStore::Row_ &draft : std::as_const(drafts)) {
        enqueueDraftOp(draft.id, draft.body, draft.itemId, draft.kind, keys, clientIds);
    }
}

void OpQueue::enqueueDraftOp(const QString &id, const QString &body, const std::optional<QString> &itemId,
                             const std::optional<QString> &kind, const QSet<QString> &keys, const QSet<QString> &clientIds)
{
    if (id.startsWith(QLatin1String("title:"))) {
        if (keys.contains(id) || trimmedNoLineBreaks(body).isEmpty()) {
            return;
        }
        enqueue(Kind::editTitle, id, {{QStringLiteral("itemId"), id.mid(6)}, {QStringLiteral("title"), body}});
    } else if (id.endsWith(QLatin1String(":source"))) {
        const QString noteId = id.chopped(7);
        if (keys.contains(noteKey(noteId))) {
            return;
        }
        enqueue(Kind::editNote, noteKey(noteId),
                {{QStringLiteral("noteId"), noteId}, {QStringLiteral("markdown"), body}, {QStringLiteral("finalize"), QStringLiteral("1")}});
    } else {
        if (!itemId || kind == QLatin1String("source") || keys.contains(outputKey(id)) || clientIds.contains(id)) {
            return;
        }
        enqueue(Kind::editOutput, outputKey(id),
                {{QStringLiteral("itemId"), *itemId},
                 {QStringLiteral("outputId"), id},
                 {QStringLiteral("markdown"), body},
                 {QStringLiteral("finalize"), QStringLiteral("1")}});
    }
}

// --- Retry, failures, suspension -----------------------------------------------------------

void OpQueue::scheduleRetry()
{
    if (!m_autoRetry || m_suspended || m_retryTimer != 0) {
        return;
    }
    if (std::none_of(m_ops.cbegin(), m_ops.cend(), [](const Op &op) { return !op.blocked; })) {
        return;
    }
    const qint64 delay = kRetryDelaysSeconds[static_cast<size_t>(std::clamp(m_retryStep, 0, 3))] * 1000;
    ++m_retryStep;
    QPointer<OpQueue> self(this);
    m_retryTimer = Clock::shared().schedule(delay, [self] {
        if (self) {
            self->retryFired();
        }
    });
}

void OpQueue::cancelRetry()
{
    if (m_retryTimer != 0) {
        Clock::shared().cancel(m_retryTimer);
        m_retryTimer = 0;
    }
}

void OpQueue::retryFired()
{
    m_retryTimer = 0;
    runRetry(QPointer<OpQueue>(this));
}

QCoro::Task<void> OpQueue::runRetry(QPointer<OpQueue> queue)
{
    if (!queue) {
        co_return;
    }
    if (queue->m_hooks.hasSessionCookie && !queue->m_hooks.hasSessionCookie()) {
        co_return;
    }
    QCoro::Task<void> run = queue->replay(false);
    co_await std::move(run);
}

bool OpQueue::isHeldRefusalCode(const QString &code)
{
    return code == QLatin1String(SyncRefusal::kStorageFull) || code == QLatin1String(SyncRefusal::kTranscriptionMinutesExhausted);
}

bool OpQueue::isSendable(const Op &op, bool force)
{
    if (!op.blocked) {
        return true;
    }
    if (!force) {
        return false;
    }
    return !isHeldRefusalCode(*op.blocked) && *op.blocked != QLatin1String(kItemInTrash);
}

bool OpQueue::classifyOpFailure(const Op &op, const std::exception_ptr &error)
{
    std::optional<QString> code;
    try {
        std::rethrow_exception(error);
    } catch (const APIError &e) {
        if (e.kind() == APIError::Kind::minutesExhausted) {
            code = QLatin1String(SyncRefusal::kTranscriptionMinutesExhausted);
        } else if (e.kind() == APIError::Kind::cap && e.capError() != nullptr && e.capError()->status == 402
                   && e.capError()->error == QLatin1String(SyncRefusal::kStorageFull)) {
            code = QLatin1String(SyncRefusal::kStorageFull);
        }
    } catch (...) {
    }
    if (!code) {
        return false;
    }
    settleTakenOut(op);
    Op copy = op;
    copy.blocked = code;
    m_ops.append(copy);
    Q_EMIT opsChanged();
    save();
    return true;
}

namespace {

// What a failed send comes to: a refusal code that blocks it, or a count (or not) and a retry.
struct FailureVerdict {
    std::optional<SyncRefusal> refusal;
    bool counted = false;
};

FailureVerdict judgeFailure(const std::exception_ptr &error)
{
    FailureVerdict verdict;
    verdict.refusal = mapAPIRefusalCode(error);
    if (verdict.refusal) {
        return verdict;
    }
    try {
        std::rethrow_exception(error);
    } catch (const APIError &e) {
        verdict.counted = e.kind() != APIError::Kind::unauthorized;
    } catch (...) {
    }
    return verdict;
}

} // namespace

bool OpQueue::recordFailure(const Op &sent, const std::exception_ptr &error, const QString &eventName)
{
    auto it = std::find_if(m_ops.begin(), m_ops.end(), [&sent](const Op &op) { return Op::sameOp(op, sent); });
    if (it == m_ops.end()) {
        return false;
    }
    const FailureVerdict verdict = judgeFailure(error);
    std::optional<QString> code;
    if (verdict.refusal) {
        if (verdict.refusal->kind() == SyncRefusal::Kind::inTrash) {
            const auto target = it->targetItemId();
            it->blocked = QLatin1String(kItemInTrash);
            Q_EMIT opsChanged();
            save();
            if (target && trashHooks().markTrashedParked) {
                trashHooks().markTrashedParked(*target);
            }
            return false;
        }
        code = mapSyncRefusal(*verdict.refusal);
    } else if (verdict.counted) {
        it->failures = it->failures.value_or(0) + 1;
        if (*it->failures < kMaxFailures) {
            Q_EMIT opsChanged();
            save();
            return true;
        }
        code = QLatin1String(kStalled);
    } else {
        save();
        return true;
    }
    if (!it->blocked) {
        captureDiagnostic(eventName, {}, error);
    }
    it->blocked = code;
    Q_EMIT opsChanged();
    save();
    return false;
}

bool OpQueue::requeueFailed(const Op &sent, const std::exception_ptr &error, const QString &eventName)
{
    settleTakenOut(sent);
    const FailureVerdict verdict = judgeFailure(error);
    Op copy = sent;
    bool retry = true;
    if (verdict.refusal || (verdict.counted && copy.failures.value_or(0) + 1 >= kMaxFailures)) {
        if (verdict.counted) {
            copy.failures = copy.failures.value_or(0) + 1;
        }
        const QString code = verdict.refusal ? mapSyncRefusal(*verdict.refusal) : QString::fromLatin1(kStalled);
        if (!copy.blocked && code != QLatin1String(kItemInTrash) && !eventName.isEmpty()) {
            captureDiagnostic(eventName, {}, error);
        }
        copy.blocked = code;
        retry = false;
        if (code == QLatin1String(kItemInTrash)) {
            if (auto target = copy.targetItemId(); target && trashHooks().markTrashedParked) {
                trashHooks().markTrashedParked(*target);
            }
        }
    } else if (verdict.counted) {
        copy.failures = copy.failures.value_or(0) + 1;
    }
    const qsizetype before = m_ops.size();
    putBack(copy, copy.blocked.has_value() && copy.blocked != sent.blocked);
    if (m_ops.size() != before) {
        save();
    }
    return retry;
}

void OpQueue::suspend()
{
    ++m_sessionEpoch;
    m_suspended = true;
    cancelRetry();
}

void OpQueue::reset()
{
    cancelRetry();
    m_retryStep = 0;
    // A replay still under way belongs to the previous account: it stops before its next send.
    ++m_sessionEpoch;
    m_inFlight.clear();
    QFile::remove(inFlightFilePath());
    m_discardedNotes.clear();
    setOps({});
    save();
    clearPendingUploads();
    RecoveryRequestIDs::shared().clear();
    if (trashHooks().reset) {
        trashHooks().reset();
    }
}

void OpQueue::unblockIfAllowed(const std::optional<TranscriptionMinutes> &minutes)
{
    bool minutesAllow = true;
    if (minutes && minutes->remaining <= 0) {
        minutesAllow = false;
        if (minutes->resetAt) {
            auto resetAt = Iso8601::parseWithFraction(*minutes->resetAt);
            if (!resetAt) {
                resetAt = Iso8601::parseWithoutFraction(*minutes->resetAt);
            }
            minutesAllow = resetAt && *resetAt <= Clock::shared().now();
        }
    }
    bool cleared = false;
    for (Op &op : m_ops) {
        const bool storage = op.blocked == QLatin1String(SyncRefusal::kStorageFull);
        const bool minutesBlock = op.blocked == QLatin1String(SyncRefusal::kTranscriptionMinutesExhausted);
        if (storage || (minutesBlock && minutesAllow)) {
            op.blocked.reset();
            op.failures.reset();
            cleared = true;
        }
    }
    if (cleared) {
        Q_EMIT opsChanged();
        save();
        scheduleRetry();
    }
}

QCoro::Task<void> OpQueue::replay(bool force)
{
    if (!m_hooks.replay) {
        return []() -> QCoro::Task<void> { co_return; }();
    }
    return m_hooks.replay(force);
}

// --- Replay support ------------------------------------------------------------------------

void OpQueue::markReplaying(bool on)
{
    if (m_replaying != on) {
        m_replaying = on;
        Q_EMIT replayingChanged(on);
    }
}

void OpQueue::writeInFlight()
{
    if (m_inFlight.isEmpty()) {
        QFile::remove(inFlightFilePath());
    } else {
        writeAtomically(inFlightFilePath(), encodeOps(m_inFlight));
    }
}

QList<OpQueue::Op> OpQueue::beginRun(bool force)
{
    QList<Op> ordered;
    for (const Op &op : std::as_const(m_ops)) {
        if (op.kind == Kind::createNote) {
            ordered.append(op);
        }
    }
    for (const Op &op : std::as_const(m_ops)) {
        if (op.kind != Kind::createNote) {
            ordered.append(op);
        }
    }
    QList<Op> batch;
    for (const Op &op : std::as_const(ordered)) {
        if (isSendable(op, force)) {
            batch.append(op);
        }
    }
    QList<Op> takenOut;
    QList<Op> kept;
    for (const Op &op : std::as_const(m_ops)) {
        const bool inBatch = op.isTakenOutForSending()
            && std::any_of(batch.cbegin(), batch.cend(), [&op](const Op &b) { return Op::sameOp(b, op); });
        (inBatch ? takenOut : kept).append(op);
    }
    m_inFlight.append(takenOut);
    // The side file goes first: a crash between the two writes leaves a copy in both, which
    // the next load merges as one.
    writeInFlight();
    if (kept.size() != m_ops.size()) {
        setOps(std::move(kept));
    }
    save();
    return batch;
}

void OpQueue::settleTakenOut(const Op &op)
{
    auto it = std::find_if(m_inFlight.begin(), m_inFlight.end(), [&op](const Op &q) { return Op::sameOp(q, op); });
    if (it != m_inFlight.end()) {
        m_inFlight.erase(it);
        writeInFlight();
    }
}

void OpQueue::endRun(bool stopped, bool retry)
{
    if (!m_inFlight.isEmpty()) {
        const QList<Op> unsent = std::exchange(m_inFlight, {});
        for (const Op &op : unsent) {
            putBack(op, false);
        }
        save();
    }
    QFile::remove(inFlightFilePath());
    if (!stopped) {
        if (retry) {
            scheduleRetry();
        } else {
            m_retryStep = 0;
        }
    }
    markReplaying(false);
}

void OpQueue::dropSent(const Op &sent)
{
    QList<Op> ops = m_ops;
    ops.erase(std::remove_if(ops.begin(), ops.end(), [&sent](const Op &op) { return Op::sameOp(op, sent); }), ops.end());
    if (ops.size() != m_ops.size()) {
        setOps(std::move(ops));
    }
    save();
}

void OpQueue::blockSent(const Op &sent, const QString &code)
{
    const bool wasTakenOut = std::any_of(m_inFlight.cbegin(), m_inFlight.cend(), [&sent](const Op &q) { return Op::sameOp(q, sent); });
    if (wasTakenOut) {
        settleTakenOut(sent);
        Op copy = sent;
        copy.blocked = code;
        putBack(copy, true);
        save();
        return;
    }
    for (Op &op : m_ops) {
        if (Op::sameOp(op, sent)) {
            op.blocked = code;
            Q_EMIT opsChanged();
            save();
            return;
        }
    }
}

// --- Pending uploads -----------------------------------------------------------------------

QString OpQueue::pendingUploadsFolder()
{
    return AppPaths::appSupportSubdir(QLatin1String(kPendingUploadsFolder));
}

std::optional<QString> OpQueue::stageUpload(const QByteArray &bytes, const QString &extension)
{
    const QString folder = pendingUploadsFolder();
    if (folder.isEmpty()) {
        return std::nullopt;
    }
    const QString name = newLowerUuid() + QLatin1Char('.') + extension;
    const QString path = AppPaths::childPath(folder, name);
    if (path.isEmpty() || !writeAtomically(path, bytes)) {
        return std::nullopt;
    }
    return name;
}

QString OpQueue::uploadExtension(const QString &fileName)
{
    const QString lastComponent = fileName.section(QLatin1Char('/'), -1);
    const qsizetype dot = lastComponent.lastIndexOf(QLatin1Char('.'));
    QString extension = dot >= 0 ? lastComponent.mid(dot + 1) : QString();
    if (extension.isEmpty() || !AppPaths::isSinglePathComponent(extension)) {
        extension = QStringLiteral("bin");
    }
    return extension;
}

std::optional<QString> OpQueue::stageUploadFile(const QString &sourcePath, const QString &extension)
{
    constexpr qint64 kCopyChunk = 1024 * 1024;
    const QString folder = pendingUploadsFolder();
    if (folder.isEmpty()) {
        return std::nullopt;
    }
    QFile source(sourcePath);
    if (!source.open(QIODevice::ReadOnly) || source.isSequential()) {
        return std::nullopt;
    }
    const QString name = newLowerUuid() + QLatin1Char('.') + extension;
    const QString path = AppPaths::childPath(folder, name);
    if (path.isEmpty()) {
        return std::nullopt;
    }
    QSaveFile target(path);
    if (!target.open(QIODevice::WriteOnly)) {
        return std::nullopt;
    }
    QByteArray chunk;
    qint64 copied = 0;
    while (!source.atEnd()) {
        chunk = source.read(kCopyChunk);
        if (chunk.isEmpty() || target.write(chunk) != chunk.size()) {
            target.cancelWriting();
            return std::nullopt;
        }
        copied += chunk.size();
    }
    // A short copy (the file shrank or a read failed) must not pass for the whole file.
    if (copied != source.size()) {
        target.cancelWriting();
        return std::nullopt;
    }
    if (!target.commit()) {
        return std::nullopt;
    }
    return name;
}

std::optional<LibraryItem> OpQueue::enqueueUpload(const QByteArray &bytes, const QString &fileName, const QString &mime, bool adapt)
{
    const auto staged = stageUpload(bytes, uploadExtension(fileName));
    if (!staged) {
        return std::nullopt;
    }
    return enqueueStagedUpload(*staged, fileName, mime, adapt);
}

std::optional<LibraryItem> OpQueue::enqueueUploadFile(const QString &sourcePath, const QString &fileName, const QString &mime, bool adapt)
{
    const auto staged = stageUploadFile(sourcePath, uploadExtension(fileName));
    if (!staged) {
        return std::nullopt;
    }
    return enqueueStagedUpload(*staged, fileName, mime, adapt);
}

std::optional<LibraryItem> OpQueue::enqueueStagedUpload(const QString &stagedName, const QString &fileName, const QString &mime, bool adapt)
{
    if (!AppPaths::isSinglePathComponent(stagedName)) {
        return std::nullopt;
    }
    std::optional<QString> mediaKind;
    if (mime.startsWith(QLatin1String("audio"))) {
        mediaKind = QStringLiteral("audio");
    } else if (mime.startsWith(QLatin1String("video"))) {
        mediaKind = QStringLiteral("video");
    }
    const QString localId = newLowerUuid();
    Payload payload;
    payload.insert(QStringLiteral("filename"), fileName);
    payload.insert(QStringLiteral("mime"), mime);
    payload.insert(QStringLiteral("parked"), stagedName);
    payload.insert(QStringLiteral("adapt"), adapt ? QStringLiteral("1") : QStringLiteral("0"));
    payload.insert(QStringLiteral("localId"), localId);
    enqueue(Kind::uploadFile, uploadKey(stagedName), payload);

    LibraryItem item;
    item.userItemId = localId;
    item.contentId = localId;
    item.createdAt = Iso8601::format(Clock::shared().now().toUTC());
    item.title = fileName;
    item.url = QStringLiteral("urn:local:pending:") + stagedName;
    item.platform = QStringLiteral("manual");
    item.transcriptionStatus = QStringLiteral("pending");
    item.autoTransform = false;
    item.ingestSource = QStringLiteral("file_upload");
    item.mediaKind = mediaKind;
    return item;
}

std::optional<QString> OpQueue::stagedUploadPath(const QString &stagedName)
{
    const QString path = AppPaths::childPath(pendingUploadsFolder(), stagedName);
    if (path.isEmpty() || !QFileInfo(path).isFile()) {
        return std::nullopt;
    }
    return path;
}

std::optional<QByteArray> OpQueue::readStagedUpload(const QString &stagedName)
{
    const QString path = AppPaths::childPath(pendingUploadsFolder(), stagedName);
    if (path.isEmpty()) {
        return std::nullopt;
    }
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        return std::nullopt;
    }
    return file.readAll();
}

void OpQueue::removeStagedUpload(const QString &stagedName)
{
    const QString path = AppPaths::childPath(pendingUploadsFolder(), stagedName);
    if (!path.isEmpty()) {
        QFile::remove(path);
    }
}

void OpQueue::clearPendingUploads()
{
    const QString folder = AppPaths::appSupportDir() + QLatin1Char('/') + QLatin1String(kPendingUploadsFolder);
    QDir(folder).removeRecursively();
    QDir().mkpath(folder);
}

} // namespace quillary

#include "store/OpQueueFile.h"

#include "store/OpQueueList.h"

#include "platform/Diagnostics.h"
#include "platform/PrivateFile.h"

#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>

#include <cmath>

#include <unistd.h>

namespace quillary {

namespace {

// Seconds between 1970-01-01 and 2001-01-01, the reference of createdAt in the file.
constexpr qint64 kReferenceOffsetSeconds = 978307200;

// One element of the file's array, exactly as it appears in the compact array.
QByteArray encodeElement(const QueuedOp &op)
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

QString sideFilePath(const QString &filePath, const QString &suffix)
{
    QString path = filePath;
    if (path.endsWith(QLatin1String(".json"))) {
        path.chop(5);
    }
    return path + suffix + QLatin1String(".json");
}

// The payload key of the stable id an operation of this kind must carry, if any is missing.
std::optional<QString> missingStableIdKey(const QueuedOp &op)
{
    if (op.kind == QueuedOp::Kind::createItemNote && !op.payload.contains(QStringLiteral("clientId"))) {
        return QStringLiteral("clientId");
    }
    if (op.kind == QueuedOp::Kind::deleteItem && !op.payload.contains(QStringLiteral("operationId"))) {
        return QStringLiteral("operationId");
    }
    return std::nullopt;
}

} // namespace

bool lacksStableId(const QueuedOp &op)
{
    return missingStableIdKey(op).has_value();
}

void addMissingStableId(QueuedOp &op)
{
    if (const auto key = missingStableIdKey(op)) {
        op.payload.insert(*key, QueuedOp::newStableId());
        op.failures.reset();
        op.blocked.reset();
    }
}

QJsonObject encodeOp(const QueuedOp &op)
{
    QJsonObject object;
    object.insert(QStringLiteral("kind"), QueuedOp::kindName(op.kind));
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

std::optional<QueuedOp> decodeOp(const QJsonValue &value)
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
    QueuedOp op;
    const auto parsedKind = QueuedOp::kindFromName(kind.toString());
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

QString OpQueueFile::inFlightPath() const
{
    return sideFilePath(m_path, QStringLiteral("-inflight"));
}

QString OpQueueFile::undecodablePath() const
{
    return sideFilePath(m_path, QStringLiteral("-undecodable"));
}

QList<QueuedOp> OpQueueFile::load()
{
    QList<QueuedOp> loaded;
    QJsonArray undecodable;
    // Until the file is read as one whole array of complete operations.
    m_loadedAsWritten = false;
    bool idsAdded = false;
    QFile file(m_path);
    if (file.open(QIODevice::ReadOnly)) {
        const QByteArray bytes = file.readAll();
        file.close();
        QJsonParseError error{};
        const QJsonDocument doc = QJsonDocument::fromJson(bytes, &error);
        std::optional<QJsonArray> elements;
        const bool whole = error.error == QJsonParseError::NoError && doc.isArray();
        if (whole) {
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
                    idsAdded = idsAdded || lacksStableId(*op);
                    addMissingStableId(*op);
                    loaded.append(*op);
                } else {
                    undecodable.append(value);
                }
            }
        }
        m_loadedAsWritten = whole && undecodable.isEmpty() && !idsAdded;
    } else {
        // No file: an empty queue, which is what the file would say.
        m_loadedAsWritten = true;
    }
    if (!undecodable.isEmpty()) {
        setAside(undecodable);
    }
    // The file the next save finds is not known to be one it wrote: that save rewrites it whole.
    m_savedFileSize = -1;
    return loaded;
}

void OpQueueFile::setAside(const QJsonArray &undecodable) const
{
    QJsonArray kept;
    QFile side(undecodablePath());
    if (side.open(QIODevice::ReadOnly)) {
        const QByteArray bytes = side.readAll();
        side.close();
        QJsonParseError error{};
        const QJsonDocument doc = QJsonDocument::fromJson(bytes, &error);
        if (error.error == QJsonParseError::NoError && doc.isArray()) {
            kept = doc.array();
        } else if (!bytes.trimmed().isEmpty()) {
            // Not an array: kept as text, as an unreadable queue file is, rather than replaced.
            kept.append(QString::fromUtf8(bytes));
        }
    }
    for (const QJsonValue &value : undecodable) {
        kept.append(value);
    }
    PrivateFile::writeAtomically(undecodablePath(), QJsonDocument(kept).toJson(QJsonDocument::Compact));
    captureDiagnostic(QLatin1String(kUndecodableEvent), {{QStringLiteral("count"), static_cast<int>(undecodable.size())}});
}

void OpQueueFile::save(OpQueueList &ops)
{
    QList<QByteArray> &elements = ops.elements();
    const qsizetype saved = ops.savedCount();
    bool written = false;
    if (m_savedFileSize >= 0 && ops.unchangedPrefix() == saved && ops.size() > saved) {
        QByteArray tail;
        for (qsizetype i = saved; i < ops.size(); ++i) {
            if (elements[i].isEmpty()) {
                elements[i] = encodeElement(ops.at(i));
            }
            if (i > 0) {
                tail += ',';
            }
            tail += elements[i];
        }
        tail += ']';
        written = appendInPlace(tail);
    }
    if (!written) {
        qsizetype size = 2;
        for (qsizetype i = 0; i < ops.size(); ++i) {
            if (elements[i].isEmpty()) {
                elements[i] = encodeElement(ops.at(i));
            }
            size += elements[i].size() + 1;
        }
        QByteArray whole;
        whole.reserve(size);
        whole += '[';
        for (qsizetype i = 0; i < elements.size(); ++i) {
            if (i > 0) {
                whole += ',';
            }
            whole += elements[i];
        }
        whole += ']';
        m_savedFileSize = PrivateFile::writeAtomically(m_path, whole) ? whole.size() : -1;
    }
    ops.markSaved();
}

bool OpQueueFile::appendInPlace(const QByteArray &tail)
{
    QFile file(m_path);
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

QList<QueuedOp> OpQueueFile::readInFlight() const
{
    QList<QueuedOp> result;
    QFile file(inFlightPath());
    if (!file.open(QIODevice::ReadOnly)) {
        return result;
    }
    const QByteArray bytes = file.readAll();
    file.close();
    // The batch was taken out of the queue: what cannot be read is set aside as the queue's own
    // elements are, or the removal of the file after the merge would lose it.
    QJsonArray undecodable;
    QJsonParseError error{};
    const QJsonDocument doc = QJsonDocument::fromJson(bytes, &error);
    if (error.error != QJsonParseError::NoError || !doc.isArray()) {
        if (!bytes.trimmed().isEmpty()) {
            undecodable.append(QString::fromUtf8(bytes));
        }
    } else {
        for (const QJsonValue &value : doc.array()) {
            if (auto op = decodeOp(value)) {
                result.append(*op);
            } else {
                undecodable.append(value);
            }
        }
    }
    if (!undecodable.isEmpty()) {
        setAside(undecodable);
    }
    return result;
}

void OpQueueFile::writeInFlight(const QList<QueuedOp> &ops) const
{
    if (ops.isEmpty()) {
        removeInFlight();
        return;
    }
    QJsonArray array;
    for (const QueuedOp &op : ops) {
        array.append(encodeOp(op));
    }
    PrivateFile::writeAtomically(inFlightPath(), QJsonDocument(array).toJson(QJsonDocument::Compact));
}

void OpQueueFile::removeInFlight() const
{
    QFile::remove(inFlightPath());
}

} // namespace quillary

#pragma once

#include "store/QueuedOp.h"

#include <QJsonArray>
#include <QJsonObject>
#include <QJsonValue>
#include <QList>
#include <QString>

#include <optional>

namespace quillary {

class OpQueueList;

// The JSON of one operation and its reading; seconds since 2001-01-01 UTC for createdAt.
QJsonObject encodeOp(const QueuedOp &op);
// None when a required key is missing, a value has the wrong type or the kind is unknown.
std::optional<QueuedOp> decodeOp(const QJsonValue &value);
// A creation or delete without its stable id gets one now, before any send uses it; its
// failures and block are reset, as the id makes it a new request.
bool lacksStableId(const QueuedOp &op);
void addMissingStableId(QueuedOp &op);

// The queue's file, one compact JSON array of the operations in queue order, and its two side
// files: the batch a replay run took out, and the elements no version of the queue could read.
class OpQueueFile {
public:
    // Diagnostic event when undecodable elements were set aside at load.
    static constexpr auto kUndecodableEvent = "sync.queue_load.undecodable";

    explicit OpQueueFile(QString path) : m_path(std::move(path)) {}

    const QString &path() const { return m_path; }
    QString inFlightPath() const;
    QString undecodablePath() const;

    // The decodable operations in file order; a creation or delete without its stable id gets
    // one. What cannot be read (a torn last element, a kind of a newer version, a file that is
    // no array) is added to the undecodable side file, so the next save loses nothing.
    QList<QueuedOp> load();
    // Whether the last load read the file as it stands (or found none), with nothing set aside
    // and no stable id added: then a save would only write the same queue again.
    bool loadedAsWritten() const { return m_loadedAsWritten; }
    // Brings the file up to the list. Operations keep their encoded bytes until they change;
    // when operations were only added at the end, their elements are appended in place (the
    // file is the same array a whole rewrite gives), otherwise the whole file is replaced
    // atomically. Errors are ignored: the next save tries again.
    void save(OpQueueList &ops);

    // The decodable operations of the in-flight file; none when it is missing. What cannot be
    // read is added to the undecodable side file, as load() does.
    QList<QueuedOp> readInFlight() const;
    // Replaces the in-flight file, or removes it for an empty batch.
    void writeInFlight(const QList<QueuedOp> &ops) const;
    void removeInFlight() const;

private:
    // Writes tail over the closing bracket of the file last saved; false when the file is not
    // the one last saved or the write failed (the caller then rewrites it whole).
    bool appendInPlace(const QByteArray &tail);
    void setAside(const QJsonArray &undecodable) const;

    QString m_path;
    // The size of the file the last save left; -1 when unknown (the next save rewrites it whole).
    qint64 m_savedFileSize = -1;
    bool m_loadedAsWritten = false;
};

} // namespace quillary

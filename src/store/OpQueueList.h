#pragma once

#include "store/QueuedOp.h"

#include <QByteArray>
#include <QHash>
#include <QList>

#include <algorithm>
#include <utility>

namespace quillary {

// The queue's operations in order, changed in place so that queueing one more costs the same
// however long the queue is. Beside each operation it keeps its encoded file element (made once,
// until the operation changes) and counts by key and by item or note id, so a write that
// replaces nothing finds that out without a walk. Every change goes through it, so it also knows
// how many leading operations are still as the last save wrote them.
class OpQueueList {
public:
    const QList<QueuedOp> &ops() const { return m_ops; }
    qsizetype size() const { return m_ops.size(); }
    bool isEmpty() const { return m_ops.isEmpty(); }
    const QueuedOp &at(qsizetype i) const { return m_ops.at(i); }

    void append(QueuedOp op);
    void insert(qsizetype pos, QueuedOp op);
    void assign(QList<QueuedOp> ops);
    // Removes every operation that pred accepts, keeping the order of the rest; how many.
    template <typename Pred>
    qsizetype removeIf(Pred pred);
    // Changes the operation at i in place.
    template <typename Change>
    void update(qsizetype i, Change change);

    // Whether an operation with this key is queued.
    bool hasKey(const QString &key) const { return m_keyCounts.contains(key); }
    // Whether an operation whose payload "itemId" or "noteId" is id is queued.
    bool refersTo(const QString &id) const { return m_idCounts.contains(id); }
    // The latest createdAt of any operation this list has held.
    const QDateTime &latestCreatedAt() const { return m_latestCreatedAt; }

    // -- For the file --
    // The encoded element of each operation; empty where it was not encoded since it changed.
    QList<QByteArray> &elements() { return m_elements; }
    // How many operations the last save wrote, and how many leading ones are still as written.
    qsizetype savedCount() const { return m_savedCount; }
    qsizetype unchangedPrefix() const { return m_unchangedPrefix; }
    void markSaved() { m_savedCount = m_unchangedPrefix = m_ops.size(); }

private:
    void index(const QueuedOp &op, int delta);
    void changedFrom(qsizetype i) { m_unchangedPrefix = std::min(m_unchangedPrefix, i); }

    QList<QueuedOp> m_ops;
    QList<QByteArray> m_elements;
    QHash<QString, int> m_keyCounts;
    QHash<QString, int> m_idCounts;
    QDateTime m_latestCreatedAt;
    qsizetype m_savedCount = 0;
    qsizetype m_unchangedPrefix = 0;
};

template <typename Pred>
qsizetype OpQueueList::removeIf(Pred pred)
{
    const qsizetype count = m_ops.size();
    qsizetype kept = 0;
    for (qsizetype i = 0; i < count; ++i) {
        if (pred(std::as_const(m_ops)[i])) {
            index(std::as_const(m_ops)[i], -1);
            changedFrom(kept);
            continue;
        }
        if (kept != i) {
            m_ops[kept] = std::move(m_ops[i]);
            m_elements[kept] = std::move(m_elements[i]);
        }
        ++kept;
    }
    const qsizetype removed = count - kept;
    if (removed > 0) {
        m_ops.remove(kept, removed);
        m_elements.remove(kept, removed);
    }
    return removed;
}

template <typename Change>
void OpQueueList::update(qsizetype i, Change change)
{
    index(std::as_const(m_ops)[i], -1);
    change(m_ops[i]);
    index(std::as_const(m_ops)[i], 1);
    m_elements[i].clear();
    changedFrom(i);
}

} // namespace quillary

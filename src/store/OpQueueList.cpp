/*
 * Keeps the counts by key and by item or note id in step as operations are appended, inserted or
 * replaced whole. Each new operation gets an empty encoded element at the same position, which the
 * next save fills. Appending leaves the unchanged prefix alone, so that save can write just the
 * tail.
 */
#include "store/OpQueueList.h"

namespace quillary {

namespace {

void count(QHash<QString, int> &counts, const QString &value, int delta)
{
    auto it = counts.find(value);
    if (it == counts.end()) {
        counts.insert(value, delta);
        return;
    }
    *it += delta;
    // Erased at zero because hasKey() and refersTo() test only for presence.
    if (*it <= 0) {
        counts.erase(it);
    }
}

} // namespace

void OpQueueList::index(const QueuedOp &op, int delta)
{
    if (op.key) {
        count(m_keyCounts, *op.key, delta);
    }
    for (const QLatin1String name : {QLatin1String("itemId"), QLatin1String("noteId")}) {
        const auto it = op.payload.constFind(name);
        if (it != op.payload.cend()) {
            count(m_idCounts, *it, delta);
        }
    }
    // Removals don't lower this.
    if (delta > 0 && (!m_latestCreatedAt.isValid() || op.createdAt > m_latestCreatedAt)) {
        m_latestCreatedAt = op.createdAt;
    }
}

void OpQueueList::append(QueuedOp op)
{
    index(op, 1);
    m_ops.append(std::move(op));
    m_elements.append(QByteArray());
}

void OpQueueList::insert(qsizetype pos, QueuedOp op)
{
    index(op, 1);
    m_ops.insert(pos, std::move(op));
    m_elements.insert(pos, QByteArray());
    changedFrom(pos);
}

void OpQueueList::assign(QList<QueuedOp> ops)
{
    m_keyCounts.clear();
    m_idCounts.clear();
    m_ops = std::move(ops);
    for (const QueuedOp &op : std::as_const(m_ops)) {
        index(op, 1);
    }
    m_elements = QList<QByteArray>(m_ops.size());
    changedFrom(0);
}

} // namespace quillary

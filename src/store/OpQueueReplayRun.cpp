// The bookkeeping of one replay run: the batch it takes out of the queue (on disk in the
// in-flight file while it is sent), the outcome of each taken-out write, and the end of the run
// that puts back whatever was not settled.
#include "store/OpQueue.h"

#include <algorithm>

namespace quillary {

void OpQueue::markReplaying(bool on)
{
    if (m_replaying != on) {
        m_replaying = on;
        Q_EMIT replayingChanged(on);
    }
}

QList<OpQueue::Op> OpQueue::beginRun(bool force)
{
    const QList<Op> &ops = m_ops.ops();
    QList<Op> batch;
    for (const bool creations : {true, false}) {
        for (const Op &op : ops) {
            if ((op.kind == Kind::createNote) == creations && isSendable(op, force)) {
                batch.append(op);
            }
        }
    }
    const auto inBatch = [&batch](const Op &op) {
        return op.isTakenOutForSending() && std::any_of(batch.cbegin(), batch.cend(), [&op](const Op &b) { return Op::sameOp(b, op); });
    };
    QList<Op> takenOut;
    std::copy_if(ops.cbegin(), ops.cend(), std::back_inserter(takenOut), inBatch);
    m_inFlight.append(takenOut);
    // The side file goes first: a crash between the two writes leaves a copy in both, which
    // the next load merges as one.
    m_file.writeInFlight(m_inFlight);
    if (!takenOut.isEmpty()) {
        m_ops.removeIf(inBatch);
        Q_EMIT opsChanged();
    }
    save();
    return batch;
}

void OpQueue::settleTakenOut(const Op &op)
{
    auto it = std::find_if(m_inFlight.begin(), m_inFlight.end(), [&op](const Op &q) { return Op::sameOp(q, op); });
    if (it != m_inFlight.end()) {
        m_inFlight.erase(it);
        m_file.writeInFlight(m_inFlight);
    }
}

void OpQueue::holdBack(const Op &op)
{
    putBack(op, false);
    save();
    // Only once the queue file holds it again may it leave the in-flight file.
    settleTakenOut(op);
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
    m_file.removeInFlight();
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
    if (m_ops.removeIf([&sent](const Op &op) { return Op::sameOp(op, sent); }) > 0) {
        Q_EMIT opsChanged();
    }
    save();
}

void OpQueue::blockSent(const Op &sent, const QString &code)
{
    const bool wasTakenOut = std::any_of(m_inFlight.cbegin(), m_inFlight.cend(), [&sent](const Op &q) { return Op::sameOp(q, sent); });
    if (wasTakenOut) {
        Op copy = sent;
        copy.blocked = code;
        putBack(copy, true);
        save();
        // After the queue file holds it again, as in classifyOpFailure.
        settleTakenOut(sent);
        return;
    }
    for (qsizetype i = 0; i < m_ops.size(); ++i) {
        if (Op::sameOp(m_ops.at(i), sent)) {
            m_ops.update(i, [&code](Op &op) { op.blocked = code; });
            Q_EMIT opsChanged();
            save();
            return;
        }
    }
}

} // namespace quillary

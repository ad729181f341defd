// What a failed or refused send does to a queued write: whether it may be sent, how a failure
// is judged, counted and recorded, how a taken-out write comes back, and when a quota block
// is lifted again.
#include "store/OpQueue.h"

#include "api/APIError.h"
#include "platform/Clock.h"
#include "platform/Diagnostics.h"
#include "platform/Iso8601.h"

#include <algorithm>

namespace quillary {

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
        // Not the service's answer (no connection, a cancellation): tried again, not counted.
    }
    return verdict;
}

// The quota code of a taken-out operation's failure; none for any other failure.
std::optional<QString> quotaCode(const std::exception_ptr &error)
{
    try {
        std::rethrow_exception(error);
    } catch (const APIError &e) {
        if (e.kind() == APIError::Kind::minutesExhausted) {
            return QLatin1String(SyncRefusal::kTranscriptionMinutesExhausted);
        }
        if (e.kind() == APIError::Kind::cap && e.capError() != nullptr && e.capError()->status == 402
            && e.capError()->error == QLatin1String(SyncRefusal::kStorageFull)) {
            return QLatin1String(SyncRefusal::kStorageFull);
        }
    } catch (...) {
        // Any other error is no quota refusal; the caller's other rules judge it.
    }
    return std::nullopt;
}

// Whether a reset moment the service wrote has passed; false when there is none or it does
// not read as a date.
bool hasPassed(const std::optional<QString> &resetAt, const QDateTime &now)
{
    if (!resetAt) {
        return false;
    }
    auto moment = Iso8601::parseWithFraction(*resetAt);
    if (!moment) {
        moment = Iso8601::parseWithoutFraction(*resetAt);
    }
    return moment && *moment <= now;
}

} // namespace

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
    const std::optional<QString> code = quotaCode(error);
    if (!code) {
        return false;
    }
    Op copy = op;
    copy.blocked = code;
    m_ops.append(std::move(copy));
    Q_EMIT opsChanged();
    save();
    // Only once the queue file holds it again may it leave the in-flight file: a kill between
    // the two writes must leave it in one of them (a copy in both is merged on load).
    settleTakenOut(op);
    return true;
}

bool OpQueue::recordFailure(const Op &sent, const std::exception_ptr &error, const QString &eventName)
{
    const QList<Op> &ops = m_ops.ops();
    const auto it = std::find_if(ops.cbegin(), ops.cend(), [&sent](const Op &op) { return Op::sameOp(op, sent); });
    if (it == ops.cend()) {
        return false;
    }
    const qsizetype at = it - ops.cbegin();
    const FailureVerdict verdict = judgeFailure(error);
    std::optional<QString> code;
    if (verdict.refusal) {
        if (verdict.refusal->kind() == SyncRefusal::Kind::inTrash) {
            const auto target = m_ops.at(at).targetItemId();
            m_ops.update(at, [](Op &op) { op.blocked = QLatin1String(kItemInTrash); });
            Q_EMIT opsChanged();
            save();
            markParkedInTrash(target);
            return false;
        }
        code = mapSyncRefusal(*verdict.refusal);
    } else if (verdict.counted) {
        m_ops.update(at, [](Op &op) { op.failures = op.failures.value_or(0) + 1; });
        if (*m_ops.at(at).failures < kMaxFailures) {
            Q_EMIT opsChanged();
            save();
            return true;
        }
        code = QLatin1String(kStalled);
    } else {
        save();
        return true;
    }
    if (!m_ops.at(at).blocked) {
        captureDiagnostic(eventName, {}, error);
    }
    m_ops.update(at, [&code](Op &op) { op.blocked = code; });
    Q_EMIT opsChanged();
    save();
    return false;
}

bool OpQueue::requeueFailed(const Op &sent, const std::exception_ptr &error, const QString &eventName)
{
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
            markParkedInTrash(copy.targetItemId());
        }
    } else if (verdict.counted) {
        copy.failures = copy.failures.value_or(0) + 1;
    }
    const qsizetype before = m_ops.size();
    putBack(copy, copy.blocked.has_value() && copy.blocked != sent.blocked);
    if (m_ops.size() != before) {
        save();
    }
    // After the queue file holds it again, as in classifyOpFailure.
    settleTakenOut(sent);
    return retry;
}

bool OpQueue::aiUsageAllows(const MeUsage &usage, const QDateTime &now)
{
    const QList<MeUsage::Meter> meters = usage.usage.aiMeters();
    return std::none_of(meters.cbegin(), meters.cend(), [&now](const MeUsage::Meter &meter) {
        const bool usedUp = meter.cap > 0 && meter.used >= meter.cap && !hasPassed(meter.resetAt, now);
        return meter.locked || usedUp;
    });
}

void OpQueue::unblockIfAllowed(const MeUsage &usage)
{
    unblockIfAllowed(transcriptionMinutes(usage), aiUsageAllows(usage, Clock::shared().now()));
}

void OpQueue::unblockIfAllowed(const std::optional<TranscriptionMinutes> &minutes, bool aiUsageAllows)
{
    const bool minutesAllow = !minutes || minutes->remaining > 0 || hasPassed(minutes->resetAt, Clock::shared().now());
    const QString usageLimited = mapSyncRefusal(SyncRefusal::usageLimited());
    bool cleared = false;
    for (qsizetype i = 0; i < m_ops.size(); ++i) {
        const std::optional<QString> &blocked = m_ops.at(i).blocked;
        const bool lifted = blocked == QLatin1String(SyncRefusal::kStorageFull)
            || (minutesAllow && blocked == QLatin1String(SyncRefusal::kTranscriptionMinutesExhausted))
            || (aiUsageAllows && blocked == usageLimited);
        if (lifted) {
            m_ops.update(i, [](Op &op) {
                op.blocked.reset();
                op.failures.reset();
            });
            cleared = true;
        }
    }
    if (cleared) {
        Q_EMIT opsChanged();
        save();
        scheduleRetry();
    }
}

} // namespace quillary

#pragma once

#include <QString>

#include <exception>
#include <optional>

namespace quillary {

// Why a queued write did not reach the service. Its code (mapSyncRefusal) is what an operation
// of the queue keeps in its "blocked" field.
class SyncRefusal {
public:
    enum class Kind {
        planLimit,
        rejected,
        verificationRequired,
        noteLimit,
        tooLarge,
        inTrash,
        stalled,
        changedElsewhere,
        combined,
        // The shared AI allowance is used up; the queue lifts it once the account's usage allows again.
        usageLimited,
    };

    static constexpr auto kStorageFull = "storage_full";
    static constexpr auto kTranscriptionMinutesExhausted = "transcription_minutes_exhausted";

    // A used-up quota: code is "storage_full" or "transcription_minutes_exhausted".
    static SyncRefusal planLimit(QString code);
    // Refused for another reason; status is the HTTP status, 0 when none applies.
    static SyncRefusal rejected(int status);
    static SyncRefusal verificationRequired();
    static SyncRefusal noteLimit();
    static SyncRefusal tooLarge();
    static SyncRefusal inTrash();
    static SyncRefusal stalled();
    static SyncRefusal changedElsewhere();
    static SyncRefusal combined();
    static SyncRefusal usageLimited();

    Kind kind() const { return m_kind; }
    // The quota code of planLimit; empty otherwise.
    const QString &planCode() const { return m_planCode; }
    // The status of rejected; 0 otherwise.
    int status() const { return m_status; }

    bool operator==(const SyncRefusal &) const = default;

private:
    explicit SyncRefusal(Kind kind) : m_kind(kind) {}

    Kind m_kind;
    QString m_planCode;
    int m_status = 0;
};

// The code stored for a refusal: the quota code, "rejected_<status>", "verification_required",
// "note_limit", "too_large", "item_in_trash", "stalled", "changed_elsewhere", "combined",
// "usage_limited".
QString mapSyncRefusal(const SyncRefusal &refusal);

// The refusal an error of a write stands for, or none when the write should simply be tried
// again later (no answer from the service, a cancellation, a busy or failing service).
// Rules that look for a refusal code read the service's machine code, never its message.
std::optional<SyncRefusal> mapAPIRefusalCode(const std::exception &error);
std::optional<SyncRefusal> mapAPIRefusalCode(const std::exception_ptr &error);

} // namespace quillary

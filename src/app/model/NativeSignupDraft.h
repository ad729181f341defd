#pragma once

#include "api/OnboardingProgress.h"
#include "platform/QuillaryError.h"

#include <QByteArray>
#include <QDateTime>
#include <QString>
#include <QUuid>

#include <optional>

namespace quillary {

// A sign-up that stopped and must resume where it stopped: the answers, the run's identity,
// the account it belongs to once there is one, and (first flow) the page to come back to.
struct NativeSignupDraft {
    enum class Stage { introduction, name, email, code, questionnaire };

    static constexpr qint64 kMaxAgeSeconds = 604800;
    static constexpr qsizetype kMaxEmailBytes = 1024;

    qint64 version = 1;
    QUuid flowID;
    QDateTime updatedAt;
    std::optional<QUuid> accountID;
    QString email;
    Stage stage = Stage::introduction;
    OnboardingProgress progress;

    // A new draft made now: version 1, a fresh run id, no account, at the introduction.
    static NativeSignupDraft fresh(const QDateTime &now);

    // Version, age (from 0 up to but not including seven days), the expected account (both
    // absent counts as the same), the e-mail's size, the name's length, the revision's range
    // and no answer chosen twice.
    bool isValid(const QDateTime &now, const std::optional<QUuid> &expectedAccount) const;

    // The file's form: compact JSON, keys in record order, "accountID" left out when absent.
    QByteArray encode() const;
    // Throws DecodeError for anything that is not a whole draft.
    static NativeSignupDraft decode(const QByteArray &data);

    bool operator==(const NativeSignupDraft &) const = default;
};

// The same for the deferred flow, whose account is made near its end.
struct NativeSignupDraftV2 {
    static constexpr qint64 kMaxAgeSeconds = NativeSignupDraft::kMaxAgeSeconds;

    qint64 version = 2;
    QUuid flowID;
    QDateTime updatedAt;
    std::optional<QUuid> accountID;
    OnboardingProgressV2 progress;
    // The service already held answers for the account when the draft was linked to it.
    bool introduced = false;
    // The Apple Notes offer comes next (true) or was left (false); absent before the account.
    std::optional<bool> importPending;

    static NativeSignupDraftV2 fresh(const QDateTime &now);

    bool isValid(const QDateTime &now) const;

    QByteArray encode() const;
    static NativeSignupDraftV2 decode(const QByteArray &data);

    bool operator==(const NativeSignupDraftV2 &) const = default;
};

// The limits a draft's answers must keep, shared by both drafts and by the checks of what the
// service hands back before it replaces a draft's answers.
namespace NativeSignupLimits {
inline constexpr qint64 kMaxRevision = 2147483646;
inline constexpr qsizetype kMaxNameCharacters = 80;
bool progressFits(const OnboardingProgress &progress);
bool progressFits(const OnboardingProgressV2 &progress);
} // namespace NativeSignupLimits

QString rawValue(NativeSignupDraft::Stage value);

} // namespace quillary

#pragma once

#include "app/model/NativeSignupDraft.h"
#include "platform/QuillaryError.h"

#include <QDateTime>
#include <QString>
#include <QUuid>

#include <optional>

namespace quillary {

// A draft that breaks the limits, or a draft file whose size cannot be learnt. Hosts show
// their own text for it.
class NativeSignupDraftError : public QuillaryError {
public:
    QString userText() const override;
    int diagnosticCode() const override { return 1702; }
};

// Where an unfinished sign-up keeps its draft: "Signup/draft.json" in the application's data
// folder, and "draft-v2.json" beside it for the newer flow. Every write is atomic, owner-only
// (0600 in a 0700 folder) and checked against the draft's limits first. File-system failures
// throw std::runtime_error. A draft file refused for what it holds (too large, undecodable,
// past its age, dated ahead, over a limit) is never parsed twice: it is deleted or set aside
// under "refused-<UUID>.json", so a new sign-up can start, while a failure of the disk itself
// is thrown and leaves the file for the next attempt.
struct NativeSignupDraftStore {
    static constexpr qint64 kMaxFileBytes = 16384;

    QString fileURL;

    // Creates the folder when missing; throws when it cannot be found or made.
    static QString defaultFileURL();
    static NativeSignupDraftStore standard() { return {defaultFileURL()}; }

    bool exists() const;
    // The draft of that account (none expected: a draft without one). A file that is too large,
    // undecodable or refused by the limits is deleted and nothing returned.
    std::optional<NativeSignupDraft> load(const std::optional<QUuid> &expectedAccount, const QDateTime &now) const;
    // The draft whatever account it names. Undecodable or refused: deleted, nothing; too large:
    // set aside, nothing.
    std::optional<NativeSignupDraft> loadForResume(const QDateTime &now) const;
    // Writes a copy stamped with `now`; the limits refuse it with NativeSignupDraftError before
    // anything is written. Archived drafts past the draft age go at the same time.
    void save(const NativeSignupDraft &draft, const QDateTime &now) const;
    // Deletes the file when it exists.
    void remove() const;
    // Moves the file to "signed-out-<UPPER-CASE UUID>.json" in the same folder; nothing when
    // absent. Archived drafts past the draft age go at the same time.
    void archiveSignedOut(const QDateTime &now = QDateTime::currentDateTimeUtc()) const;

    // Deletes the archived and set-aside drafts in `folder` last written seven days or more
    // before `now`. Failures are dropped: the next save tries again.
    static void pruneArchived(const QString &folder, const QDateTime &now);
    // Deletes the whole "Signup" folder (drafts, archives, staged notes); for the moment another
    // account takes over this device's data. Throws when it cannot be deleted.
    static void wipeFolder();
};

struct NativeSignupDraftStoreV2 {
    QString fileURL;

    // "draft-v2.json" in the folder of NativeSignupDraftStore::defaultFileURL().
    static NativeSignupDraftStoreV2 standard();

    bool exists() const;
    // The draft, or none. A file that is too large, undecodable or refused by the limits is
    // set aside and nothing returned; a size that cannot be learnt throws NativeSignupDraftError.
    std::optional<NativeSignupDraftV2> load(const QDateTime &now) const;
    void save(const NativeSignupDraftV2 &draft, const QDateTime &now) const;
    void remove() const;
    void archiveSignedOut(const QDateTime &now = QDateTime::currentDateTimeUtc()) const;
};

// Deletes the file at `path` when one exists; throws when it cannot.
void removeFileIfPresent(const QString &path);

} // namespace quillary

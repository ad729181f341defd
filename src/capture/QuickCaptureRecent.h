#pragma once

#include <QString>
#include <QUrl>
#include <QUuid>

#include <optional>

namespace quillary {

// One capture made from the quick-capture panel and how far it got locally.
struct QuickCaptureRecent {
    enum class Kind { link, note, file };
    enum class Phase { failed, saving, queued, sent, saved };

    QUuid id;
    Kind kind = Kind::link;
    QString label;
    std::optional<QString> itemId;
    Phase phase = Phase::saving;
    // The user text of a failed phase.
    QString failure;
    std::optional<QString> link;
    std::optional<QUrl> fileURL;
    // The key the upload waits under in the offline queue.
    std::optional<QString> parked;

    bool operator==(const QuickCaptureRecent &) const = default;
};

// What a recent shows: its own phase, or the service item's progress once it is saved.
struct QuickCaptureStatus {
    enum class Kind { failed, saving, waiting, sent, transcribing, writingSummary, saved, transcriptionFailed };
    Kind kind = Kind::saving;
    QString message;

    // "Saving…", "Waiting to send", "Sent", "Transcribing…", "Writing summary…", "Saved",
    // "Transcription failed", "Failed".
    QString text() const;
    // The row opens the item: the service has it.
    bool opensItem() const;
    bool operator==(const QuickCaptureStatus &) const = default;
};

} // namespace quillary

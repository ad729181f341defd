#pragma once

#include "api/ItemNote.h"
#include "api/LibraryItem.h"
#include "endpoints/SourceState.h"

#include <QList>
#include <QString>

#include <optional>

namespace quillary {

// The tab on show in the item page.
struct ItemTab {
    enum class Kind { summary, note, draftNote, createDoc, source };
    Kind kind = Kind::summary;
    QString noteId; // only for note

    static ItemTab summary() { return {Kind::summary, {}}; }
    static ItemTab note(QString id) { return {Kind::note, std::move(id)}; }
    static ItemTab draftNote() { return {Kind::draftNote, {}}; }
    static ItemTab createDoc() { return {Kind::createDoc, {}}; }
    static ItemTab source() { return {Kind::source, {}}; }

    bool operator==(const ItemTab &other) const
    {
        return kind == other.kind && (kind != Kind::note || noteId == other.noteId);
    }
};

enum class TranscriptDialog { adapt, create };
enum class TranscriptionAction { start, retry, none };

bool isNotesItem(const LibraryItem &item);
bool needsTranscript(const LibraryItem &item, const std::optional<SourceState> &source);
bool transcriptionAwaitsStart(const LibraryItem &item, const std::optional<SourceState> &source);
bool awaitsSummary(const LibraryItem &item);
bool summaryStreamExpected(const LibraryItem &item);
TranscriptionAction transcriptionAction(const LibraryItem &item, const std::optional<SourceState> &source);
QList<ItemNote> orderedDocuments(const QList<ItemNote> &childNotes, const std::optional<ItemNote> &summaryOutput);

// How one round of following the summary stream ended.
enum class SummaryStreamEnd { done, exists, notStarted, afterText, quiet, refused };

// The reconnect policy's counters of one follow run.
struct SummaryFollowCounters {
    int failures = 0;
    int settles = 0;
};

struct SummaryFollowStep {
    bool stop = false;
    double seconds = 0; // the wait, when not stopping
    bool refresh = false;
    bool operator==(const SummaryFollowStep &) const = default;
};

inline constexpr double kSummaryFollowLimitSeconds = 600;

// What to do after a round ended: wait and maybe refresh, or stop. Updates the counters.
SummaryFollowStep summaryStreamRetryDelay(SummaryStreamEnd end, double elapsedSeconds, SummaryFollowCounters &counters);

// The adaptive summary as one Markdown document: title, tl;dr, a rule, the body.
QString summaryDocumentMarkdown(const LibraryItem &item, const std::optional<ItemNote> &summaryOutput);

} // namespace quillary

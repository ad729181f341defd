/*
 * Decides, from an item and the source state fetched for it, what the item page offers: whether a
 * transcript is missing, which transcription action fits, how documents are ordered and when a
 * summary stream is worth following. The functions hold no state of their own.
 * summaryStreamRetryDelay changes the counters passed to it, so one follow run has to pass the
 * same object each time.
 */
#include "item/ItemPageRules.h"

#include "api/LibraryItemDisplay.h"

#include <algorithm>
#include <cmath>

namespace quillary {

namespace {

bool isBlank(const std::optional<QString> &text)
{
    return !text || text->isEmpty();
}

QString trimmedOfSpacesAndTabs(const QString &text)
{
    qsizetype begin = 0;
    qsizetype end = text.size();
    while (begin < end && (text[begin] == u' ' || text[begin] == u'\t'))
        ++begin;
    while (end > begin && (text[end - 1] == u' ' || text[end - 1] == u'\t'))
        --end;
    return text.mid(begin, end - begin);
}

std::optional<QString> pageTranscriptionStatus(const LibraryItem &item, const std::optional<SourceState> &source)
{
    // The choice is made field by field: a source with a status but no error still leaves the
    // error to the item.
    return source && source->transcriptionStatus ? source->transcriptionStatus : item.transcriptionStatus;
}

std::optional<QString> pageTranscriptionError(const LibraryItem &item, const std::optional<SourceState> &source)
{
    return source && source->transcriptionError ? source->transcriptionError : item.transcriptionError;
}

} // namespace

bool isNotesItem(const LibraryItem &item)
{
    return item.url.startsWith(QLatin1String("urn:manual:note")) || item.url.startsWith(QLatin1String("urn:manual:apple_notes"));
}

bool needsTranscript(const LibraryItem &item, const std::optional<SourceState> &source)
{
    const bool media = item.platform == QLatin1String("youtube") || item.platform == QLatin1String("podcast")
        || item.mediaKind == QStringLiteral("audio") || item.mediaKind == QStringLiteral("video");
    const bool noTranscript = !source || isBlank(source->transcript);
    const bool done = item.transcriptionStatus == QStringLiteral("done");
    // A done item counts as lacking a transcript only once its source is loaded and found blank;
    // before that the text may just not have been fetched.
    return media && noTranscript && (!done || source.has_value());
}

bool transcriptionAwaitsStart(const LibraryItem &item, const std::optional<SourceState> &source)
{
    return transcriptionState(pageTranscriptionStatus(item, source), pageTranscriptionError(item, source));
}

bool awaitsSummary(const LibraryItem &item)
{
    return item.autoTransform.value_or(false) && isBlank(item.defaultOutputMd) && !item.transformSkippedReason
        && !item.transformFailedAt;
}

bool summaryStreamExpected(const LibraryItem &item)
{
    return awaitsSummary(item) && item.transcriptionStatus != QStringLiteral("failed");
}

TranscriptionAction transcriptionAction(const LibraryItem &item, const std::optional<SourceState> &source)
{
    const auto status = pageTranscriptionStatus(item, source);
    const auto error = pageTranscriptionError(item, source);
    if (status != QStringLiteral("failed"))
        return TranscriptionAction::none;
    if (!isMedia(item.platform, item.mediaKind))
        return TranscriptionAction::none;
    if (error == QStringLiteral("deferred") || error == QStringLiteral("quota_exhausted"))
        return TranscriptionAction::start;
    if (!error || *error != QLatin1String("no_speech_detected"))
        return TranscriptionAction::retry;
    // When no speech was detected, only YouTube items are offered another try.
    return item.platform == QLatin1String("youtube") ? TranscriptionAction::retry : TranscriptionAction::none;
}

QList<ItemNote> orderedDocuments(const QList<ItemNote> &childNotes, const std::optional<ItemNote> &summaryOutput)
{
    QList<const ItemNote *> order;
    for (const ItemNote &note : childNotes)
        order.append(&note);
    // The summary is appended last, so the stable sort leaves it behind notes that newestFirst
    // ranks equal.
    if (summaryOutput)
        order.append(&*summaryOutput);
    // Sorting pointers keeps the records in place while they are compared.
    std::stable_sort(order.begin(), order.end(), [](const ItemNote *a, const ItemNote *b) { return newestFirst(*a, *b); });
    QList<ItemNote> documents;
    documents.reserve(order.size());
    for (const ItemNote *note : order)
        documents.append(*note);
    return documents;
}

SummaryFollowStep summaryStreamRetryDelay(SummaryStreamEnd end, double elapsedSeconds, SummaryFollowCounters &counters)
{
    const bool overLimit = elapsedSeconds > kSummaryFollowLimitSeconds;
    switch (end) {
    case SummaryStreamEnd::refused:
        return {true, 0, true};
    case SummaryStreamEnd::exists:
    case SummaryStreamEnd::done:
        counters.failures = 0;
        ++counters.settles;
        // Two settled rounds each get a 4-second wait and the third stops. Other endings do not
        // reset this count.
        if (counters.settles > 2 || overLimit)
            return {true, 0, true};
        return {false, 4, true};
    case SummaryStreamEnd::afterText:
        counters.failures = 0;
        if (overLimit)
            return {true, 0, true};
        return {false, 1, false};
    case SummaryStreamEnd::quiet:
    case SummaryStreamEnd::notStarted: {
        // The count is read before it grows, so n starts at 0: waits run 2, 3.2, 5.12, 8.192 and
        // 13.107 seconds, then stay at 15 from the sixth failure in a row.
        const int n = counters.failures++;
        if (overLimit)
            return {true, 0, true};
        const double d = std::round(2.0 * std::pow(1.6, n) * 1000.0) / 1000.0;
        return {false, std::min(d, 15.0), true};
    }
    }
    return {true, 0, false};
}

QString summaryDocumentMarkdown(const LibraryItem &item, const std::optional<ItemNote> &summaryOutput)
{
    QStringList parts;
    if (!isBlank(item.defaultOutputTitle))
        parts.append(QStringLiteral("# ") + *item.defaultOutputTitle);
    // Markdown emphasis does not open before a space or close after one, so the text is trimmed
    // before the asterisks go round it.
    if (!isBlank(item.defaultOutputTldr))
        parts.append(u'*' + trimmedOfSpacesAndTabs(*item.defaultOutputTldr) + u'*');
    // The rule only separates a heading part from the body, so a body alone gets none.
    if (!parts.isEmpty())
        parts.append(QStringLiteral("---"));
    if (!isBlank(item.defaultOutputMd))
        parts.append(*item.defaultOutputMd);
    else if (summaryOutput && !isBlank(summaryOutput->contentMd))
        parts.append(*summaryOutput->contentMd);
    return parts.join(QStringLiteral("\n\n"));
}

} // namespace quillary

/*
 * Turns a link or pasted text into an analyze request, a POST to one endpoint whose "kind" field
 * tells the two apart. A link goes through endpoints::sendOrQueue with a queued form of the same
 * save beside it, and the id of the created item is read from the answer if one comes back. Text
 * goes straight through sendRequest, with a title cut from its first line, and has no queued form.
 */
#include "api/APIClient.h"

#include "EndpointRequests.h"
#include "LocalFirst.h"
#include "platform/JsonReader.h"
#include "store/OpQueue.h"

namespace quillary {

namespace {

constexpr qsizetype kMinTextCharacters = 20;
constexpr qsizetype kMaxTitleCharacters = 120;

APIRequest analyzeRequest(QJsonObject body, const CancelToken &cancel)
{
    return endpoints::jsonRequest("POST", QStringLiteral("/api/analyze"), std::move(body), cancel);
}

bool isLineBreak(QChar c)
{
    switch (c.unicode()) {
    case 0x000A: case 0x000B: case 0x000C: case 0x000D: case 0x0085: case 0x2028: case 0x2029:
        return true;
    default:
        return false;
    }
}

// Blanks and tabs, not line breaks.
QString trimInline(const QString &line)
{
    qsizetype start = 0;
    qsizetype end = line.size();
    while (start < end && line.at(start).isSpace() && !isLineBreak(line.at(start))) {
        ++start;
    }
    while (end > start && line.at(end - 1).isSpace() && !isLineBreak(line.at(end - 1))) {
        --end;
    }
    return line.mid(start, end - start);
}

// The caller passes text already trimmed at both ends, so the first line is never blank unless the
// whole text is. For "Intro \nBody" the scan stops at 6, left(6) gives "Intro " and trimInline
// drops the blank left before the break.
QString titleOf(const QString &trimmed)
{
    qsizetype end = 0;
    while (end < trimmed.size() && !isLineBreak(trimmed.at(end))) {
        ++end;
    }
    return endpoints::graphemePrefix(trimInline(trimmed.left(end)), kMaxTitleCharacters);
}

std::optional<QString> createdItemId(const QByteArray &body)
{
    // A body that is no JSON object and an id that is no string both give none instead of an
    // error, since the save itself was answered.
    const std::optional<QJsonObject> object = jsonObjectIfAny(body);
    if (!object) {
        return std::nullopt;
    }
    const QJsonValue id = object->value(QLatin1String("user_item_id"));
    if (!id.isString()) {
        return std::nullopt;
    }
    return id.toString();
}

} // namespace

QCoro::Task<std::optional<QString>> APIClient::analyzeURL(QString url, bool autoTransform, bool fromQueue, CancelToken cancel)
{
    APIRequest request = analyzeRequest(QJsonObject{{QStringLiteral("kind"), QStringLiteral("url")},
                                                    {QStringLiteral("url"), url},
                                                    {QStringLiteral("auto_transform"), autoTransform}},
                                        cancel);
    // No key: two offline saves of one link are two saves.
    endpoints::QueuedWrite write{OpQueue::Kind::saveUrl, std::nullopt,
                                 {{QStringLiteral("url"), url}, {QStringLiteral("adapt"), autoTransform ? QStringLiteral("1") : QStringLiteral("0")}}};
    // The request and the queued write carry the same url and flag, the flag as a JSON boolean in
    // one and as "1" or "0" in the other. None from here means no answer body; the caller sees the
    // same none when an answer lacks an id.
    QCoro::Task<std::optional<QByteArray>> sending = endpoints::sendOrQueue(*this, std::move(request), std::move(write), fromQueue);
    const std::optional<QByteArray> body = co_await std::move(sending);
    if (!body) {
        co_return std::nullopt;
    }
    co_return createdItemId(*body);
}

QCoro::Task<void> APIClient::analyzeText(QString text, bool autoTransform, CancelToken cancel)
{
    const QString trimmed = text.trimmed();
    // The size in UTF-16 units is the cheap test and goes first, as a text never has more
    // graphemes than units. Twelve emoji of two units each pass it with 24 and fail the grapheme
    // count with 12. Text that is too short ends the call silently, with no request and no error.
    if (trimmed.size() < kMinTextCharacters || endpoints::graphemeCount(trimmed) < kMinTextCharacters) {
        co_return;
    }
    APIRequest request = analyzeRequest(QJsonObject{{QStringLiteral("kind"), QStringLiteral("transcript")},
                                                    {QStringLiteral("title"), titleOf(trimmed)},
                                                    {QStringLiteral("transcript"), trimmed},
                                                    {QStringLiteral("auto_transform"), autoTransform}},
                                        cancel);
    co_await sendRequest(std::move(request));
}

} // namespace quillary

/*
 * Trims a conversation to what a chat request may carry, by message count and by length, and
 * builds the JSON array for it, oldest message first.
 */
#include "ChatHistory.h"

#include "platform/Graphemes.h"

#include <QJsonObject>

namespace quillary {

namespace {
constexpr qsizetype kHistoryMessages = 30;
constexpr qsizetype kHistoryCharacters = 20'000;
} // namespace

QString leadingGraphemes(const QString &text, qsizetype count)
{
    return Graphemes::left(text, count);
}

QJsonArray clampChatHistory(const QList<ChatMessage> &messages)
{
    // With 31 messages first is 1 and the oldest drops out; with 12 the difference is -18, so max
    // keeps the start at 0.
    const qsizetype first = std::max<qsizetype>(0, messages.size() - kHistoryMessages);
    QJsonArray history;
    for (qsizetype i = first; i < messages.size(); ++i) {
        const bool newest = i == messages.size() - 1;
        const QString &content = messages[i].content;
        history.append(QJsonObject{{QStringLiteral("role"), messages[i].role},
                                   {QStringLiteral("content"), newest ? content : leadingGraphemes(content, kHistoryCharacters)}});
    }
    return history;
}

} // namespace quillary

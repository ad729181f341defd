#pragma once

#include "ChatHistory.h"

#include "api/QuotaRefusals.h"

#include <QJsonArray>
#include <QList>
#include <QString>

#include <exception>
#include <optional>

namespace quillary {

// The turn rules that the library chat and the item chat share: the question and its empty
// answer that a send adds, the history a question carries, and what a failed answer stream does
// to the thread. Turn is either model's turn record (role, content, streaming, limit).

// What a failure other than a refusal reads to the user.
constexpr auto kChatUnreachableText = "Couldn't reach chat. Try again.";

// What a failed answer stream means to the thread it answered in.
struct ChatStreamFailure {
    enum class Kind {
        cancelled,    // the owner stopped it: nothing to show
        usageRefusal, // the shared allowance is used up: the refusal takes the answer's place
        error,        // text to show; a question that got no answer text leaves the thread
    };
    Kind kind = Kind::error;
    std::optional<UsageRefusal> usage;
    QString text;

    // The failure of error; a refusal with status specialStatus reads specialText instead.
    static ChatStreamFailure of(std::exception_ptr error, int specialStatus = 0, const QString &specialText = {});
};

// The last assistant turn, or null.
template <typename Turn>
Turn *lastAnswerTurn(QList<Turn> &turns)
{
    for (auto it = turns.rbegin(); it != turns.rend(); ++it) {
        if (it->role == QLatin1String("assistant")) {
            return &*it;
        }
    }
    return nullptr;
}

// Appends the question and its empty, streaming answer.
template <typename Turn>
void appendQuestion(QList<Turn> &turns, Turn question, const QString &text)
{
    question.role = QStringLiteral("user");
    question.content = text;
    question.streaming = false;
    turns.append(std::move(question));
    Turn answer;
    answer.role = QStringLiteral("assistant");
    answer.streaming = true;
    turns.append(std::move(answer));
}

// The history a new question carries: every turn but an answer still streaming (and, when
// asked, turns that show a refusal), clamped.
template <typename Turn>
QJsonArray questionHistory(const QList<Turn> &turns, bool withoutRefusals)
{
    QList<ChatMessage> messages;
    for (const Turn &turn : turns) {
        if ((turn.role == QLatin1String("assistant") && turn.streaming) || (withoutRefusals && turn.limit)) {
            continue;
        }
        messages.append({turn.role, turn.content});
    }
    return clampChatHistory(messages);
}

// Applies a failure to the thread and returns the error text to show, if any. A usage refusal
// becomes the answer's text and limit; an error removes a trailing empty answer and the
// question before it, while an answer that had shown text stays with its question.
template <typename Turn>
std::optional<QString> settleFailedStream(QList<Turn> &turns, const ChatStreamFailure &failure)
{
    switch (failure.kind) {
    case ChatStreamFailure::Kind::cancelled:
        return std::nullopt;
    case ChatStreamFailure::Kind::usageRefusal:
        if (Turn *answer = lastAnswerTurn(turns)) {
            answer->content = failure.usage->message;
            answer->limit = failure.usage;
        }
        return std::nullopt;
    case ChatStreamFailure::Kind::error:
        break;
    }
    if (!turns.isEmpty() && turns.last().role == QLatin1String("assistant") && turns.last().content.isEmpty()) {
        turns.removeLast();
        if (!turns.isEmpty() && turns.last().role == QLatin1String("user")) {
            turns.removeLast();
        }
    }
    return failure.text;
}

// The ending every stream shares: the answer stops streaming. True when that changed it.
template <typename Turn>
bool endAnswerStreaming(QList<Turn> &turns)
{
    Turn *answer = lastAnswerTurn(turns);
    if (!answer || !answer->streaming) {
        return false;
    }
    answer->streaming = false;
    return true;
}

} // namespace quillary

#pragma once

#include <QJsonArray>
#include <QString>

namespace quillary {

// One history message of a chat request: {"role", "content"}.
struct ChatMessage {
    QString role;
    QString content;
};

// The history a chat request carries: the last 30 messages, every one but the newest cut to
// its first 20,000 user-perceived characters.
QJsonArray clampChatHistory(const QList<ChatMessage> &messages);

// The first count grapheme clusters of text (all of it when it is shorter).
QString leadingGraphemes(const QString &text, qsizetype count);

} // namespace quillary

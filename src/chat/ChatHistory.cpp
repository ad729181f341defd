#include "ChatHistory.h"

#include <QJsonObject>
#include <QTextBoundaryFinder>

namespace quillary {

namespace {
constexpr qsizetype kHistoryMessages = 30;
constexpr qsizetype kHistoryCharacters = 20'000;
} // namespace

QString leadingGraphemes(const QString &text, qsizetype count)
{
    // Fewer UTF-16 units than the limit can never hold more clusters than it.
    if (text.size() <= count) {
        return text;
    }
    QTextBoundaryFinder finder(QTextBoundaryFinder::Grapheme, text);
    qsizetype clusters = 0;
    while (finder.toNextBoundary() != -1) {
        if (++clusters == count) {
            return text.left(finder.position());
        }
    }
    return text;
}

QJsonArray clampChatHistory(const QList<ChatMessage> &messages)
{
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

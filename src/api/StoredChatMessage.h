#pragma once

#include "api/ChatSource.h"
#include "api/ChatWebSource.h"

#include <QByteArray>
#include <QByteArrayView>
#include <QJsonArray>
#include <QJsonObject>
#include <QList>
#include <QSet>
#include <QString>

#include <optional>

namespace quillary {

// One message of a stored conversation. Only id, role and content can make it fail to
// decode; a malformed sources, citations or attachment_ids degrades to empty, so one bad
// message part never hides the rest of a conversation.
struct StoredChatMessage {
    QString id;
    // "user" or "assistant".
    QString role;
    // The message text (Markdown for answers).
    QString content;
    QList<ChatSource> kbSources;
    QList<ChatWebSource> webSources;
    // The service's word for how the answer was grounded.
    std::optional<QString> register_;
    // The index values of the kbSources the answer cites.
    QSet<qint64> citedIndices;
    QList<QString> attachmentIds;
    // The ResearchRun that produced the message.
    std::optional<QString> researchId;
    // The numbers of the web sources the answer cites.
    QSet<qint64> webCited;

    // "sources" is either a list of ChatSource or an object {kb, web, register, research_id,
    // web_cited}; a list with one bad element drops all of the message's sources.
    static StoredChatMessage fromJson(const QJsonObject &object);
    static QList<StoredChatMessage> listFromJson(const QJsonArray &array,
                                                 const QString &field = QStringLiteral("messages"));

    // The "messages" list of a conversation's body. Read straight from the bytes when they are
    // plainly a well-formed body, without building a document; anything else is decoded from
    // the parsed object as before, which gives the same records or the same DecodeError.
    static QList<StoredChatMessage> listFromBody(const QByteArray &body);
    // The straight read alone: none wherever the parsed decode must judge the text.
    static std::optional<QList<StoredChatMessage>> listFromBodyBytes(QByteArrayView body);

    bool operator==(const StoredChatMessage &) const = default;
};

} // namespace quillary

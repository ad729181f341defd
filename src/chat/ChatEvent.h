#pragma once

#include "api/ChatSource.h"
#include "api/ChatWebSource.h"

#include <QByteArrayView>
#include <QList>
#include <QString>

#include <optional>

namespace quillary {

// One event of a streamed chat answer. Only the fields of the event's kind are filled.
struct ChatEvent {
    enum class Kind { conversation, sources, delta, errorMessage, register_, web, webSources, citation, webCitation, done, webSearchStart };

    Kind kind = Kind::done;
    // conversation: the id; delta: the text; errorMessage: the message; register_: the word.
    QString text;
    // conversation: its title when given.
    std::optional<QString> title;
    QList<ChatSource> sources;
    QList<ChatWebSource> webSources;
    // web: the state word and the two flags.
    QString state;
    bool available = false;
    bool enabled = false;
    // citation and webCitation.
    qint64 index = 0;

    static ChatEvent conversation(QString id, std::optional<QString> title = std::nullopt);
    static ChatEvent withSources(QList<ChatSource> sources);
    static ChatEvent delta(QString text);
    static ChatEvent errorMessage(QString message);
    static ChatEvent registerWord(QString word);
    static ChatEvent web(QString state, bool available, bool enabled);
    static ChatEvent withWebSources(QList<ChatWebSource> sources);
    static ChatEvent citation(qint64 index);
    static ChatEvent webCitation(qint64 index);
    static ChatEvent done();
    static ChatEvent webSearchStart();

    // The event of one line's JSON (the text after "data: "); none for anything that cannot
    // be read, a kind that is not known, or a payload that does not fit (except "error").
    static std::optional<ChatEvent> decodeLine(QByteArrayView json);

    bool operator==(const ChatEvent &) const = default;
};

} // namespace quillary

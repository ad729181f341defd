#pragma once

#include <QList>
#include <QObject>
#include <QString>
#include <QVariant>

#include <optional>

namespace quillary {

// One conversation with the library agent. The agent's client and events come with the agent
// itself; this holds the published state the shell resets when the account changes.
class BotThreadModel : public QObject {
    Q_OBJECT
public:
    struct Scope {
        enum class Kind { library, item };
        Kind kind = Kind::library;
        QString itemId;
        static Scope library() { return {}; }
    };

    explicit BotThreadModel(Scope scope, QObject *parent = nullptr)
        : QObject(parent)
        , m_scope(std::move(scope))
    {
    }

    const Scope &scope() const { return m_scope; }
    const QList<QVariant> &turns() const { return m_turns; }
    const std::optional<QString> &conversationId() const { return m_conversationId; }
    bool loading() const { return m_loading; }
    // Raised to make the results of older tasks be dropped.
    quint64 epoch() const { return m_epoch; }

    void setTurns(QList<QVariant> turns) { m_turns = std::move(turns); }
    void setConversationId(std::optional<QString> id) { m_conversationId = std::move(id); }
    void setLoading(bool loading) { m_loading = loading; }
    void raiseEpoch() { ++m_epoch; }
    // No tasks run in this model yet; counted so the owner's reset can be seen.
    void cancelTasks() { ++m_cancelCount; }
    int cancelCount() const { return m_cancelCount; }

private:
    Scope m_scope;
    QList<QVariant> m_turns;
    std::optional<QString> m_conversationId;
    bool m_loading = false;
    quint64 m_epoch = 0;
    int m_cancelCount = 0;
};

} // namespace quillary

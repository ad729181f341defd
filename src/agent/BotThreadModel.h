#pragma once

#include "BotClient.h"
#include "BotThreadState.h"
#include "BotTurn.h"

#include "platform/CancelToken.h"

#include <QList>
#include <QObject>
#include <QPointer>
#include <QSet>
#include <QString>
#include <QVariantMap>

#include <QCoroTask>

#include <memory>
#include <optional>

namespace quillary {

class Clock;
class NotificationBus;
class BotTaskNotifier;

// What the thread model asks of the agent service: the agent client's calls and the main
// client's offline flag. Tests put a scripted service in its place.
class BotThreadClient {
public:
    virtual ~BotThreadClient() = default;

    // The client over BotClient::shared() and APIClient::shared().
    static BotThreadClient &shared();

    virtual bool isOffline() const = 0;
    virtual QCoro::Task<void> turn(QString message, BotClient::Scope scope, std::optional<QString> conversationId,
                                   BotClient::FrameHandler onFrame, CancelToken cancel) = 0;
    virtual QCoro::Task<void> respond(QString runId, QString interruptId, BotClient::Answer answer,
                                      BotClient::FrameHandler onFrame, CancelToken cancel) = 0;
    virtual QCoro::Task<void> stop(QString runId) = 0;
    virtual QCoro::Task<BotUndoOutcome> undoAction(QString actionId, CancelToken cancel) = 0;
    virtual QCoro::Task<BotUndoRunResult> undoRun(QString runId, CancelToken cancel) = 0;
    virtual QCoro::Task<QString> continueRun(QString runId, CancelToken cancel) = 0;
    virtual QCoro::Task<BotHistory> historyForConversation(QString conversationId, CancelToken cancel) = 0;
    virtual QCoro::Task<BotHistory> historyForItem(QString itemId, CancelToken cancel) = 0;
    virtual QCoro::Task<BotReplay> eventsAfter(QString runId, qint64 after, CancelToken cancel) = 0;
};

// The agent service through the real client.
class BotServiceClient : public BotThreadClient {
public:
    BotServiceClient(BotClient &client, APIClient &api);

    bool isOffline() const override;
    QCoro::Task<void> turn(QString message, BotClient::Scope scope, std::optional<QString> conversationId,
                           BotClient::FrameHandler onFrame, CancelToken cancel) override;
    QCoro::Task<void> respond(QString runId, QString interruptId, BotClient::Answer answer, BotClient::FrameHandler onFrame,
                              CancelToken cancel) override;
    QCoro::Task<void> stop(QString runId) override;
    QCoro::Task<BotUndoOutcome> undoAction(QString actionId, CancelToken cancel) override;
    QCoro::Task<BotUndoRunResult> undoRun(QString runId, CancelToken cancel) override;
    QCoro::Task<QString> continueRun(QString runId, CancelToken cancel) override;
    QCoro::Task<BotHistory> historyForConversation(QString conversationId, CancelToken cancel) override;
    QCoro::Task<BotHistory> historyForItem(QString itemId, CancelToken cancel) override;
    QCoro::Task<BotReplay> eventsAfter(QString runId, qint64 after, CancelToken cancel) override;

private:
    BotClient &m_client;
    APIClient &m_api;
};

// What a thread model works with; unset members are the process-wide ones.
struct BotThreadDependencies {
    BotThreadClient *client = nullptr;
    Clock *clock = nullptr;
    NotificationBus *bus = nullptr;
    BotTaskNotifier *notifier = nullptr;
};

// One conversation with the library agent as its views see it. Main thread only. Every piece
// of background work remembers the epoch it started under and drops its result once the
// conversation shown has changed or the model is gone.
class BotThreadModel : public QObject {
    Q_OBJECT
public:
    using Scope = BotClient::Scope;

    using Dependencies = BotThreadDependencies;

    // Unset dependencies are the process-wide ones.
    explicit BotThreadModel(Scope scope, Dependencies dependencies = {}, QObject *parent = nullptr);
    ~BotThreadModel() override;

    const Scope &scope() const { return m_scope; }
    const QList<BotTurn> &turns() const { return m_turns; }
    const std::optional<QString> &conversationId() const { return m_conversationId; }
    bool loading() const { return m_loading; }
    quint64 epoch() const { return m_epoch; }
    int trackedTaskCount() const { return static_cast<int>(m_tasks.size()); }

    // The last turn runs: the composer and the cards wait.
    bool isRunning() const;
    // The first open card of the last turn.
    std::optional<BotCard> pendingCard() const;

    // Replaces the turn list (a host restoring a conversation it already holds).
    void setTurns(QList<BotTurn> turns);

    void loadConversation(std::optional<QString> id);
    void resume();
    void cancelTasks();
    void noteLibraryChanged();

    void send(const QString &text);
    void applyFrame(const BotFrame &frame, const QString &key);
    static QString refusalText(const std::optional<QString> &code, const std::optional<QString> &message);

    void answer(const BotTurn &turn, const BotCard &card, const BotClient::Answer &answer, const QString &label);
    void stop();
    void continueInBackground(const BotTurn &turn);
    void undoAction(const BotTurn &turn, const BotRow &row);
    void undoRun(const BotTurn &turn);

    // Whether a "library changed" notice concerns the given item: it does when it names that
    // item, and when it names nothing (a library-wide run may have changed anything).
    static bool libraryChangeConcerns(const QVariantMap &userInfo, const std::optional<QString> &itemId);

Q_SIGNALS:
    // Coalesced: at most once per pass of the event loop, however many turns changed.
    void turnsChanged();
    void conversationIdChanged();
    void loadingChanged();

private:
    struct FollowState;

    std::optional<qsizetype> indexOf(const QString &key) const;
    const BotTurn *turnFor(const QString &key) const;
    void replaceTurn(const QString &key, BotTurn turn);
    void setConversationIdValue(std::optional<QString> id);
    void setLoadingValue(bool loading);
    void publishTurns();

    std::shared_ptr<CancelSource> track();
    BotClient::FrameHandler frameHandler(const QString &key, quint64 epoch, std::shared_ptr<CancelSource> source);
    void startReader(QCoro::Task<void> stream, const QString &key, std::shared_ptr<CancelSource> source);
    void startFollow(const QString &key);
    void fail(const QString &key, std::exception_ptr error);
    void endTurn(const QString &key, std::optional<QString> error);

    static QCoro::Task<void> consume(QPointer<BotThreadModel> model, QCoro::Task<void> stream, QString key, quint64 epoch,
                                     std::shared_ptr<CancelSource> source);
    static QCoro::Task<void> follow(QPointer<BotThreadModel> model, QString key, quint64 epoch, CancelToken cancel);
    static QCoro::Task<void> followTask(QPointer<BotThreadModel> model, QString key, quint64 epoch,
                                        std::shared_ptr<CancelSource> source);
    static QCoro::Task<void> loadTask(QPointer<BotThreadModel> model, QCoro::Task<BotHistory> fetch, quint64 epoch,
                                      std::shared_ptr<CancelSource> source);
    static QCoro::Task<void> stopLater(BotThreadClient *client, QString runId);
    static QCoro::Task<void> continueTask(QPointer<BotThreadModel> model, BotThreadClient *client, QString runId, BotTurn turn,
                                          quint64 epoch, std::shared_ptr<CancelSource> source);
    static QCoro::Task<void> undoActionTask(QPointer<BotThreadModel> model, BotThreadClient *client, QString actionId,
                                            BotTurn turn, quint64 epoch, std::shared_ptr<CancelSource> source);
    static QCoro::Task<void> undoRunTask(QPointer<BotThreadModel> model, BotThreadClient *client, QString runId, BotTurn turn,
                                         quint64 epoch, std::shared_ptr<CancelSource> source);

    Scope m_scope;
    BotThreadClient &m_client;
    Clock &m_clock;
    NotificationBus &m_bus;
    BotTaskNotifier &m_notifier;

    QList<BotTurn> m_turns;
    std::optional<QString> m_conversationId;
    bool m_loading = false;
    quint64 m_epoch = 0;
    std::vector<std::shared_ptr<CancelSource>> m_tasks;
    std::optional<int> m_refreshTimer;
    QSet<QString> m_stopPending;
    bool m_publishQueued = false;
};

} // namespace quillary

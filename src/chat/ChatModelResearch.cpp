/*
 * Runs a deep research from question to saved report. startResearch adds the question and a
 * placeholder answer, runResearchStart asks the service to begin and then hands the run to
 * pollResearch, and applyResearchRun copies each fetched state into the placeholder until the run
 * is done or failed. The turn id ties these steps together, because turns are looked up again
 * after a wait instead of being kept by pointer. The generation and the poll's cancel token stop
 * work that belongs to an earlier conversation.
 */
#include "ChatModel.h"

#include "ChatStreamError.h"

#include "platform/Clock.h"

namespace quillary {

namespace {

// Rethrows the stored exception to reach its type. A 409 asks for Web to be turned on, while a
// status such as 500 leaves the switch and gets the general text at the end.
QString researchStartFailureText(const std::exception_ptr &error)
{
    try {
        std::rethrow_exception(error);
    } catch (const ChatStreamError &refusal) {
        switch (refusal.kind()) {
        case ChatStreamError::Kind::http:
            if (refusal.status() == 409) {
                return QStringLiteral("Turn on Web to run a deep research.");
            }
            if (refusal.status() == 503) {
                return QStringLiteral("Search is unavailable right now. Try again in a minute.");
            }
            break;
        case ChatStreamError::Kind::verificationRequired:
            return *refusal.verificationText();
        case ChatStreamError::Kind::cap:
            return quotaRefusalNotice(*refusal.capError(), RefusalFeature::research).reason + QLatin1Char('.');
        default:
            break;
        }
    } catch (...) {
        // Every other failure reads the same.
    }
    return QStringLiteral("Couldn't start the research. Try again.");
}

// Any other status, such as "queued", keeps the poll going.
bool runEnded(const QString &status)
{
    return status == QLatin1String("done") || status == QLatin1String("failed");
}

} // namespace

void ChatModel::startResearch(const QString &text)
{
    const QString question = text.trimmed();
    if (question.isEmpty() || m_sending) {
        return;
    }
    m_error.reset();
    m_sending = true;
    // Cleared once a question is accepted; a call turned away above leaves the mode as it was.
    m_researchMode = false;
    Q_EMIT stateChanged();

    Turn asked;
    asked.role = QStringLiteral("user");
    asked.content = question;
    m_turns.append(asked);
    Turn research;
    research.role = QStringLiteral("assistant");
    // Stays set after m_sending is cleared, until applyResearchRun sees the run end.
    research.streaming = true;
    research.researchStatus = QStringLiteral("queued");
    research.researchSteps = {QStringLiteral("Starting")};
    m_turns.append(research);
    Q_EMIT turnsChanged();

    const std::optional<QString> folderId = m_folderScope ? std::optional<QString>(m_folderScope->id) : std::nullopt;
    // The task object is dropped at once, but a QCoro coroutine starts eagerly and runs on without
    // it. That is why its arguments are taken by value.
    QCoro::Task<void> starting = runResearchStart(m_generation, research.id, question, m_conversationId, folderId);
}

QCoro::Task<void> ChatModel::runResearchStart(quint64 generation, QUuid turnId, QString text, std::optional<QString> conversationId,
                                              std::optional<QString> folderId)
{
    QPointer<ChatModel> self(this);
    std::optional<ResearchStart> started;
    std::exception_ptr failure;
    try {
        QCoro::Task<ResearchStart> request = m_client.startResearch(std::move(text), std::move(conversationId), std::move(folderId));
        started = co_await std::move(request);
    } catch (...) {
        // Kept for later so that success and failure both pass the generation check before
        // touching the model.
        failure = std::current_exception();
    }
    // A start that a new or opened conversation overtook must not rename the conversation now open.
    if (!self || !self->isCurrent(generation)) {
        co_return;
    }
    if (failure) {
        self->failResearchStart(turnId, failure);
        co_return;
    }
    self->setConversationId(started->conversation.id);
    if (Turn *turn = self->turnWithId(turnId)) {
        turn->researchId = started->run.id;
        Q_EMIT self->turnsChanged();
    }
    // Sending ends when the service has accepted the run, not when the report arrives, so other
    // questions can be asked while it is polled.
    self->setSending(false);
    QCoro::Task<void> refreshing = self->refreshConversations();
    co_await std::move(refreshing);
    // The refresh was another wait. pollResearch reads the generation at the time of its call, so
    // without this check an overtaken run would be polled as if it belonged to the conversation
    // now open.
    if (self && self->isCurrent(generation)) {
        self->pollResearch(started->run.id, turnId);
    }
}

// Takes the failed exchange back out of the transcript, leaving the error text in its place.
void ChatModel::failResearchStart(const QUuid &turnId, std::exception_ptr error)
{
    m_sending = false;
    m_error = researchStartFailureText(error);
    Q_EMIT stateChanged();
    m_turns.removeIf([&](const Turn &turn) { return turn.id == turnId; });
    // The placeholder has to be gone first, since the question is recognised by being the last
    // turn.
    if (!m_turns.isEmpty() && m_turns.last().role == QLatin1String("user")) {
        m_turns.removeLast();
    }
    Q_EMIT turnsChanged();
}

void ChatModel::pollResearch(const QString &runId, const QUuid &turnId)
{
    // One poll per turn: an earlier one is cancelled before its entry in the hash is replaced.
    if (const auto running = m_researchPolls.constFind(turnId); running != m_researchPolls.cend()) {
        (*running)->cancel();
    }
    auto source = std::make_shared<CancelSource>();
    m_researchPolls.insert(turnId, source);
    QCoro::Task<void> polling = runResearchPoll(m_generation, runId, turnId, source->token());
}

// Waits before each fetch, the first included: 400 attempts of 3000 ms make 1200 seconds, or 20
// minutes, of waiting besides the time the requests take.
QCoro::Task<void> ChatModel::runResearchPoll(quint64 generation, QString runId, QUuid turnId, CancelToken cancel)
{
    QPointer<ChatModel> self(this);
    // Local references let the loop go on after a failed fetch without reading members of a model
    // that may be gone.
    Clock &clock = m_clock;
    ChatClient &client = m_client;
    for (int attempt = 0; attempt < kResearchPollAttempts; ++attempt) {
        if (cancel.isCancelled()) {
            co_return;
        }
        co_await clock.sleep(kResearchPollDelayMs, cancel);
        if (!self || cancel.isCancelled() || !self->isCurrent(generation)) {
            co_return;
        }
        std::optional<ResearchRun> run;
        try {
            QCoro::Task<ResearchRun> fetching = client.researchRun(runId, cancel);
            run = co_await std::move(fetching);
        } catch (...) {
            continue; // a failed fetch is tried again at the next attempt, silently
        }
        // The run may have been overtaken during the fetch as well as during the sleep.
        if (!self || cancel.isCancelled() || !self->isCurrent(generation)) {
            co_return;
        }
        self->applyResearchRun(*run, turnId);
        if (runEnded(run->status)) {
            co_return;
        }
    }
}

// Overwrites instead of adding, so applying the same run twice gives the same turn. A run still
// under way changes the status, steps and saved item but not the content.
void ChatModel::applyResearchRun(const ResearchRun &run, const QUuid &turnId)
{
    Turn *turn = turnWithId(turnId);
    if (!turn) {
        return;
    }
    turn->researchId = run.id;
    turn->researchStatus = run.status;
    turn->researchSteps.clear();
    for (const ResearchRun::Step &step : run.steps) {
        turn->researchSteps.append(step.label);
    }
    turn->researchSavedItemId = run.savedItemId;
    if (run.status == QLatin1String("done")) {
        turn->content = run.reportMd.value_or(QString());
        turn->register_ = QStringLiteral("grounded");
        // Absent lists become empty ones, so nothing from an earlier state remains.
        turn->sources = run.sources && run.sources->kb ? *run.sources->kb : QList<ChatSource>();
        turn->webSources = run.sources && run.sources->web ? *run.sources->web : QList<ChatWebSource>();
        turn->citedKb.clear();
        if (run.citations && run.citations->kb) {
            for (const ResearchRun::Citations::Kb &cited : *run.citations->kb) {
                turn->citedKb.insert(cited.documentIndex);
            }
        }
        turn->citedWeb.clear();
        if (run.citations && run.citations->web) {
            for (qint64 index : *run.citations->web) {
                turn->citedWeb.insert(index);
            }
        }
        turn->streaming = false;
    } else if (run.status == QLatin1String("failed")) {
        turn->content = run.error.value_or(QStringLiteral("The research run failed. Try again."));
        turn->streaming = false;
    }
    Q_EMIT turnsChanged();
}

QCoro::Task<bool> ChatModel::saveResearchReport(QUuid turnId, std::optional<QString> folderId, std::optional<QString> newFolderName,
                                                std::optional<QString> folderDisplayName)
{
    const Turn *turn = turnWithId(turnId);
    if (!turn || !turn->researchId) {
        co_return false;
    }
    QPointer<ChatModel> self(this);
    std::optional<QString> savedId;
    try {
        QCoro::Task<QString> saving = m_client.saveResearch(*turn->researchId, folderId, newFolderName);
        savedId = co_await std::move(saving);
    } catch (...) {
        if (self) {
            self->setError(QStringLiteral("Couldn't save the report. Try again."));
        }
        co_return false;
    }
    if (self) {
        // The transcript may have changed during the save, so the turn is looked up afresh; if it
        // is gone, the save still counts as successful.
        if (Turn *saved = self->turnWithId(turnId)) {
            saved->researchSavedItemId = savedId;
            // A newly made folder's name takes precedence over the display name of an existing
            // one.
            saved->researchSavedFolderName = newFolderName ? newFolderName : folderDisplayName;
            Q_EMIT self->turnsChanged();
        }
    }
    co_return true;
}

} // namespace quillary

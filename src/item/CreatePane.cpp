/*
 * Turns a prompt into a document streamed from the service. submit starts the coroutine in
 * CreatePaneAccess, which passes stream events to apply and the stream's end to finish. Two free
 * functions make the resulting changes to CreatePaneState, while the model emits the signals and
 * calls the creation callback. The phase goes from idle to generating and then to done, or back to
 * idle after a refusal or an error.
 */
#include "CreatePane.h"

#include "api/APIClient.h"
#include "api/QuotaRefusals.h"

#include <QPointer>

#include <QCoroTask>

namespace quillary {

namespace {

// isSpace is also true for these four line and paragraph breaks, so they are ruled out first.
bool isPromptSpace(QChar c)
{
    return c != QLatin1Char('\n') && c != QLatin1Char('\r') && c != QChar(0x2028) && c != QChar(0x2029) && c.isSpace();
}

} // namespace

struct CreatePaneAccess {
    static QCoro::Task<void> run(APIClient *api, QString itemId, QString prompt, QPointer<CreatePaneModel> pane)
    {
        bool failed = false;
        try {
            QCoro::Task<void> streaming = api->createDocStream(itemId, prompt, [pane](const CreateDocEvent &event) {
                if (pane) {
                    pane->apply(event);
                }
            });
            co_await std::move(streaming);
        } catch (...) {
            // Shown as the pane's network notice.
            failed = true;
        }
        if (pane) {
            pane->finish(failed);
        }
    }
};

QString createPanePrompt(const QString &prompt)
{
    qsizetype start = 0;
    qsizetype end = prompt.size();
    while (start < end && isPromptSpace(prompt.at(start))) {
        ++start;
    }
    // A prompt of spaces alone has start at end already and comes out empty. A space, a tab, List,
    // a line feed and a space come out as List and the line feed, where trimming stops.
    while (end > start && isPromptSpace(prompt.at(end - 1))) {
        --end;
    }
    return prompt.mid(start, end - start);
}

std::optional<QString> applyCreateDocEvent(CreatePaneState &state, const CreateDocEvent &event)
{
    using Phase = CreatePaneState::Phase;
    switch (event.kind) {
    case CreateDocEvent::Kind::delta:
        state.preview += event.text;
        // Counts on over later runs, since submit clears the text but not the number: after three
        // deltas in a first run, the second run's first delta makes it 4.
        ++state.previewRevision;
        return std::nullopt;
    case CreateDocEvent::Kind::refused:
    case CreateDocEvent::Kind::errorMessage:
        state.notice = event.text;
        state.phase = Phase::idle;
        return std::nullopt;
    case CreateDocEvent::Kind::cap:
        state.notice = event.capError ? quotaRefusalNotice(*event.capError, RefusalFeature::create).reason + QLatin1Char('.') : QString();
        state.phase = Phase::idle;
        return std::nullopt;
    case CreateDocEvent::Kind::usageLimited:
        state.notice = event.usageRefusal ? event.usageRefusal->message : QString();
        state.phase = Phase::idle;
        return std::nullopt;
    case CreateDocEvent::Kind::done:
        state.phase = Phase::done;
        if (state.createdId) {
            return std::nullopt;
        }
        state.createdId = event.text;
        return event.text;
    }
    return std::nullopt;
}

void finishCreateDocStream(CreatePaneState &state, bool failed)
{
    if (failed) {
        state.notice = QString::fromLatin1(kCreatePaneNetworkError);
        // A document already reported stays the pane's outcome.
        if (state.phase != CreatePaneState::Phase::done) {
            state.phase = CreatePaneState::Phase::idle;
        }
        return;
    }
    // A stream that ended without an error, a refusal or a document leaves the phase at
    // generating; without this step submit would stay blocked.
    if (state.phase == CreatePaneState::Phase::generating) {
        state.phase = CreatePaneState::Phase::idle;
    }
}

CreatePaneModel::CreatePaneModel(QString itemId, std::function<void(const QString &)> onCreated, APIClient *api, QObject *parent)
    : QObject(parent), m_itemId(std::move(itemId)), m_onCreated(std::move(onCreated)), m_api(api ? api : &APIClient::shared())
{
}

bool CreatePaneModel::canSubmit() const
{
    // Looks at the text alone; submit also demands the idle phase and no created document.
    return !createPanePrompt(m_state.prompt).isEmpty();
}

void CreatePaneModel::setPrompt(const QString &prompt)
{
    if (prompt == m_state.prompt) {
        return;
    }
    m_state.prompt = prompt;
    Q_EMIT changed();
}

void CreatePaneModel::submit()
{
    const QString prompt = createPanePrompt(m_state.prompt);
    // A pane that made its document makes no other one.
    if (prompt.isEmpty() || m_state.phase != CreatePaneState::Phase::idle || m_state.createdId) {
        return;
    }
    m_state.notice.reset();
    m_state.phase = CreatePaneState::Phase::generating;
    m_state.preview.clear();
    Q_EMIT changed();
    Q_EMIT previewChanged(m_state.preview, m_state.previewRevision);
    // A QCoro task starts running inside this call and runs on when its handle is dropped, so the
    // new state is set and announced before it.
    QCoro::Task<void> running = CreatePaneAccess::run(m_api, m_itemId, prompt, QPointer<CreatePaneModel>(this));
    Q_UNUSED(running);
}

void CreatePaneModel::apply(const CreateDocEvent &event)
{
    const std::optional<QString> created = applyCreateDocEvent(m_state, event);
    if (event.kind == CreateDocEvent::Kind::delta) {
        Q_EMIT previewChanged(m_state.preview, m_state.previewRevision);
    }
    Q_EMIT changed();
    if (created && m_onCreated) {
        m_onCreated(*created);
    }
}

void CreatePaneModel::retire()
{
    if (m_state.phase == CreatePaneState::Phase::generating) {
        connect(this, &CreatePaneModel::streamFinished, this, &QObject::deleteLater);
    } else {
        // A stream still closing after a refusal finds its QPointer null once the model is
        // deleted, and finish is skipped.
        deleteLater();
    }
}

void CreatePaneModel::finish(bool failed)
{
    finishCreateDocStream(m_state, failed);
    Q_EMIT changed();
    Q_EMIT streamFinished();
}

} // namespace quillary

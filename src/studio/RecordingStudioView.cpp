/*
 * Hosts the two modes of the recording screen and wires them to one model. Actions from the local
 * presentation go to the model, and its changed() signal comes back through refresh(), while
 * liveChanged() makes showMode() swap the visible content. A live session may be prepared ahead,
 * once, on first show or when the local mode becomes empty; the live view takes it over if the
 * mode opens. leave() ends capture in both modes and also runs from the destructor.
 */
#include "RecordingStudioView.h"

#include "RecordingPresentation.h"

#include "recording/LiveRecordingStudio.h"

#include <QVBoxLayout>

namespace quillary {

namespace {

// The caller drops the returned task, so the guarded pointer is what protects this from a model
// that is already gone.
QCoro::Task<void> studioViewLoadConfiguration(QPointer<RecordingStudioModel> model)
{
    if (model)
        co_await model->loadConfiguration();
}

QCoro::Task<void> studioViewSave(QPointer<RecordingStudioModel> model)
{
    if (model)
        co_await model->save();
}

} // namespace

// The live mode's session is made and prepared as soon as the screen opens, before the user
// picks "Dictation": when it restored a kept recording while the local mode has nothing of
// its own, the live mode opens on it at once; otherwise it waits for the user's choice.
QCoro::Task<void> studioViewLookForKeptLive(QPointer<RecordingStudioView> view)
{
    if (!view)
        co_return;
    QPointer<LiveRecordingStudio> ahead(view->m_callbacks.liveStudio());
    if (!ahead)
        co_return;
    // As a child of the view, the session is deleted with it if the live mode never takes it over.
    ahead->setParent(view);
    if (view->m_liveAhead)
        view->m_liveAhead->deleteLater();
    view->m_liveAhead = ahead;
    co_await ahead->prepare();
    // Gone, or taken by the live mode meanwhile.
    if (!view || !ahead || view->m_liveAhead != ahead)
        co_return;
    // The conditions are read after the wait, since the user may meanwhile have left, chosen the
    // live mode or begun a local recording; none of these may be interrupted by a switch.
    const bool kept = ahead->phase() == LiveRecordingStudio::kFinished;
    if (kept && !view->m_left && !view->m_model->live() && view->m_model->localPhase() == QStringLiteral("ready"))
        view->m_model->setLive(true);
}

RecordingStudioView::RecordingStudioView(RecordingStudioModel::Services services, Callbacks callbacks, QWidget *parent)
    : QWidget(parent)
    , m_model(new RecordingStudioModel(std::move(services), this))
    , m_callbacks(std::move(callbacks))
{
    setObjectName(QStringLiteral("recordingStudio"));
    // The default factory captures the client pointer by value and makes a new session at each
    // call.
    if (!m_callbacks.liveStudio) {
        APIClient *api = m_model->api();
        m_callbacks.liveStudio = [api] { return new LiveRecordingStudio(api); };
    }
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    m_local = new RecordingPresentation(this);
    layout->addWidget(m_local);
    m_confirmation = new RecordingDiscardConfirmation(m_local, [this](RecordingDiscardPrompt prompt) {
        m_model->confirmDiscard(prompt);
    });

    RecordingPresentation::Actions actions;
    actions.chooseMode = [this](bool live) { m_model->setLive(live); };
    actions.back = [this] {
        // With nothing recorded Back leaves at once; a running, paused or finished draft asks for
        // confirmation first.
        if (m_model->localPhase() == QStringLiteral("ready")) {
            if (m_callbacks.onBack)
                m_callbacks.onBack();
            return;
        }
        m_confirmation->setPrompt(RecordingDiscardPrompt::back);
    };
    actions.toggle = [this] { m_model->toggle(); };
    actions.finish = [this] { m_model->finish(); };
    actions.startOver = [this] { m_confirmation->setPrompt(RecordingDiscardPrompt::startOver); };
    actions.save = [this] { studioViewSave(m_model); };
    actions.titleEdited = [this](const QString &title) { m_model->setTitle(title); };
    actions.adaptChanged = [this](bool adapt) { m_model->setAdapt(adapt); };
    m_local->setActions(std::move(actions));

    connect(m_model, &RecordingStudioModel::changed, this, &RecordingStudioView::refresh);
    connect(m_model, &RecordingStudioModel::liveChanged, this, &RecordingStudioView::showMode);
    connect(m_model, &RecordingStudioModel::saved, this, [this](const QString &itemId) {
        if (m_callbacks.onSaved)
            m_callbacks.onSaved(itemId);
    });
    // This first fill does not look for a kept live session, because m_configured stays false
    // until the widget is shown.
    refresh();
}

RecordingStudioView::~RecordingStudioView()
{
    // The model and the recorder are children, deleted only after this body, so leave() can still
    // use them.
    leave();
}

void RecordingStudioView::leave()
{
    if (m_left)
        return;
    // Set before stopping: stop() emits changed(), which reaches refresh() and then
    // lookForKeptLive(), and the flag keeps that from preparing a session for a closing screen.
    m_left = true;
    m_model->recorder().stop();
    if (m_liveView)
        m_liveView->leave();
}

void RecordingStudioView::showEvent(QShowEvent *event)
{
    QWidget::showEvent(event);
    // A widget can be shown many times; the configuration is requested only on the first.
    if (m_configured)
        return;
    m_configured = true;
    studioViewLoadConfiguration(m_model);
    lookForKeptLive();
}

void RecordingStudioView::lookForKeptLive()
{
    // Called on every local refresh, so each reason not to look is checked here. A local draft
    // defers the search rather than ending it, as m_lookedForKeptLive is still false.
    if (m_lookedForKeptLive || m_left || !m_configured || m_model->live() || m_model->localPhase() != QStringLiteral("ready")
        || !m_callbacks.liveStudio)
        return;
    // Set before the coroutine starts, so a refresh during its wait cannot make a second session.
    m_lookedForKeptLive = true;
    studioViewLookForKeptLive(QPointer<RecordingStudioView>(this));
}

void RecordingStudioView::showMode(bool live)
{
    if (live) {
        // The local content leaves the screen: an open recording stops and stays as the draft.
        m_model->recorder().stop();
        m_local->hide();
        LiveRecordingStudioView::Callbacks callbacks;
        callbacks.adapt = [this] { return m_model->adapt(); };
        callbacks.setAdapt = [this](bool adapt) { m_model->setAdapt(adapt); };
        callbacks.onRecording = [this] { m_model->setLive(false); };
        callbacks.onBack = [this] {
            if (m_callbacks.onBack)
                m_callbacks.onBack();
        };
        callbacks.onSaved = [this](const QString &itemId) {
            if (m_callbacks.onSaved)
                m_callbacks.onSaved(itemId);
        };
        callbacks.minutes = [this] { return m_model->minutes(); };
        // Clearing the member tells a lookup still waiting in prepare() that its session was
        // taken, so it ends without switching modes.
        QPointer<LiveRecordingStudio> ahead = m_liveAhead;
        m_liveAhead = nullptr;
        if (ahead) {
            // The view owns it from here, as one it made.
            ahead->setParent(nullptr);
            // The factory hands over the session made ahead instead of creating one; its prepare()
            // was already started by the lookup.
            m_liveView = new LiveRecordingStudioView([ahead] { return ahead.data(); }, std::move(callbacks), this);
            m_liveView->setPrepared();
        } else {
            m_liveView = new LiveRecordingStudioView(m_callbacks.liveStudio, std::move(callbacks), this);
        }
        layout()->addWidget(m_liveView);
        m_liveView->show();
    } else {
        if (m_liveView) {
            // The switch back can come from the live view's own onRecording callback, so the view
            // is deleted later, not while its code is still on the stack. The pointer is cleared
            // at once to keep refresh() away from it.
            m_liveView->leave();
            m_liveView->hide();
            m_liveView->deleteLater();
            m_liveView = nullptr;
        }
        m_local->show();
        refresh();
    }
}

void RecordingStudioView::refresh()
{
    // While showMode() is opening the live mode, the model is already live but m_liveView is not
    // yet set; a change emitted then, such as by stopping the recorder, matches neither branch.
    if (!m_model->live()) {
        m_local->setValues(m_model->localValues());
        // A local draft that went (saved or discarded) may have hidden a kept live one.
        lookForKeptLive();
    } else if (m_liveView) {
        m_liveView->refresh();
    }
}

} // namespace quillary

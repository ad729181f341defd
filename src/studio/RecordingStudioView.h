#pragma once

#include "studio/LiveRecordingStudioView.h"
#include "studio/RecordingStudioModel.h"

#include <QPointer>

#include <QCoroTask>
#include <QWidget>

#include <functional>

namespace quillary {

class RecordingPresentation;

// The recording screen as the home page shows it: the local mode ("Recording") filled from the
// voice recorder, or the live mode ("Dictation") in its own view; Back and a save hand control
// back to the home page through the two callbacks.
class RecordingStudioView : public QWidget {
    Q_OBJECT
public:
    struct Callbacks {
        std::function<void()> onBack;
        std::function<void(const QString &itemId)> onSaved;
        // Makes the live session each time the live mode opens; by default one over the
        // model's API client.
        LiveRecordingStudioView::Factory liveStudio;
    };

    RecordingStudioView(RecordingStudioModel::Services services, Callbacks callbacks, QWidget *parent = nullptr);
    ~RecordingStudioView() override;

    // The screen goes away: an open local recording stops and is kept, a live capture finishes.
    void leave();
    // Shows the model again (also after the account's minutes changed).
    void refresh();

    [[nodiscard]] RecordingStudioModel *model() const { return m_model; }
    [[nodiscard]] RecordingPresentation *localPresentation() const { return m_local; }
    [[nodiscard]] RecordingDiscardConfirmation *localConfirmation() const { return m_confirmation; }
    [[nodiscard]] LiveRecordingStudioView *liveView() const { return m_liveView; }

protected:
    void showEvent(QShowEvent *event) override;

private:
    friend QCoro::Task<void> studioViewLookForKeptLive(QPointer<RecordingStudioView> view);
    void showMode(bool live);
    // While the local mode has nothing of its own, prepares the live mode's session once and
    // opens the live mode when it restored a recording kept from an earlier run.
    void lookForKeptLive();

    RecordingStudioModel *m_model;
    Callbacks m_callbacks;
    RecordingPresentation *m_local;
    RecordingDiscardConfirmation *m_confirmation;
    QPointer<LiveRecordingStudioView> m_liveView;
    // The session made when the screen opened, which the live mode opens on instead of making
    // its own; a child of this view until then.
    QPointer<LiveRecordingStudio> m_liveAhead;
    bool m_configured = false;
    bool m_lookedForKeptLive = false;
    bool m_left = false;
};

} // namespace quillary

#pragma once

#include "studio/RecordingControls.h"

#include "api/TranscriptionMinutes.h"
#include "recording/LiveRecordingStudio.h"
#include "recording/LiveTurn.h"

#include <QHash>
#include <QPointer>
#include <QWidget>

#include <functional>
#include <optional>

namespace quillary {

class RecordingPresentation;
class StickToBottomScrollView;

// The live transcript under the time: each turn's speaker label and its text, following the
// newest words at the bottom, at most 200 high (or exactly the room the screen reserves for
// it); nothing at all without turns.
class LiveTranscriptView : public QWidget {
    Q_OBJECT
public:
    explicit LiveTranscriptView(QWidget *parent = nullptr);
    void setTurns(const QList<LiveTurn> &turns);
    // A fixed height whatever the turns need; 0 for as tall as the turns, up to 200.
    void setReservedHeight(int height);
    [[nodiscard]] StickToBottomScrollView *scrollView() const { return m_scroll; }
    // The labels of one turn's two rows (speaker, text), by its id.
    [[nodiscard]] std::pair<QString, QString> rowTexts(qint64 id) const;

protected:
    void resizeEvent(QResizeEvent *event) override;

private:
    // As tall as the turns, up to 200.
    void fitHeight();

    StickToBottomScrollView *m_scroll;
    int m_reserved = 0;
    QHash<qint64, QWidget *> m_rows;
    QList<qint64> m_order;
};

// The live mode of the recording screen: one live recording session shown through the shared
// layout, its turns with speaker labels, and the question before an unsaved recording goes.
class LiveRecordingStudioView : public QWidget {
    Q_OBJECT
public:
    // Makes the session for this appearance of the live mode; the view owns it.
    using Factory = std::function<LiveRecordingStudio *()>;
    struct Callbacks {
        std::function<bool()> adapt;
        std::function<void(bool)> setAdapt;
        // The user picked "Recording".
        std::function<void()> onRecording;
        std::function<void()> onBack;
        std::function<void(const QString &itemId)> onSaved;
        std::function<std::optional<TranscriptionMinutes>()> minutes;
    };

    LiveRecordingStudioView(const Factory &factory, Callbacks callbacks, QWidget *parent = nullptr);
    ~LiveRecordingStudioView() override;

    // The screen goes away: a running capture is finished and kept on this computer, then the
    // session is let go. Called by the host before it removes the view.
    void leave();
    void refresh();
    // The session was prepared before the view was made: showing the view prepares nothing.
    void setPrepared() { m_prepared = true; }

    [[nodiscard]] LiveRecordingStudio *studio() const { return m_studio; }
    [[nodiscard]] RecordingPresentation *presentation() const { return m_presentation; }
    [[nodiscard]] RecordingDiscardConfirmation *confirmation() const { return m_confirmation; }
    [[nodiscard]] LiveTranscriptView *transcript() const { return m_transcript; }

    // "mm:ss" of whole seconds, minutes growing past two digits.
    [[nodiscard]] static QString timeLabel(double elapsed);
    // "Speaker" for none; a label that starts with "speaker" as it comes; else "Speaker " + it.
    [[nodiscard]] static QString speakerLabel(const std::optional<QString> &speaker);

protected:
    void showEvent(QShowEvent *event) override;

private:
    QPointer<LiveRecordingStudio> m_studio;
    Callbacks m_callbacks;
    RecordingPresentation *m_presentation;
    LiveTranscriptView *m_transcript;
    RecordingDiscardConfirmation *m_confirmation;
    bool m_prepared = false;
    bool m_left = false;
};

} // namespace quillary

#pragma once

#include "studio/RecordingScreenRules.h"

#include <QPointer>
#include <QWidget>

#include <functional>

class QAbstractButton;
class QBoxLayout;
class QLabel;
class QLineEdit;
class QScrollArea;
class QVBoxLayout;

namespace quillary {

class QuillarySwitch;
class RecordingModeChoices;
class RecordingPillButton;
class RecordingWaveformView;

// The recording screen's one layout, shared by the local and the live mode: the record button
// (the waveform), the mode switch, the time, the transcript, the control pills, the Adapt
// switch and the title, with Back in the top-left corner and the status line pinned to the
// bottom edge, so it is seen at any window height. From the start of a live recording the
// transcript has a fixed room, as much as the window leaves above the pills (up to 200), so the
// controls stay where they are while it grows or a message comes. It keeps nothing of its own
// between updates: the host gives it values and it calls the host's actions.
class RecordingPresentation : public QWidget {
    Q_OBJECT
public:
    struct Actions {
        std::function<void(bool live)> chooseMode;
        std::function<void()> back;
        std::function<void()> toggle;
        std::function<void()> finish;
        std::function<void()> startOver;
        std::function<void()> save;
        std::function<void(const QString &title)> titleEdited;
        std::function<void(bool adapt)> adaptChanged;
    };

    explicit RecordingPresentation(QWidget *parent = nullptr);

    void setActions(Actions actions) { m_actions = std::move(actions); }
    void setValues(const RecordingPresentationValues &values);
    // The transcript under the time; the screen takes it. Null for none.
    void setTranscript(QWidget *transcript);

    [[nodiscard]] const RecordingPresentationValues &values() const { return m_values; }
    [[nodiscard]] QAbstractButton *backButton() const { return m_back; }
    [[nodiscard]] QAbstractButton *recordButton() const { return m_record; }
    [[nodiscard]] RecordingWaveformView *waveformView() const { return m_waveform; }
    [[nodiscard]] RecordingModeChoices *modeChoices() const { return m_modes; }
    [[nodiscard]] QLabel *sessionLimit() const { return m_sessionLimit; }
    [[nodiscard]] QLabel *minutesLabel() const { return m_minutes; }
    [[nodiscard]] QLabel *timeLabel() const { return m_time; }
    [[nodiscard]] QWidget *pillBox() const { return m_pillBox; }
    [[nodiscard]] QList<RecordingPillButton *> pills() const { return m_pills; }
    [[nodiscard]] bool pillsStacked() const;
    [[nodiscard]] QuillarySwitch *adaptSwitch() const { return m_adapt; }
    [[nodiscard]] QLineEdit *titleField() const { return m_title; }
    [[nodiscard]] QLabel *messageLabel() const { return m_message; }
    // The padding above the column now: 17 % of the height, never under 80.
    [[nodiscard]] int topPadding() const;
    // The transcript's room while a live recording runs or waits: never under this.
    static constexpr int kMinTranscriptRoom = 72;
    // Kept free above the bottom edge for the status line, whether or not it shows.
    static constexpr int kMessageRoom = 64;

protected:
    void resizeEvent(QResizeEvent *event) override;
    void paintEvent(QPaintEvent *event) override;

private:
    void rebuildPills(const RecordingScreenRules &rules);
    void fitTranscript();
    void placeMessage();
    void arrangePills();
    void runPill(RecordingPillSpec::Action action);

    Actions m_actions;
    RecordingPresentationValues m_values;
    QList<RecordingPillSpec> m_pillSpecs;
    QScrollArea *m_scroll = nullptr;
    QVBoxLayout *m_column = nullptr;
    QWidget *m_columnWidget = nullptr;
    QAbstractButton *m_back = nullptr;
    QAbstractButton *m_record = nullptr;
    RecordingWaveformView *m_waveform = nullptr;
    RecordingModeChoices *m_modes = nullptr;
    QLabel *m_sessionLimit = nullptr;
    QLabel *m_minutes = nullptr;
    QLabel *m_time = nullptr;
    QWidget *m_transcriptSlot = nullptr;
    QPointer<QWidget> m_transcript;
    QWidget *m_pillBox = nullptr;
    QBoxLayout *m_pillLayout = nullptr;
    QList<RecordingPillButton *> m_pills;
    QuillarySwitch *m_adapt = nullptr;
    QWidget *m_titleBlock = nullptr;
    QLineEdit *m_title = nullptr;
    QLabel *m_message = nullptr;
};

} // namespace quillary

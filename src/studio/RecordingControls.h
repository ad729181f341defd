#pragma once

#include <QAbstractButton>
#include <QDialog>
#include <QPointer>
#include <QWidget>

#include <functional>
#include <optional>

class QPainter;

namespace quillary {

// A thin dark vertical scroll bar for the recording screen's scroll views.
[[nodiscard]] QString recordingScrollBarStyle();

// The small symbols of the recording screen, drawn in the current colour.
enum class RecordingSymbol { none, chevronLeft, play, pause, stop, counterclockwise };
void paintRecordingSymbol(QPainter &painter, RecordingSymbol symbol, const QRectF &box, const QColor &color);

// A capsule pill of the recording screen: filled (primary) or outlined (secondary), an
// optional symbol before its one-line label, at least 48 high with 24 on either side. Drawn at
// half opacity while disabled and at 0.75 while pressed; only the capsule takes clicks.
class RecordingPillButton : public QAbstractButton {
    Q_OBJECT
public:
    RecordingPillButton(const QString &text, RecordingSymbol symbol, bool primary, QWidget *parent = nullptr);

    void setContent(const QString &text, RecordingSymbol symbol, bool primary);
    [[nodiscard]] bool isPrimary() const { return m_primary; }
    [[nodiscard]] RecordingSymbol symbol() const { return m_symbol; }
    // The opacity the pill is drawn with now.
    [[nodiscard]] qreal drawnOpacity() const;

    [[nodiscard]] QSize sizeHint() const override;
    [[nodiscard]] QSize minimumSizeHint() const override { return sizeHint(); }

protected:
    void paintEvent(QPaintEvent *event) override;
    [[nodiscard]] bool hitButton(const QPoint &pos) const override;

private:
    RecordingSymbol m_symbol;
    bool m_primary;
};

// The mode switch "Recording" (the local recorder) and "Dictation" (live recording with live
// text). chosen(false) for "Recording", chosen(true) for "Dictation"; clicking the current
// mode still reports it.
class RecordingModeChoices : public QWidget {
    Q_OBJECT
public:
    explicit RecordingModeChoices(QWidget *parent = nullptr);

    void setState(bool isLive, bool canChange, bool liveEnabled);
    [[nodiscard]] QAbstractButton *recordingOption() const { return m_recording; }
    [[nodiscard]] QAbstractButton *dictationOption() const { return m_dictation; }
    [[nodiscard]] bool isLive() const { return m_live; }

Q_SIGNALS:
    void chosen(bool live);

private:
    QAbstractButton *m_recording;
    QAbstractButton *m_dictation;
    bool m_live = false;
};

// The question asked before an unsaved recording is thrown away.
enum class RecordingDiscardPrompt { back, startOver };

// The confirmation itself: its title, the optional message, the confirming button and "Keep
// recording". A window-modal sheet over the screen; any way of closing it but the confirming
// button confirms nothing.
class RecordingDiscardDialog : public QDialog {
    Q_OBJECT
public:
    RecordingDiscardDialog(RecordingDiscardPrompt prompt, QWidget *parent);

    [[nodiscard]] static QString title(RecordingDiscardPrompt prompt);
    [[nodiscard]] static std::optional<QString> message(RecordingDiscardPrompt prompt);
    [[nodiscard]] static QString confirmLabel(RecordingDiscardPrompt prompt);

    [[nodiscard]] QAbstractButton *confirmButton() const { return m_confirm; }
    [[nodiscard]] QAbstractButton *keepButton() const { return m_keep; }
    [[nodiscard]] RecordingDiscardPrompt prompt() const { return m_prompt; }

Q_SIGNALS:
    void confirmed(RecordingDiscardPrompt prompt);

private:
    RecordingDiscardPrompt m_prompt;
    QAbstractButton *m_confirm;
    QAbstractButton *m_keep;
};

// A host's pending confirmation: set a prompt and the dialog shows; when it closes in any way
// the prompt is none again, and a confirmation calls onConfirm with the prompt it was.
class RecordingDiscardConfirmation : public QObject {
    Q_OBJECT
public:
    RecordingDiscardConfirmation(QWidget *host, std::function<void(RecordingDiscardPrompt)> onConfirm);

    void setPrompt(std::optional<RecordingDiscardPrompt> prompt);
    [[nodiscard]] std::optional<RecordingDiscardPrompt> prompt() const { return m_prompt; }
    [[nodiscard]] RecordingDiscardDialog *dialog() const { return m_dialog; }

Q_SIGNALS:
    void promptChanged();

private:
    QWidget *m_host;
    std::function<void(RecordingDiscardPrompt)> m_onConfirm;
    std::optional<RecordingDiscardPrompt> m_prompt;
    QPointer<RecordingDiscardDialog> m_dialog;
};

} // namespace quillary

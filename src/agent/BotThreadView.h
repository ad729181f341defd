#pragma once

#include "BotThreadModel.h"
#include "chat/ChatPromptHeading.h"

#include <QAbstractButton>
#include <QHash>
#include <QPointer>
#include <QWidget>

#include <functional>
#include <optional>

class QLabel;
class QPlainTextEdit;
class QVBoxLayout;

namespace quillary {

class BotColumnLayout;
class BotTurnView;
class ChatSendButton;
class StickToBottomScrollView;

// What a host decides about its conversation view.
struct BotThreadViewOptions {
    QString placeholder;
    // Base text size of the conversation; the composer's is 2 larger.
    qreal textSize = 15;
    // Asked at the moment of sending; false refuses the send silently.
    std::function<bool()> canSend = [] { return true; };
    // Called after each message handed to the model.
    std::function<void()> onSent;
    // Whether an empty conversation shows the large invitation.
    bool emptyPrompt = true;
    // Opens a library item (a saved draft's "View in library"); empty when the host opens none.
    std::function<void(const QString &)> onOpenItem;
};

// The stop button that stands in for send while the agent works: an outlined circle with a
// small square.
class BotStopButton : public QAbstractButton {
    Q_OBJECT
public:
    explicit BotStopButton(QWidget *parent = nullptr);

protected:
    void paintEvent(QPaintEvent *event) override;
};

// The whole conversation with the agent: its turns in a scroll view that follows the newest
// one, the invitation while empty, a small spinner while a conversation loads, and the
// composer with its send or stop button. It keeps only the composer's text and the prompt;
// everything else comes from the model, and every action goes to it. A changed turn updates
// its own view alone. Main thread only.
class BotThreadView : public QWidget {
    Q_OBJECT
public:
    BotThreadView(BotThreadModel *bot, BotThreadViewOptions options, QWidget *parent = nullptr);

    [[nodiscard]] BotThreadModel *bot() const { return m_bot; }
    [[nodiscard]] const BotThreadViewOptions &options() const { return m_options; }
    [[nodiscard]] QPlainTextEdit *composer() const { return m_field; }
    [[nodiscard]] QString draft() const;
    void setDraft(const QString &text);
    [[nodiscard]] ChatSendButton *sendButton() const { return m_send; }
    [[nodiscard]] BotStopButton *stopButton() const { return m_stop; }
    [[nodiscard]] QLabel *tooLongLine() const { return m_tooLong; }
    [[nodiscard]] QWidget *emptyState() const { return m_empty; }
    [[nodiscard]] QLabel *promptLabel() const { return m_prompt; }
    [[nodiscard]] QWidget *spinner() const { return m_spinner; }
    [[nodiscard]] StickToBottomScrollView *transcript() const { return m_scroll; }
    // The view of a turn; null while a turn far from the viewport waits as a placeholder.
    [[nodiscard]] BotTurnView *turnView(const QString &key) const { return m_turnViews.value(key); }
    // The built turn views, in order.
    [[nodiscard]] QList<BotTurnView *> turnViews() const;
    [[nodiscard]] int placeholderCount() const { return int(m_placeholders.size()); }
    // A cheap guess at a turn's height, for the placeholder standing in for it.
    [[nodiscard]] static int estimatedHeight(const BotTurn &turn);
    // Builds the turns waiting within a screen of the viewport, keeping the content in view
    // where it was.
    void buildNearViewport();
    // The draft the reader was last opened on (none before).
    [[nodiscard]] const std::optional<QString> &reading() const { return m_reading; }
    // The lines the composer shows before it scrolls.
    static constexpr int kMaxComposerLines = 6;

    // The send rule: sends the draft when it may go, the agent is idle and the host agrees.
    void submit();
    void openDraft(const QString &draftId);

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;
    void paintEvent(QPaintEvent *event) override;

private:
    void renderTurns();
    void renderState();
    void renderComposer();
    void fitComposer();
    [[nodiscard]] BotTurnView *makeTurnView(const BotTurn &turn, bool busy, bool last);
    [[nodiscard]] QWidget *rowOf(const QString &key) const;

    QPointer<BotThreadModel> m_bot;
    BotThreadViewOptions m_options;
    std::optional<QString> m_reading;

    StickToBottomScrollView *m_scroll = nullptr;
    BotColumnLayout *m_turnColumn = nullptr;
    QWidget *m_empty = nullptr;
    ChatPromptHeading *m_prompt = nullptr;
    QWidget *m_spinner = nullptr;
    QHash<QString, BotTurnView *> m_turnViews;
    QHash<QString, QWidget *> m_placeholders;
    QStringList m_order;
    QLabel *m_tooLong = nullptr;
    QPlainTextEdit *m_field = nullptr;
    ChatSendButton *m_send = nullptr;
    BotStopButton *m_stop = nullptr;
    bool m_emptyShown = false;
};

} // namespace quillary

#pragma once

#include "BotTurn.h"

#include <QAbstractButton>
#include <QHash>
#include <QLabel>
#include <QPointer>
#include <QWidget>

#include <functional>

class QVBoxLayout;

namespace quillary {

class BotPillButton;
class BotStatusLine;
class BotThreadModel;
class MarkdownText;

// A borderless underlined text button ("Undo this run").
class BotLinkButton : public QAbstractButton {
    Q_OBJECT
public:
    BotLinkButton(const QString &title, qreal size, QWidget *parent = nullptr);
    [[nodiscard]] QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent *event) override;
};

// The user's message: plain selectable text on the rounded bubble fill.
class BotUserBubble : public QLabel {
    Q_OBJECT
public:
    BotUserBubble(const QString &text, qreal textSize, QWidget *parent = nullptr);
    // The whole message on one line; the row caps the width and the text wraps below it.
    [[nodiscard]] QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent *event) override;
};

// One turn of an agent conversation: the user's bubble, then what the run produced in a fixed
// order (summary, rows, cards and drafts as they arrived, answer, limit notice, progress, error,
// "Continue in background", notice, "Undo this run"), each only when the turn has something
// for it. It follows the turn value it is given: a new value updates the pieces in place and
// lays out this turn alone. Its controls call the thread model. Main thread only.
class BotTurnView : public QWidget {
    Q_OBJECT
public:
    BotTurnView(const BotTurn &turn, BotThreadModel *bot, qreal textSize, std::function<void(const QString &)> openDraft,
                QWidget *parent = nullptr);

    // The turn and the conversation's state around it: busy (the last turn runs) and whether
    // this is the conversation's last turn. Nothing happens when all three are unchanged.
    void setTurn(const BotTurn &turn, bool busy, bool last);
    [[nodiscard]] const BotTurn &turn() const { return m_turn; }

    // The pieces shown, top to bottom, by name: "bubble", "summary", "row", "card", "draft",
    // "answer", "limit", "task", "status", "error", "continue", "notice", "undoRun".
    [[nodiscard]] QStringList parts() const;
    // The entry views in list order, keyed by entry id.
    [[nodiscard]] QWidget *entryView(const QString &id) const { return m_entryViews.value(id); }
    [[nodiscard]] QLabel *summaryLabel() const { return m_summary; }
    [[nodiscard]] BotStatusLine *statusLine() const { return m_status; }
    [[nodiscard]] QWidget *taskCard() const { return m_task; }
    [[nodiscard]] QLabel *errorLine() const { return m_error; }
    [[nodiscard]] QLabel *noticeLine() const { return m_notice; }
    [[nodiscard]] BotPillButton *continueButton() const { return m_continue; }
    [[nodiscard]] BotLinkButton *undoRunButton() const { return m_undoRun; }
    [[nodiscard]] MarkdownText *answer() const { return m_answer; }

    // The summary line for a turn's labels.
    [[nodiscard]] static QString summaryLine(const QStringList &labels);

private:
    // The pieces in their order; each is made the first time the turn needs it.
    enum Slot { bubbleSlot, summarySlot, entriesSlot, answerSlot, limitSlot, taskSlot, statusSlot, errorSlot,
                continueSlot, noticeSlot, undoRunSlot, slotCount };

    void refresh();
    void refreshEntries();
    void place(Slot slot, QWidget *widget);
    void showSlot(Slot slot, bool shown);
    QLabel *mutedLine(Slot slot, const QString &name, const QString &text);

    BotTurn m_turn;
    QPointer<BotThreadModel> m_bot;
    qreal m_textSize;
    std::function<void(const QString &)> m_openDraft;
    bool m_busy = false;
    bool m_last = false;

    QVBoxLayout *m_column = nullptr;
    QWidget *m_slots[slotCount] = {};
    BotUserBubble *m_bubble = nullptr;
    QLabel *m_summary = nullptr;
    QWidget *m_entries = nullptr;
    QVBoxLayout *m_entryColumn = nullptr;
    QHash<QString, QWidget *> m_entryViews;
    QStringList m_entryOrder;
    MarkdownText *m_answer = nullptr;
    QLabel *m_limit = nullptr;
    QWidget *m_task = nullptr;
    BotStatusLine *m_status = nullptr;
    QLabel *m_error = nullptr;
    BotPillButton *m_continue = nullptr;
    QLabel *m_notice = nullptr;
    BotLinkButton *m_undoRun = nullptr;
};

} // namespace quillary

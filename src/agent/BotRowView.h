#pragma once

#include "BotTurn.h"

#include <QWidget>

#include <functional>

class QLabel;

namespace quillary {

class BotPillButton;

// One action of an agent run inside its turn: the summary (struck through once undone), a
// state word while queued or after a failure, and on the right the undo line or an "Undo"
// pill. Follows the row it is given; keeps nothing else. Main thread only.
class BotRowView : public QWidget {
    Q_OBJECT
public:
    BotRowView(const BotRow &row, std::function<void()> undo, QWidget *parent = nullptr);

    void setRow(const BotRow &row);
    [[nodiscard]] const BotRow &row() const { return m_row; }

    // The pieces as shown, for tests and the accessibility tree.
    [[nodiscard]] QLabel *summaryLabel() const { return m_summary; }
    [[nodiscard]] QLabel *stateLabel() const { return m_state; }
    [[nodiscard]] QLabel *undoLine() const { return m_undoLine; }
    [[nodiscard]] BotPillButton *undoButton() const { return m_undo; }

    // The state word beside the summary ("" for none).
    [[nodiscard]] static QString stateWord(const QString &status);
    // Whether the row offers "Undo".
    [[nodiscard]] static bool offersUndo(const BotRow &row);

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    BotRow m_row;
    QLabel *m_summary = nullptr;
    QLabel *m_state = nullptr;
    QLabel *m_undoLine = nullptr;
    BotPillButton *m_undo = nullptr;
};

} // namespace quillary

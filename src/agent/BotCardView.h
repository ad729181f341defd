#pragma once

#include "BotClient.h"
#include "BotTurn.h"

#include <QAbstractButton>
#include <QList>
#include <QWidget>

#include <functional>

class QLabel;
class QVBoxLayout;

namespace quillary {

class BotButtonRowLayout;

// One choice of a question card: the key in a small outlined square, the label and, when
// given, the description under it; the whole row is the button. Disabled, it draws at 60 %.
class BotOptionRow : public QAbstractButton {
    Q_OBJECT
public:
    BotOptionRow(const BotEvent::Option &option, QWidget *parent = nullptr);

    [[nodiscard]] const BotEvent::Option &option() const { return m_option; }
    [[nodiscard]] QSize sizeHint() const override;
    [[nodiscard]] QSize minimumSizeHint() const override;
    [[nodiscard]] bool hasHeightForWidth() const override { return true; }
    [[nodiscard]] int heightForWidth(int width) const override;

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    [[nodiscard]] int textHeight(int textWidth) const;

    BotEvent::Option m_option;
};

// A question, plan or approval card of an agent turn. It follows the card and the busy flag it
// is given and turns a click into one answer with its label; it keeps nothing else.
// Main thread only.
class BotCardView : public QWidget {
    Q_OBJECT
public:
    using AnswerHandler = std::function<void(const BotClient::Answer &, const QString &)>;

    BotCardView(const BotCard &card, bool busy, AnswerHandler onAnswer, QWidget *parent = nullptr);

    void setCard(const BotCard &card, bool busy);
    [[nodiscard]] const BotCard &card() const { return m_card; }
    [[nodiscard]] bool busy() const { return m_busy; }

    // The answer controls as shown, in order (option rows or pill buttons).
    [[nodiscard]] const QList<QAbstractButton *> &controls() const { return m_controls; }
    // The plan's button row, when the card shows one.
    [[nodiscard]] BotButtonRowLayout *planButtons() const { return m_planButtons; }
    // The texts the card shows, top to bottom (controls and the answered line included).
    [[nodiscard]] QStringList texts() const;

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    void rebuild();
    void updateEnabled();
    QLabel *addText(const QString &text, qreal size, bool medium, const QColor &color);
    void addAnsweredLine();
    void addButtons(bool rowLayout);

    BotCard m_card;
    bool m_busy = false;
    AnswerHandler m_onAnswer;
    QVBoxLayout *m_column = nullptr;
    QList<QAbstractButton *> m_controls;
    BotButtonRowLayout *m_planButtons = nullptr;
};

} // namespace quillary

#pragma once

#include "BotTurn.h"

#include <QWidget>

class QAbstractButton;
class QLabel;

namespace quillary {

class BotPillButton;

// The chip a turn shows for each draft its run wrote. Working notes are a plain underlined
// "Working notes" link; any other draft is an outlined row with its title, "Draft, not in your
// library yet" and an "Open" pill. Either way a click asks for the draft reader.
class BotDraftCard : public QWidget {
    Q_OBJECT
public:
    explicit BotDraftCard(const BotDraftRef &draft, QWidget *parent = nullptr);

    const BotDraftRef &draft() const { return m_draft; }
    // The same draft as its turn now has it (its title may have changed).
    void setDraft(const BotDraftRef &draft);
    // The control that opens the reader: the link for working notes, else the "Open" pill.
    QAbstractButton *openControl() const { return m_open; }
    // The title line (null for working notes).
    QLabel *titleLabel() const { return m_title; }

Q_SIGNALS:
    void openRequested(const QString &draftId);

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    BotDraftRef m_draft;
    QAbstractButton *m_open = nullptr;
    QLabel *m_title = nullptr;
};

} // namespace quillary

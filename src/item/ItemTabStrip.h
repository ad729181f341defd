#pragma once

#include "item/ItemPageRules.h"

#include <QList>
#include <QString>
#include <QWidget>

namespace quillary {

class ChipRowScroller;
class ItemPageState;
class ChatChip;
class AppModel;

// One chip of the page's tab strip.
struct ItemTabChip {
    enum class Action { newDraft, adapt, create, open };
    QString label;
    Action action = Action::open;
    ItemTab target;       // for open
    QString documentId;   // a document's chip: its delete control names it
    bool active = false;
    bool tinted = false;
    int row = 1;          // 0: the action row, 1: the documents row
    bool operator==(const ItemTabChip &) const = default;
};

QList<ItemTabChip> itemTabChips(const ItemPageState &page, bool botAvailable);
// The Adapt chip's label, or none when the chip is not offered.
std::optional<QString> itemAdaptChipLabel(const ItemPageState &page);

// The two rows of chips with the hairline under them.
class ItemTabStrip : public QWidget {
    Q_OBJECT
public:
    explicit ItemTabStrip(QWidget *parent = nullptr);
    void setChips(const QList<ItemTabChip> &chips);
    // Puts the item chat's chip at the trailing end of the first row (none while null).
    void setChatModel(AppModel *model);
    [[nodiscard]] ChatChip *chatChip() const { return m_chatChip; }

Q_SIGNALS:
    void chipClicked(const ItemTabChip &chip);
    void deleteClicked(const QString &documentId);

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    QList<ItemTabChip> m_chips;
    QWidget *m_rows[2] = {nullptr, nullptr};
    // The chips of each row, rebuilt by setChips; the chat chip stays beside row 0's.
    QWidget *m_chipRows[2] = {nullptr, nullptr};
    ChipRowScroller *m_scrolls[2] = {nullptr, nullptr};
    ChatChip *m_chatChip = nullptr;
};

} // namespace quillary

#pragma once

#include "ChatModel.h"

#include <QHash>
#include <QPointer>
#include <QUuid>
#include <QWidget>

#include <functional>

class QScrollArea;
class QScrollBar;
class QVBoxLayout;

namespace quillary {

// The transcript's column of turns. A long conversation opens at its end, so only the turns
// near the viewport get real views; the others stand as empty rows of an estimated height and
// become real views when they scroll near the viewport. The topmost visible row keeps its place
// on screen when a row above it turns out taller or shorter than estimated, or settles its height
// later. Main thread only.
class ChatTurnColumn : public QWidget {
    Q_OBJECT
public:
    using MakeRow = std::function<QWidget *(const ChatModel::Turn &)>;
    using UpdateRow = std::function<void(QWidget *, const ChatModel::Turn &)>;

    ChatTurnColumn(QScrollArea *scroll, MakeRow make, UpdateRow update, QWidget *parent = nullptr);

    // Shows these turns in this order: known rows are updated, new ones are built when they
    // are near the end, and rows of turns no longer there go.
    void setTurns(const QList<ChatModel::Turn> &turns);
    // The real view of a turn; null while it stands as a placeholder or is not shown.
    [[nodiscard]] QWidget *row(const QUuid &id) const;
    [[nodiscard]] bool isBuilt(const QUuid &id) const { return row(id) != nullptr; }
    // Builds the placeholders that lie within a screen of the viewport.
    void buildNearViewport();

    // A cheap guess at a turn's height at the transcript's width.
    [[nodiscard]] static int estimatedHeight(const ChatModel::Turn &turn);

private:
    struct Entry {
        QWidget *widget = nullptr;
        bool built = false;
        ChatModel::Turn turn; // kept while a placeholder stands in
    };
    void build(Entry &entry);
    void scrolled();
    void resized();
    // The topmost visible row and its top in the viewport, kept there when rows above it change
    // height (a placeholder replaced, an answer's text laid out at last).
    void recordAnchor();
    void restoreAnchor();

    QPointer<QScrollArea> m_scroll;
    MakeRow m_make;
    UpdateRow m_update;
    QVBoxLayout *m_layout = nullptr;
    QHash<QUuid, Entry> m_entries;
    QList<QUuid> m_order;
    QPointer<QWidget> m_anchor;
    int m_anchorTop = 0;
    bool m_building = false;
    bool m_restoring = false;
};

// The transcript's scroll indicator: its scroll bar drawn as a slim capsule on the page colour,
// where the style puts the handle (so clicks and drags land as the style expects). The bar is
// repainted on every step of a streamed answer; the stock look fills gradients over all of it.
class ChatTranscriptScrollIndicator : public QObject {
    Q_OBJECT
public:
    // Draws the scroll area's vertical scroll bar from now on.
    static void install(QScrollArea *scroll);

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    using QObject::QObject;
    void paint(QScrollBar *bar);
};

} // namespace quillary

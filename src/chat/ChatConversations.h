#pragma once

#include "api/Conversation.h"

#include <QPointer>
#include <QWidget>

#include <optional>

class QLabel;
class QLineEdit;
class QPushButton;
class QScrollArea;
class QVBoxLayout;

namespace quillary {

class ChatModel;
class Dateline;

// The search of the conversation switcher: the text is searched 250 ms after the last change
// of it (or of the generation, raised after a rename or delete), and an answer that arrives
// after the key changed is dropped. Pure state; the card runs the search.
struct ConversationSearch {
    static constexpr int kDebounceMs = 250;

    QString query;
    int generation = 0;
    // The last answer that still applies; none while no search applies.
    std::optional<QList<Conversation>> results;

    [[nodiscard]] bool isSearching() const;
    [[nodiscard]] QString key() const { return query + QLatin1Char('#') + QString::number(generation); }
    // What the list shows: the results while searching (nothing until the first answer), else all.
    [[nodiscard]] QList<Conversation> listed(const QList<Conversation> &all) const;
    [[nodiscard]] bool showsNoMatch() const { return isSearching() && results && results->isEmpty(); }
    // Takes an answer to the search with this key; false (and nothing changes) when stale.
    bool takeAnswer(const QString &askedKey, QList<Conversation> answer);
};

// The switcher card: "+ New conversation", the search field, and the recent or found
// conversations, each opened, renamed or deleted in place.
class ChatConversationsSwitcher : public QWidget {
    Q_OBJECT
public:
    explicit ChatConversationsSwitcher(ChatModel *chat, QWidget *parent = nullptr);
    ~ChatConversationsSwitcher() override;

    [[nodiscard]] QLineEdit *searchField() const { return m_search; }
    [[nodiscard]] const ConversationSearch &search() const { return m_state; }
    [[nodiscard]] QWidget *list() const { return m_listContent; }
    // The row of a listed conversation, by id.
    [[nodiscard]] QWidget *row(const QString &id) const;
    void beginRename(const Conversation &conversation);
    void commitRename(const Conversation &conversation, const QString &text);
    void remove(const Conversation &conversation);
    void open(const Conversation &conversation);
    // After a rename or delete: the current query is searched again.
    void searchAgain();
    // Called by the search when its answer arrives.
    void takeSearchAnswer(const QString &key, QList<Conversation> answer);

Q_SIGNALS:
    void closeRequested();

protected:
    void paintEvent(QPaintEvent *event) override;
    bool eventFilter(QObject *watched, QEvent *event) override;
    void showEvent(QShowEvent *event) override;

private:
    void restartSearch();
    void stopDebounce();
    void runSearch();
    void renderList();

    QPointer<ChatModel> m_chat;
    ConversationSearch m_state;
    QLineEdit *m_search = nullptr;
    Dateline *m_section = nullptr;
    QScrollArea *m_scroll = nullptr;
    QWidget *m_listContent = nullptr;
    QVBoxLayout *m_listColumn = nullptr;
    // The pending search on the chat model's clock; 0 when none.
    int m_debounce = 0;
    std::optional<QString> m_renamingId;
    QString m_renameText;
};

// The page's title button: the open conversation's title and a chevron; toggles the switcher.
class ChatConversationsHeader : public QWidget {
    Q_OBJECT
public:
    explicit ChatConversationsHeader(ChatModel *chat, QWidget *parent = nullptr);

    [[nodiscard]] bool isOpen() const { return m_switcher != nullptr; }
    // Opens the switcher the way the title button does (0.14 s) or closes it the way a click
    // outside, Escape or the switcher itself does (0.12 s).
    void setOpen(bool open);
    [[nodiscard]] QPushButton *titleButton() const { return m_button; }
    [[nodiscard]] ChatConversationsSwitcher *switcher() const { return m_switcher; }
    [[nodiscard]] QString title() const;
    // Reduced motion brings the switcher in and takes it away at once instead of fading.
    [[nodiscard]] bool reduceMotion() const { return m_reduceMotion; }
    void setReduceMotion(bool reduce) { m_reduceMotion = reduce; }

Q_SIGNALS:
    void openChanged(bool open);

private:
    void applyOpen(bool open, double seconds);
    void refresh();

    QPointer<ChatModel> m_chat;
    QPushButton *m_button = nullptr;
    QVBoxLayout *m_column = nullptr;
    ChatConversationsSwitcher *m_switcher = nullptr;
    bool m_reduceMotion = false;
};

} // namespace quillary

#pragma once

#include <QHash>
#include <QPointer>
#include <QString>
#include <QUuid>
#include <QWidget>

#include <memory>

class QLabel;
class QPlainTextEdit;
class QScrollArea;
class QVBoxLayout;

namespace quillary {

class ChatClient;
class ItemChatModel;
class AppModel;

// The side panel in which the user talks about one library item: the item's one thread, its
// answers streaming in, and a composer. Loads the thread when it comes on screen.
class ItemChatPanel : public QWidget {
    Q_OBJECT
public:
    static constexpr int maxDraftLength = 20000;

    ItemChatPanel(const QString &itemId, AppModel *model, QWidget *parent = nullptr);
    // For tests: the thread over a given chat client.
    ItemChatPanel(const QString &itemId, AppModel *model, ChatClient &client, QWidget *parent = nullptr);

    const QString &itemId() const { return m_itemId; }
    ItemChatModel *chat() const { return m_chat.get(); }
    QPlainTextEdit *composer() const { return m_composer; }
    QWidget *sendButton() const { return m_send; }
    QScrollArea *transcript() const { return m_scroll; }
    bool sendable() const;
    // The send rule of Return and the send button: the draft goes out and the field empties.
    void submit();

protected:
    void showEvent(QShowEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    void build();
    void render();
    void renderComposer();

    QString m_itemId;
    QPointer<AppModel> m_model;
    // Shared with the item's answer in flight, which outlives a closed panel.
    std::shared_ptr<ItemChatModel> m_chat;
    QScrollArea *m_scroll = nullptr;
    QVBoxLayout *m_turns = nullptr;
    QLabel *m_empty = nullptr;
    QWidget *m_fade = nullptr;
    QLabel *m_error = nullptr;
    QLabel *m_tooLong = nullptr;
    QPlainTextEdit *m_composer = nullptr;
    QWidget *m_send = nullptr;
    // One row per turn, by the turn's id, so a streaming answer grows in place.
    QHash<QUuid, QWidget *> m_rows;
    QString m_lastContent;
};

} // namespace quillary

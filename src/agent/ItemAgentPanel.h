#pragma once

#include "BotClient.h"

#include <QPointer>
#include <QWidget>

#include <functional>
#include <memory>

namespace quillary {

class AppModel;
class BotThreadModel;
class BotThreadView;

// The agent in an item's side panel: the conversation view over a thread scoped to the one
// item. The thread is made the first time the panel comes on screen and lives as long as the
// panel; each time the panel shows it resumes the thread (loading the item's history, or
// following a run still going) and each time it leaves the screen the thread's work stops, its
// turns kept. A panel is about one item for its whole life: the host makes a new panel when
// the page shows another item. Main thread only.
class ItemAgentPanel : public QWidget {
    Q_OBJECT
public:
    using MakeModel = std::function<std::unique_ptr<BotThreadModel>(const BotClient::Scope &)>;

    // `makeModel` empty: a thread over the shared agent client.
    ItemAgentPanel(const QString &itemId, AppModel *model, MakeModel makeModel = {}, QWidget *parent = nullptr);
    ~ItemAgentPanel() override;

    [[nodiscard]] const QString &itemId() const { return m_itemId; }
    // Null until the panel first came on screen.
    [[nodiscard]] BotThreadModel *bot() const { return m_bot.get(); }
    [[nodiscard]] BotThreadView *threadView() const { return m_view; }

protected:
    void showEvent(QShowEvent *event) override;
    void hideEvent(QHideEvent *event) override;
    void paintEvent(QPaintEvent *event) override;

private:
    QString m_itemId;
    QPointer<AppModel> m_model;
    MakeModel m_makeModel;
    std::unique_ptr<BotThreadModel> m_bot;
    BotThreadView *m_view = nullptr;
};

} // namespace quillary

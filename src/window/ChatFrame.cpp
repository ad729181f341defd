#include "ChatFrame.h"

#include "chat/ChatDetail.h"

#include <QVBoxLayout>

namespace quillary {

ChatFrame::ChatFrame(ChatModel *chat, BotThreadModel *bot, AppModel *model, QWidget *parent)
    : QWidget(parent)
    , m_chat(chat)
    , m_bot(bot)
    , m_detail(new ChatDetail(chat, model, this))
{
    setObjectName(QStringLiteral("ChatFrame"));
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(m_detail);
}

} // namespace quillary

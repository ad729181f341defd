#include "ChatFrame.h"

namespace quillary {

ChatFrame::ChatFrame(ChatModel *chat, BotThreadModel *bot, AppModel *, QWidget *parent)
    : PagePlaceholder(QStringLiteral("New conversation"), parent)
    , m_chat(chat)
    , m_bot(bot)
{
    setObjectName(QStringLiteral("ChatFrame"));
}

} // namespace quillary

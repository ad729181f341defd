#include "MacChatFrame.h"

namespace quillary {

MacChatFrame::MacChatFrame(ChatModel *chat, BotThreadModel *bot, MacModel *, QWidget *parent)
    : MacPagePlaceholder(QStringLiteral("Quillary"), parent)
    , m_chat(chat)
    , m_bot(bot)
{
    setObjectName(QStringLiteral("MacChatFrame"));
}

} // namespace quillary

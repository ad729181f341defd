/*
 * Titles the placeholder page and keeps the two model pointers without owning them; the third goes
 * unused.
 */
#include "MacChatFrame.h"

namespace quillary {

MacChatFrame::MacChatFrame(ChatModel *chat, BotThreadModel *bot, MacModel *, QWidget *parent)
    : MacPagePlaceholder(QStringLiteral("New conversation"), parent)
    , m_chat(chat)
    , m_bot(bot)
{
    setObjectName(QStringLiteral("MacChatFrame"));
}

} // namespace quillary

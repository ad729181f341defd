#pragma once

namespace quillary::dev {

class DevService;

// The library chat, item chat, deep research, chat attachments, web preference and saved
// sources (ChatRoutes.cpp).
void registerChatRoutes(DevService &service);
// The library agent: scripted runs streamed as events, history, replay, undo and drafts
// (AgentRoutes.cpp).
void registerAgentRoutes(DevService &service);

} // namespace quillary::dev

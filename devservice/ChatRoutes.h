#pragma once

#include <QByteArray>

#include <memory>
#include <vector>

namespace quillary::dev {

class DevService;
class HttpExchange;
struct DevCall;

// Answers with a 200 event stream that sends the lines one by one, a couple of milliseconds of
// the service's clock apart, and ends after the last.
void streamDataLines(DevCall &call, const std::shared_ptr<HttpExchange> &exchange, std::vector<QByteArray> lines);

// The library chat, item chat, deep research, chat attachments, web preference and saved
// sources (ChatRoutes.cpp).
void registerChatRoutes(DevService &service);
// The library agent: scripted runs streamed as events, history, replay, undo and drafts
// (AgentRoutes.cpp).
void registerAgentRoutes(DevService &service);

} // namespace quillary::dev

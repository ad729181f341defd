#pragma once

namespace quillary {

class BotClient;

// Gives the agent's conversation views their draft card, draft reader (over `client`) and
// background task card, each following the desktop's reduce-motion setting. Called once at
// start-up; views made before keep their stand-ins.
void installBotDraftAndTaskPieces(BotClient &client);

} // namespace quillary

/*
 * Keeps one process-wide set of view builders, with every member empty until install() replaces
 * the whole set at once.
 */
#include "BotViewPieces.h"

namespace quillary {
namespace {
BotViewPieces &installedPieces()
{
    static BotViewPieces pieces;
    return pieces;
}
} // namespace

const BotViewPieces &BotViewPieces::installed()
{
    return installedPieces();
}

void BotViewPieces::install(BotViewPieces pieces)
{
    installedPieces() = std::move(pieces);
}

} // namespace quillary

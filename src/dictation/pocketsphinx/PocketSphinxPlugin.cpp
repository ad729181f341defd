/*
 * Each call makes a fresh recogniser, and the returned shared pointer owns it.
 */
#include "PocketSphinxPlugin.h"

#include "dictation/PocketSphinxRecogniser.h"

namespace quillary {

std::shared_ptr<SpeechRecogniser> PocketSphinxPlugin::createRecogniser()
{
    return std::make_shared<PocketSphinxRecogniser>();
}

} // namespace quillary

/*
 * Makes a new EnginePage for each request, moving the options into it.
 */
#include "WebEnginePlugin.h"

#include "media/webengine/EnginePage.h"

namespace quillary {

EmbeddedPage *WebEnginePlugin::createPage(EmbeddedPageOptions options, QWidget *parent)
{
    return new EnginePage(std::move(options), parent);
}

} // namespace quillary

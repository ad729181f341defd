/*
 * Sends a link through the installed opener and reports it to the refusal handler when there is no
 * opener or it returns false; both are kept in function-local statics that start empty.
 */
#include "DesktopLinks.h"

namespace quillary::DesktopLinks {

namespace {

Opener &opener()
{
    static Opener instance;
    return instance;
}

Refusal &refusal()
{
    static Refusal instance;
    return instance;
}

} // namespace

void setOpener(Opener value)
{
    opener() = std::move(value);
}

void setRefusalHandler(Refusal handler)
{
    refusal() = std::move(handler);
}

bool open(const QUrl &url)
{
    if (opener() && opener()(url)) {
        return true;
    }
    refuse(url);
    return false;
}

void refuse(const QUrl &url)
{
    if (refusal()) {
        refusal()(url);
    }
}

} // namespace quillary::DesktopLinks

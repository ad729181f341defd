/*
 * Reads a listed environment variable in development builds and yields nothing in others, a choice
 * fixed at compile time.
 */
#include "DevelopmentKnobs.h"

#include <cstring>

namespace quillary::DevelopmentKnobs {

bool honoured()
{
#if defined(QUILLARY_DEVELOPMENT_BUILD) && QUILLARY_DEVELOPMENT_BUILD
    return true;
#else
    return false;
#endif
}

std::optional<QByteArray> value(const char *name)
{
    if (!honoured()) {
        return std::nullopt;
    }
    bool known = false;
    for (const char *knob : kNames) {
        // strcmp compares the text, since equal names may sit at different addresses.
        known = known || std::strcmp(knob, name) == 0;
    }
    if (!known) {
        return std::nullopt;
    }
    QByteArray text = qgetenv(name);
    if (text.isEmpty()) {
        return std::nullopt;
    }
    return text;
}

} // namespace quillary::DevelopmentKnobs

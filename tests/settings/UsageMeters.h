#pragma once

#include "api/MeUsage.h"

#include <optional>

namespace quillary::test {

// One usage meter as the service would send it; the label is the key in capitals unless given.
inline MeUsage::Meter usageMeter(const char *key, const char *display, double used, double cap, const char *unit,
                                 std::optional<double> percent = std::nullopt, bool resets = true,
                                 const char *label = nullptr)
{
    MeUsage::Meter m;
    m.key = QString::fromUtf8(key);
    m.label = label ? QString::fromUtf8(label) : m.key.toUpper();
    m.display = QString::fromUtf8(display);
    m.used = used;
    m.cap = cap;
    m.unit = QString::fromUtf8(unit);
    m.percent = percent;
    m.resets = resets;
    return m;
}

} // namespace quillary::test

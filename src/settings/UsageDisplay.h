#pragma once

#include "api/MeUsage.h"

#include <optional>

namespace quillary {

// What the Usage tab shows; chosen by the settings window.
struct UsageDisplay {
    enum class Kind { meters, loading, unavailable };
    Kind kind = Kind::loading;
    // Only for meters.
    std::optional<MeUsage> record;

    static UsageDisplay meters(MeUsage record) { return {Kind::meters, std::move(record)}; }
    static UsageDisplay loading() { return {Kind::loading, std::nullopt}; }
    static UsageDisplay unavailable() { return {Kind::unavailable, std::nullopt}; }
    bool operator==(const UsageDisplay &) const = default;
};

// The window's rule: its own record first, else the app model's; a record with meters shows
// them; without a record, or a record without meters, a failed or answered load gives
// unavailable and a pending one loading.
UsageDisplay chooseUsageDisplay(const std::optional<MeUsage> &fetched, const std::optional<MeUsage> &account,
                                bool usageFailed);

} // namespace quillary

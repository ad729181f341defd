#pragma once

#include <QString>
#include <QUrl>

#include <variant>

namespace quillary {

// An update the release-notes panel hands to its banner: the version to announce and where it
// comes from. Nothing in this application makes store offers; a banner that gets one opens its page.
struct UpdateOffer {
    struct Store {
        QUrl url;
        bool operator==(const Store &) const = default;
    };
    struct Updater {
        bool operator==(const Updater &) const = default;
    };
    using Target = std::variant<Store, Updater>;

    QString version;
    Target target = Updater{};

    bool operator==(const UpdateOffer &) const = default;
};

} // namespace quillary

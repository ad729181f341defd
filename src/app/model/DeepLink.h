#pragma once

#include <QList>
#include <QString>

#include <optional>

namespace quillary {

// The commands of the application's "quillarymac" links. The developer probes (frame and
// the debug-* words) count only where developer probes are switched on.
enum class DeepLinkCommand {
    unknown,
    auth,
    open,
    home,
    chat,
    map,
    settings,
    feedback,
    import,
    newNote,
    library,
    frame,
    debugDock,
    debugUndock,
    debugScroll,
    debugShare,
};

// One query item; `value` is absent when the item has no "=" ("tab" as opposed to "tab=").
struct DeepLinkQueryItem {
    QString name;
    std::optional<QString> value;

    bool operator==(const DeepLinkQueryItem &) const = default;
};

// A link read from its raw text. The command word is the link's host exactly as written
// (case kept: links are never passed through a URL type that lower-cases hosts), or, when
// it has no host, its path without the "/" at both ends. Pure value; any thread.
struct DeepLink {
    QString url;
    QString commandWord;
    DeepLinkCommand command = DeepLinkCommand::unknown;
    QList<DeepLinkQueryItem> queryItems;

    // The value of the FIRST item called `name`; absent when there is none or it has no value.
    [[nodiscard]] std::optional<QString> queryValue(const QString &name) const;
    // The "tab" of a settings link, passed on as written.
    [[nodiscard]] std::optional<QString> settingsTab() const { return queryValue(QStringLiteral("tab")); }
    // A library link opens the item chat exactly when its first "chat" item is "1".
    [[nodiscard]] bool libraryChat() const;
    [[nodiscard]] std::optional<QString> librarySelect() const { return queryValue(QStringLiteral("select")); }
    // The first item called `name` read as a number in the C locale (the whole text, no
    // leading blank; decimal and exponent forms), else `fallback`. The result may be
    // infinite or NaN when the text says so; callers that need an integer check it.
    [[nodiscard]] double queryNumber(const QString &name, double fallback) const;
    [[nodiscard]] bool isDeveloperProbe() const;
};

[[nodiscard]] DeepLink parseDeepLink(const QString &url, bool developerProbesEnabled);

// The selection words of a library link's "select" item; any other text is an item id.
inline constexpr QStringView deepLinkSelectFirst = u"first";
inline constexpr QStringView deepLinkSelectFirstNote = u"firstNote";
inline constexpr QStringView deepLinkSelectNewestNote = u"newestNote";

} // namespace quillary

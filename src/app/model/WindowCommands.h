#pragma once

#include <QString>
#include <QStringList>
#include <QVariant>
#include <QVariantMap>

#include <optional>

namespace quillary {

class NotificationBus;

// Commands that cross the window without a direct reference, posted by name on the
// notification bus. A command that no observer takes when it is posted is lost.
namespace WindowCommands {
inline constexpr auto kSettings = "quillary.mac.settings";
inline constexpr auto kImport = "quillary.mac.import";
inline constexpr auto kFeedback = "quillary.mac.feedback";
inline constexpr auto kWhatsNew = "quillary.mac.whatsNew";
inline constexpr auto kCapture = "quillary.mac.capture";
inline constexpr auto kLibraryReload = "quillary.mac.library.reload";
inline constexpr auto kEditorCommand = "quillary.mac.editor.command";
inline constexpr auto kEditorFocus = "quillary.mac.editor.focus";
inline constexpr auto kSearchFocus = "quillary.mac.search.focus";
inline constexpr auto kFindFocus = "quillary.mac.find.focus";
inline constexpr auto kSavebarPaste = "quillary.mac.savebar.paste";
inline constexpr auto kSavebarSave = "quillary.mac.savebar.save";
inline constexpr auto kNoteImageLoaded = "quillary.mac.noteImageLoaded";
inline constexpr auto kSigninGoogle = "quillary.mac.signin.google";
inline constexpr auto kGuideReplay = "quillary.mac.guide.replay";

// Every command name above.
QStringList all();

// The bus carries a notification's object in its user info under this key.
inline constexpr auto kObjectKey = "object";

// Posts a command with no object, or with a text or Bool object.
void post(NotificationBus &bus, const char *name);
void post(NotificationBus &bus, const char *name, const QString &text);
void post(NotificationBus &bus, const char *name, bool flag);
// The object of a delivery, when it is a text; anything else counts as no object.
std::optional<QString> textObject(const QVariantMap &userInfo);
// The object of a delivery, when it is a Bool.
std::optional<bool> boolObject(const QVariantMap &userInfo);
} // namespace WindowCommands

} // namespace quillary

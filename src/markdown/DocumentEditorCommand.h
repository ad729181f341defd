#pragma once

#include <QList>
#include <QString>
#include <QVariantMap>

#include <optional>

namespace quillary {

// The editor's formatting commands by name. Every part of the application that formats a
// note addresses the editor by these names only: posted as the notification
// "quillary.mac.editor.command" (the name is the notification's object, carried under
// kEditorCommandObjectKey in the user info), or handed over as a value by the slash menu.
enum class DocumentEditorCommand {
    bold,
    italic,
    strike,
    inlineCode,
    underline,
    highlight,
    h1,
    h2,
    h3,
    bullet,
    numbered,
    todo,
    quote,
    paragraph,
    link,
    indent,
    outdent,
    insertImage,
};

inline constexpr auto kEditorCommandNotification = "quillary.mac.editor.command";
// Where a notification's object travels in the user info of the notification bus.
inline constexpr auto kEditorCommandObjectKey = "object";

// The command whose raw value is exactly name (case-sensitive); none for any other string.
[[nodiscard]] std::optional<DocumentEditorCommand> editorCommandFromRaw(const QString &name);
[[nodiscard]] QString rawValue(DocumentEditorCommand command);
// The eighteen commands, "bold" first and "insertImage" last.
[[nodiscard]] QList<DocumentEditorCommand> allEditorCommands();
// The command a posted notification names; none when its object is missing or not a string.
[[nodiscard]] std::optional<DocumentEditorCommand> editorCommandFromNotification(const QVariantMap &userInfo);
// The key sequence (portable text, Ctrl for Command and Alt for Option) that the Format menu
// gives a command; empty when it has none. The editor leaves these keys to the menu.
[[nodiscard]] QString editorCommandShortcut(DocumentEditorCommand command);
// The user info that carries a command's name.
[[nodiscard]] QVariantMap editorCommandUserInfo(DocumentEditorCommand command);

} // namespace quillary

/*
 * Translates editor commands between enum value, name, key sequence and notification user info.
 * Two constant tables are indexed by the enum's numeric value, so enum and tables must keep the
 * same order and length. A notification is built from rawValue() and read back through
 * editorCommandFromRaw(), which makes the name the only thing that travels.
 */
#include "markdown/DocumentEditorCommand.h"

#include <array>

namespace quillary {

namespace {

// A new command needs its entry at the same position here and in kShortcuts. Too few entries still
// compile and leave null pointers at the end.
constexpr std::array<const char16_t *, 18> kRawValues = {
    u"bold", u"italic", u"strike", u"inlineCode", u"underline", u"highlight", u"h1", u"h2", u"h3",
    u"bullet", u"numbered", u"todo", u"quote", u"paragraph", u"link", u"indent", u"outdent", u"insertImage",
};

// In command order; quote, paragraph and insertImage have none.
constexpr std::array<const char *, 18> kShortcuts = {
    "Ctrl+B", "Ctrl+I", "Ctrl+Shift+X", "Ctrl+E", "Ctrl+U", "Ctrl+Shift+H", "Ctrl+Alt+1", "Ctrl+Alt+2", "Ctrl+Alt+3",
    "Ctrl+Shift+8", "Ctrl+Shift+9", "Ctrl+Shift+L", "", "", "Ctrl+K", "Ctrl+]", "Ctrl+[", "",
};

} // namespace

QString editorCommandShortcut(DocumentEditorCommand command)
{
    return QString::fromLatin1(kShortcuts[size_t(command)]);
}

std::optional<DocumentEditorCommand> editorCommandFromRaw(const QString &name)
{
    for (size_t i = 0; i < kRawValues.size(); ++i) {
        if (name == QStringView(kRawValues[i])) {
            return static_cast<DocumentEditorCommand>(i);
        }
    }
    return std::nullopt;
}

QString rawValue(DocumentEditorCommand command)
{
    return QString::fromUtf16(kRawValues[size_t(command)]);
}

QList<DocumentEditorCommand> allEditorCommands()
{
    QList<DocumentEditorCommand> all;
    for (size_t i = 0; i < kRawValues.size(); ++i) {
        all << static_cast<DocumentEditorCommand>(i);
    }
    return all;
}

std::optional<DocumentEditorCommand> editorCommandFromNotification(const QVariantMap &userInfo)
{
    // A missing key yields an invalid QVariant, whose type is not QString, so the one check covers
    // both cases. Without it, toString() would turn a number into text.
    const QVariant object = userInfo.value(QString::fromLatin1(kEditorCommandObjectKey));
    if (object.typeId() != QMetaType::QString) {
        return std::nullopt;
    }
    return editorCommandFromRaw(object.toString());
}

QVariantMap editorCommandUserInfo(DocumentEditorCommand command)
{
    return {{QString::fromLatin1(kEditorCommandObjectKey), rawValue(command)}};
}

} // namespace quillary

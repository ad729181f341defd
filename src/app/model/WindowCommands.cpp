/*
 * Turns window commands into named posts on the bus and reads their payloads back. The post
 * overloads wrap an optional object in a one-entry map under kObjectKey, and textObject and
 * boolObject unwrap it on the receiving side by exact type.
 */
#include "app/model/WindowCommands.h"

#include "platform/NotificationBus.h"

namespace quillary::WindowCommands {

QStringList all()
{
    QStringList names;
    // Written out by hand, so a command name added to the header must be added here as well.
    for (const char *name : {kSettings, kImport, kFeedback, kWhatsNew, kCapture, kLibraryReload, kEditorCommand,
                             kEditorFocus, kSearchFocus, kFindFocus, kSavebarPaste, kSavebarSave, kNoteImageLoaded,
                             kSigninGoogle, kGuideReplay}) {
        names.append(QString::fromLatin1(name));
    }
    return names;
}

void post(NotificationBus &bus, const char *name)
{
    bus.post(QString::fromLatin1(name));
}

// The text must already be a QString: a bare string literal converts to bool first and would pick
// the flag overload.
void post(NotificationBus &bus, const char *name, const QString &text)
{
    bus.post(QString::fromLatin1(name), {{QString::fromLatin1(kObjectKey), text}});
}

void post(NotificationBus &bus, const char *name, bool flag)
{
    bus.post(QString::fromLatin1(name), {{QString::fromLatin1(kObjectKey), flag}});
}

std::optional<QString> textObject(const QVariantMap &userInfo)
{
    const QVariant object = userInfo.value(QString::fromLatin1(kObjectKey));
    // A missing key gives an invalid variant and ends here too, while an empty text still counts
    // as an object.
    if (object.typeId() != QMetaType::QString) {
        return std::nullopt;
    }
    return object.toString();
}

std::optional<bool> boolObject(const QVariantMap &userInfo)
{
    const QVariant object = userInfo.value(QString::fromLatin1(kObjectKey));
    if (object.typeId() != QMetaType::Bool) {
        return std::nullopt;
    }
    return object.toBool();
}

} // namespace quillary::WindowCommands

/*
 * Holds the main window's current page and the requests and notices passed between its parts, and
 * announces changes by signal. The setters store through storeChanged, which suppresses the change
 * signal when the value is equal; navigate and setItemChatOpen also emit a second signal on each
 * call. Values are stored before a signal goes out, so a slot that reads back sees the new state.
 */
#include "app/model/Navigation.h"

#include "platform/Diagnostics.h"

#include <utility>

namespace quillary {

namespace {

// Stores a value and tells whether it changed.
template <typename T, typename U>
bool storeChanged(T &field, U &&value)
{
    // Compared before forwarding, since an rvalue may be moved from by the assignment.
    if (field == value) {
        return false;
    }
    field = std::forward<U>(value);
    return true;
}

} // namespace

Navigation::Navigation(QObject *parent) : QObject(parent) {}

QString Navigation::destinationName(Destination destination)
{
    switch (destination) {
    case Destination::home:
        return QStringLiteral("home");
    case Destination::library:
        return QStringLiteral("library");
    case Destination::chat:
        return QStringLiteral("chat");
    case Destination::map:
        return QStringLiteral("map");
    }
    // Reached only by a value outside the enumerators; the switch has no default, so compilers can
    // warn when a new destination is not handled.
    return QString();
}

void Navigation::navigate(Destination destination)
{
    addDiagnosticBreadcrumb(QString::fromLatin1(DiagnosticBreadcrumbs::kNavigation));
    if (storeChanged(m_destination, destination)) {
        Q_EMIT destinationChanged();
    }
    // Comes after destinationChanged, so listeners to both hear of the change first.
    Q_EMIT navigated(destination);
}

void Navigation::setRecordStudioRequested(bool on)
{
    if (storeChanged(m_recordStudioRequested, on)) {
        Q_EMIT recordStudioRequestedChanged();
    }
}

void Navigation::setSettingsRequested(bool on)
{
    if (storeChanged(m_settingsRequested, on)) {
        Q_EMIT settingsRequestedChanged();
    }
}

void Navigation::setSaveBarFocusRequested(bool on)
{
    if (storeChanged(m_saveBarFocusRequested, on)) {
        Q_EMIT saveBarFocusRequestedChanged();
    }
}

void Navigation::setChatOpenRequest(std::optional<QString> id)
{
    // Asking for the same id twice is silent unless the request was reset in between.
    if (storeChanged(m_chatOpenRequest, std::move(id))) {
        Q_EMIT chatOpenRequestChanged();
    }
}

void Navigation::setItemChatOpen(bool open)
{
    // Copied first because storeChanged overwrites the member.
    const bool old = m_itemChatOpen;
    if (storeChanged(m_itemChatOpen, open)) {
        Q_EMIT itemChatOpenChanged();
    }
    Q_EMIT itemChatOpenAssigned(old);
}

void Navigation::setSaveRefusal(std::optional<SaveRefusalNotice> notice)
{
    // A repeated refusal with the same message is not announced again until the notice is cleared.
    if (storeChanged(m_saveRefusal, std::move(notice))) {
        Q_EMIT saveRefusalChanged();
    }
}

void Navigation::setRefusalNotice(std::optional<RefusalNotice> notice)
{
    if (storeChanged(m_refusalNotice, std::move(notice))) {
        Q_EMIT refusalNoticeChanged();
    }
}

} // namespace quillary

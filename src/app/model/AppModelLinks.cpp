#include "app/model/AppModel.h"

#include "app/model/DeepLink.h"
#include "app/model/WindowCommands.h"
#include "platform/Diagnostics.h"

#include <QPointer>

namespace quillary {

namespace {

bool isLocalNote(const LibraryItem &row)
{
    return row.url.startsWith(QLatin1String("urn:manual:note"));
}

std::optional<QString> firstLocalNote(const QList<LibraryItem> &rows)
{
    for (const LibraryItem &row : rows) {
        if (isLocalNote(row)) {
            return row.userItemId;
        }
    }
    return std::nullopt;
}

} // namespace

void AppModel::handleDeepLink(const QString &url)
{
    // The developer words are commands only while the window's probes are installed.
    const DeepLink link = parseDeepLink(url, static_cast<bool>(m_developerProbes));
    // Every link leaves a trace, also one that does nothing; a no-op until reporting started.
    addDiagnosticBreadcrumb(QString::fromLatin1(DiagnosticBreadcrumbs::kNavigation));

    switch (link.command) {
    case DeepLinkCommand::unknown:
    case DeepLinkCommand::open:
        // "open" only makes the platform bring the window forward.
        return;
    case DeepLinkCommand::auth:
        // When no Google sign-in waits, the link is spent without effect.
        if (m_services.googleCallback) {
            m_services.googleCallback(link.url);
        }
        return;
    case DeepLinkCommand::home:
        navigate(Destination::home);
        return;
    case DeepLinkCommand::chat:
        navigate(Destination::chat);
        return;
    case DeepLinkCommand::map:
        navigate(Destination::map);
        return;
    case DeepLinkCommand::settings:
        if (m_services.bus) {
            if (const std::optional<QString> tab = link.settingsTab()) {
                WindowCommands::post(*m_services.bus, WindowCommands::kSettings, *tab);
            } else {
                WindowCommands::post(*m_services.bus, WindowCommands::kSettings);
            }
        }
        return;
    case DeepLinkCommand::feedback:
        if (m_services.bus) {
            WindowCommands::post(*m_services.bus, WindowCommands::kFeedback);
        }
        return;
    case DeepLinkCommand::import:
        if (m_services.bus) {
            WindowCommands::post(*m_services.bus, WindowCommands::kImport);
        }
        return;
    case DeepLinkCommand::newNote: {
        navigate(Destination::library);
        QCoro::Task<void> create = createNote();
        return;
    }
    case DeepLinkCommand::library: {
        navigate(Destination::library);
        const bool chat = link.libraryChat();
        const std::optional<QString> select = link.librarySelect();
        if (chat && select) {
            // Kept as written, also a selection word: the item page compares it with its id.
            setChatOpenRequest(*select);
        }
        // A library link without "chat=1" closes the item chat.
        setItemChatOpen(chat);
        if (select) {
            QCoro::Task<void> selection = applyLinkSelection(*select);
        }
        return;
    }
    case DeepLinkCommand::frame:
    case DeepLinkCommand::debugDock:
    case DeepLinkCommand::debugUndock:
    case DeepLinkCommand::debugScroll:
    case DeepLinkCommand::debugShare:
        if (m_developerProbes) {
            m_developerProbes(link);
        }
        return;
    }
}

QCoro::Task<void> AppModel::applyLinkSelection(QString selection)
{
    QPointer<AppModel> self(this);
    const quint64 generation = m_sessionGeneration;
    if (m_items.isEmpty()) {
        try {
            QCoro::Task<void> load = reload();
            co_await std::move(load);
        } catch (...) {
            // The selection works on whatever the lists hold.
        }
        if (!self || !sameSession(generation)) {
            co_return;
        }
    }

    std::optional<QString> id;
    if (selection == deepLinkSelectFirstNote) {
        id = firstLocalNote(m_pinned);
        if (!id) {
            id = firstLocalNote(m_items);
        }
    } else if (selection == deepLinkSelectNewestNote) {
        // Pinned rows are not ordered by age, so they never count as the newest.
        id = firstLocalNote(m_items);
    } else if (selection == deepLinkSelectFirst) {
        if (!m_pinned.isEmpty()) {
            id = m_pinned.first().userItemId;
        } else if (!m_items.isEmpty()) {
            id = m_items.first().userItemId;
        }
    } else {
        selectItem(selection);
        co_return;
    }
    // No row found clears the selection; the cached item stays for the page that shows it.
    setSelectedId(std::move(id));
}

} // namespace quillary

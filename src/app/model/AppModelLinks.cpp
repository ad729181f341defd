#include "app/model/AppModel.h"

#include "app/model/DeepLink.h"
#include "app/model/WindowCommands.h"
#include "platform/Clock.h"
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
        m_navigation.navigate(Destination::home);
        return;
    case DeepLinkCommand::chat:
        m_navigation.navigate(Destination::chat);
        return;
    case DeepLinkCommand::map:
        m_navigation.navigate(Destination::map);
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
        m_navigation.navigate(Destination::library);
        // Anyone may hand us links, as many as they like: a burst of creating links (each within
        // a short while of the one before) makes one note; only a later one makes another.
        Clock &clock = m_services.clock ? *m_services.clock : Clock::shared();
        const qint64 now = clock.monotonicMs();
        const bool sameBurst = m_lastCreatingLinkMs && now - *m_lastCreatingLinkMs < kCreatingLinkBurstMs;
        m_lastCreatingLinkMs = now;
        if (!sameBurst) {
            QCoro::Task<void> create = m_actions.createNote();
        }
        return;
    }
    case DeepLinkCommand::library: {
        m_navigation.navigate(Destination::library);
        const bool chat = link.libraryChat();
        const std::optional<QString> select = link.librarySelect();
        if (chat && select) {
            // Kept as written, also a selection word: the item page compares it with its id.
            m_navigation.setChatOpenRequest(*select);
        }
        // A library link without "chat=1" closes the item chat.
        m_navigation.setItemChatOpen(chat);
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
    const quint64 generation = m_session.sessionGeneration();
    const bool word = selection == deepLinkSelectFirstNote || selection == deepLinkSelectNewestNote ||
                      selection == deepLinkSelectFirst;
    if (word && m_library.scope().kind == LibraryModel::Scope::Kind::trash) {
        // The words name the library's own rows; an id leaves the Trash as it is selected.
        QCoro::Task<void> leave = m_library.showScope(LibraryModel::Scope::all());
        co_await std::move(leave);
        if (!self || !m_session.sameSession(generation)) {
            co_return;
        }
    }
    if (m_library.items().isEmpty()) {
        try {
            QCoro::Task<void> load = m_library.reload();
            co_await std::move(load);
        } catch (...) {
            // The selection works on whatever the lists hold.
        }
        if (!self || !m_session.sameSession(generation)) {
            co_return;
        }
    }

    std::optional<QString> id;
    if (selection == deepLinkSelectFirstNote) {
        id = firstLocalNote(m_library.pinned());
        if (!id) {
            id = firstLocalNote(m_library.items());
        }
    } else if (selection == deepLinkSelectNewestNote) {
        // Pinned rows are not ordered by age, so they never count as the newest.
        id = firstLocalNote(m_library.items());
    } else if (selection == deepLinkSelectFirst) {
        if (!m_library.pinned().isEmpty()) {
            id = m_library.pinned().first().userItemId;
        } else if (!m_library.items().isEmpty()) {
            id = m_library.items().first().userItemId;
        }
    } else {
        m_library.selectItem(selection);
        co_return;
    }
    // No row found clears the selection; the cached item stays for the page that shows it.
    m_library.setSelectedId(std::move(id));
}

} // namespace quillary

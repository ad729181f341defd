#pragma once

#include "api/ShareLink.h"

#include <QObject>
#include <QString>
#include <QUrl>

#include <functional>
#include <optional>

namespace quillary {

class APIClient;
class Clock;

// The address of a share link: the API base URL with "s/<slug>" appended as path
// components, exactly one slash apart.
[[nodiscard]] QString shareLinkAddress(const QUrl &apiBase, const QString &slug);

// The corner panel's state: its two sections and the share link's create, copy and disable
// steps. The item page owns the link's value and follows shareLinkChanged. Main thread only;
// requests finish (and are dropped) after the panel is gone.
//
// A disable clears the link only when the service confirms it (2xx) or no longer knows the
// link (404); otherwise the link stays shown, disableFailed says why, and the user may retry.
class CornerPanelShare : public QObject {
    Q_OBJECT
public:
    static constexpr qint64 kCopiedMs = 1200;
    static constexpr int kSectionAnimationMs = 120;

    struct Services {
        APIClient *api = nullptr;
        Clock *clock = nullptr;
        // Writes the address to the clipboard; the item page's copy action.
        std::function<void(const ShareLink &)> copyShare;
        // The system beep of a failed create.
        std::function<void()> beep;
    };

    CornerPanelShare(QString itemId, std::optional<QString> shareOutputId, std::optional<ShareLink> link,
                     Services services, QObject *parent = nullptr);
    ~CornerPanelShare() override;

    [[nodiscard]] const std::optional<ShareLink> &shareLink() const { return m_link; }
    [[nodiscard]] bool creatingLink() const { return m_creating; }
    [[nodiscard]] bool copied() const { return m_copied; }
    [[nodiscard]] bool exportOpen() const { return m_exportOpen; }
    [[nodiscard]] bool shareOpen() const { return m_shareOpen; }
    // The shown link's whole address; empty without a link.
    [[nodiscard]] QString address() const;
    // The line shown under the link after a failed disable; empty otherwise.
    [[nodiscard]] const QString &disableFailed() const { return m_disableFailed; }

    void toggleExport();
    void toggleShare();
    void createLink();
    void copyLink();
    void disableLink();

    static QString disableFailedText() { return QStringLiteral("The link could not be disabled. Try again."); }

Q_SIGNALS:
    void changed();
    void shareLinkChanged(const std::optional<ShareLink> &link);
    // A create or disable request ended (tests wait for it).
    void requestFinished();

private:
    friend struct CornerPanelShareAccess;
    void setLink(std::optional<ShareLink> link);
    void finishCreate(std::optional<ShareLink> link);
    void finishDisable(const QString &shareId, bool cleared);

    QString m_itemId;
    std::optional<QString> m_outputId;
    std::optional<ShareLink> m_link;
    Services m_services;
    bool m_creating = false;
    bool m_exportOpen = false;
    bool m_shareOpen = false;
    bool m_copied = false;
    // Each press of Copy runs its own 1.2 s.
    QList<int> m_copyTimerIds;
    QString m_disableFailed;
};

} // namespace quillary

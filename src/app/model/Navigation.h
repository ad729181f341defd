#pragma once

#include "api/QuotaRefusals.h"

#include <QObject>
#include <QString>

#include <optional>

namespace quillary {

// A save or recording that the service refused for a quota, as the save bar shows it.
struct SaveRefusalNotice {
    QString message;
    bool operator==(const SaveRefusalNotice &) const = default;
};

// The page the main window shows and the requests between its windows and pages: one-shot
// requests (one party sets them, the party that acts on them resets them), the item chat's
// state and the refusal notices the shell and the save bar present.
class Navigation : public QObject {
    Q_OBJECT
public:
    enum class Destination { home, library, chat, map };

    explicit Navigation(QObject *parent = nullptr);

    Destination destination() const { return m_destination; }
    // The one way to change the page the main window shows.
    void navigate(Destination destination);
    static QString destinationName(Destination destination);

    bool recordStudioRequested() const { return m_recordStudioRequested; }
    void setRecordStudioRequested(bool on);
    bool settingsRequested() const { return m_settingsRequested; }
    void setSettingsRequested(bool on);
    bool saveBarFocusRequested() const { return m_saveBarFocusRequested; }
    void setSaveBarFocusRequested(bool on);
    const std::optional<QString> &chatOpenRequest() const { return m_chatOpenRequest; }
    void setChatOpenRequest(std::optional<QString> id);

    bool itemChatOpen() const { return m_itemChatOpen; }
    // Every assignment announces itemChatOpenAssigned with the old value, also when it did
    // not change.
    void setItemChatOpen(bool open);

    // The notice of the last save that the service refused for a quota; under the save bar.
    const std::optional<SaveRefusalNotice> &saveRefusal() const { return m_saveRefusal; }
    void setSaveRefusal(std::optional<SaveRefusalNotice> notice);
    // The notice of the last quota cap refusal of a library action or a save; the shell
    // presents it and clears it.
    const std::optional<RefusalNotice> &refusalNotice() const { return m_refusalNotice; }
    void setRefusalNotice(std::optional<RefusalNotice> notice);

Q_SIGNALS:
    void destinationChanged();
    // After every navigate(), also to the page already shown.
    void navigated(Navigation::Destination destination);
    void recordStudioRequestedChanged();
    void settingsRequestedChanged();
    void saveBarFocusRequestedChanged();
    void chatOpenRequestChanged();
    void itemChatOpenChanged();
    void itemChatOpenAssigned(bool old);
    void saveRefusalChanged();
    void refusalNoticeChanged();

private:
    Destination m_destination = Destination::home;
    bool m_recordStudioRequested = false;
    bool m_settingsRequested = false;
    bool m_saveBarFocusRequested = false;
    std::optional<QString> m_chatOpenRequest;
    bool m_itemChatOpen = false;
    std::optional<SaveRefusalNotice> m_saveRefusal;
    std::optional<RefusalNotice> m_refusalNotice;
};

} // namespace quillary

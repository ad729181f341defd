#pragma once

#include "api/PersonalProfile.h"
#include "platform/CancelToken.h"
#include "settings/MemoryBank.h"

#include <QHash>
#include <QObject>
#include <QPointer>
#include <QSet>

#include <QCoroTask>

#include <exception>
#include <optional>

namespace quillary {

class APIClient;
class AppModel;

// The state of the Profile and Memory tabs (one instance per showing of a tab): the load,
// the profile form with its limits, the memory list with its editor, the two confirmations,
// and the one action runner with its busy flag and status lines. Main thread only.
class PersonalProfileModel : public QObject {
    Q_OBJECT
public:
    enum class Section { profile, memory };
    enum class Action { saveProfile, resetLearnedProfile, addMemory, saveMemory, forgetMemory };

    // Form limits in user-perceived characters, spaces included.
    static constexpr int kNameLimit = 80;
    static constexpr int kOccupationLimit = 80;
    static constexpr int kNoteLimit = 500;
    static constexpr auto kSavedText = "Saved";

    PersonalProfileModel(Section section, APIClient *api, AppModel *model, QObject *parent = nullptr);
    // Cancels the load started on appearance; action tasks run on.
    ~PersonalProfileModel() override;

    Section section() const { return m_section; }
    const std::optional<PersonalProfile> &profile() const { return m_profile; }
    const QString &name() const { return m_name; }
    const QString &occupation() const { return m_occupation; }
    const QString &note() const { return m_note; }
    const QList<ProfileMemory> &memories() const { return m_memories; }
    const QHash<QString, QString> &drafts() const { return m_drafts; }
    const QString &newMemory() const { return m_newMemory; }
    const QSet<QString> &expandedKinds() const { return m_expandedKinds; }
    const std::optional<QString> &editingID() const { return m_editingID; }
    const std::optional<ProfileMemory> &deleting() const { return m_deleting; }
    bool confirmReset() const { return m_confirmReset; }
    bool busy() const { return m_busy; }
    bool loaded() const { return m_loaded; }
    const std::optional<QString> &message() const { return m_message; }
    const std::optional<QString> &failure() const { return m_failure; }

    // The appearance load, tied to this instance. Once only.
    void appear();
    // "Retry": a load of its own, not tied to this instance.
    void retry();

    // --- Profile form ---
    void setName(const QString &text);
    void setOccupation(const QString &text);
    void setNote(const QString &text);
    // Each field within its limit; empty and unchanged fields may be saved.
    bool canSaveProfile() const;
    // Words the user typed and has not saved: the form's fields against what was loaded or last
    // saved (Profile); a memory being added or an edit of one (Memory).
    bool hasUnsavedWords() const;
    void saveProfile() { perform(Action::saveProfile); }

    // --- Learned profile ---
    // The lines under "What Quillary has learned", in order.
    QStringList learnedLines() const;
    void requestReset();
    void cancelReset();
    // "Reset" in the confirmation: closes it and runs the reset.
    void confirmResetNow();

    // --- Memories ---
    void setNewMemory(const QString &text);
    bool canAddMemory() const { return MemoryBank::isValidMemoryText(m_newMemory); }
    void addMemory() { perform(Action::addMemory); }
    void setKindExpanded(const QString &kind, bool open);
    // Opens a memory for editing; nothing while another is open.
    void startEditing(const QString &memoryId);
    // The editor's text: its draft, else the memory's content.
    QString draftText(const ProfileMemory &memory) const;
    void setDraft(const QString &memoryId, const QString &text);
    void cancelEditing(const QString &memoryId);
    void saveMemory(const ProfileMemory &memory);
    void requestForget(const ProfileMemory &memory);
    void cancelForget();
    // "Forget" in the confirmation: closes it, then forgets that memory.
    void confirmForget();

    // Runs one action: busy while it runs, then "Saved" or the failure text.
    void perform(Action action, const std::optional<ProfileMemory> &memory = std::nullopt);

    // Reloads the memories into this instance; throws the fetch error unchanged.
    QCoro::Task<void> loadMemories();

    // Extended grapheme clusters, as a person counts characters.
    static int characterCount(const QString &text);
    // An error as the tabs show it: a memory tab's full-bank text, else the error's user text.
    static QString failureText(const std::exception_ptr &error, Section section);

Q_SIGNALS:
    void changed();

private:
    struct ActionInput {
        QString name;
        QString occupation;
        QString note;
        QString newMemory;
        std::optional<ProfileMemory> memory;
        QString memoryText;
    };
    static QCoro::Task<void> runLoad(QPointer<PersonalProfileModel> self, APIClient *api, CancelToken token);
    static QCoro::Task<void> runAction(QPointer<PersonalProfileModel> self, APIClient *api, QPointer<AppModel> model,
                                       Section section, Action action, ActionInput input);
    static QCoro::Task<void> actionSteps(QPointer<PersonalProfileModel> self, APIClient *api, QPointer<AppModel> model,
                                         Action action, ActionInput input);
    static QCoro::Task<void> reloadMemories(QPointer<PersonalProfileModel> self, APIClient *api, CancelToken token);
    void applyMemories(QList<ProfileMemory> memories);

    Section m_section;
    APIClient *m_api;
    QPointer<AppModel> m_model;
    std::optional<PersonalProfile> m_profile;
    QString m_name;
    QString m_occupation;
    QString m_note;
    // The form as the service last had it.
    QString m_savedName;
    QString m_savedOccupation;
    QString m_savedNote;
    QList<ProfileMemory> m_memories;
    QHash<QString, QString> m_drafts;
    QString m_newMemory;
    QSet<QString> m_expandedKinds;
    std::optional<QString> m_editingID;
    std::optional<ProfileMemory> m_deleting;
    bool m_confirmReset = false;
    bool m_busy = false;
    bool m_loaded = false;
    bool m_appeared = false;
    std::optional<QString> m_message;
    std::optional<QString> m_failure;
    CancelSource m_appearanceLoad;
};

} // namespace quillary

#pragma once

#include "settings/PersonalProfileModel.h"

#include <QWidget>

class QLabel;
class QLineEdit;
class QPlainTextEdit;
class QPushButton;
class QVBoxLayout;

namespace quillary {

class APIClient;
class AppModel;

// The Profile and Memory tabs: one view per showing, with its own state and load. Profile:
// the form with its limits and "Save profile". Memory: the memories grouped by kind with add,
// edit and forget, then what the service learned with its reset. Disabled while an action runs.
class PersonalProfileView : public QWidget {
    Q_OBJECT
public:
    using Section = PersonalProfileModel::Section;

    PersonalProfileView(Section section, APIClient *api, AppModel *model, QWidget *parent = nullptr);

    PersonalProfileModel *model() const { return m_model; }
    QPushButton *saveProfileButton() const { return m_saveProfile; }
    QPushButton *addMemoryButton() const { return m_addMemory; }
    QLineEdit *nameField() const { return m_name; }
    QPlainTextEdit *newMemoryField() const { return m_newMemory; }

protected:
    void showEvent(QShowEvent *event) override;

private:
    void build();
    void sync();
    void buildProfileCard();
    void buildMemoryCard();
    void buildLearnedCard();
    void rebuildMemoryList();
    void rebuildLearned();
    QWidget *memoryRow(const ProfileMemory &memory, QWidget *parent);

    PersonalProfileModel *m_model;
    QVBoxLayout *m_stack = nullptr;
    QWidget *m_pending = nullptr;
    QLabel *m_loadText = nullptr;
    QPushButton *m_retry = nullptr;
    QWidget *m_content = nullptr;
    QVBoxLayout *m_contentColumn = nullptr;
    QLabel *m_message = nullptr;
    QLabel *m_failure = nullptr;
    // Profile form.
    QLineEdit *m_name = nullptr;
    QLineEdit *m_occupation = nullptr;
    QPlainTextEdit *m_note = nullptr;
    QPushButton *m_saveProfile = nullptr;
    // Memory card.
    QPlainTextEdit *m_newMemory = nullptr;
    QPushButton *m_addMemory = nullptr;
    QWidget *m_memoryList = nullptr;
    QString m_memorySignature;
    QWidget *m_learned = nullptr;
    std::optional<PersonalProfile> m_learnedShown;
    bool m_built = false;
    bool m_resetAlertShown = false;
    bool m_forgetAlertShown = false;
};

} // namespace quillary

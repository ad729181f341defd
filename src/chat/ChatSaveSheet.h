#pragma once

#include "ChatPageLogic.h"

#include "api/ChatWebSource.h"
#include "api/Folder.h"

#include <QAbstractButton>
#include <QPointer>
#include <QSet>
#include <QWidget>

#include <optional>

class QLabel;
class QLineEdit;
class QPushButton;
class QVBoxLayout;

namespace quillary {

class AppModel;

// The card in which the user picks where something from the chat goes: the library, a folder
// or a new folder; for web sources also which of the unsaved ones. It keeps only its choice:
// the page performs the save and removes the card.
class ChatSaveSheet : public QWidget {
    Q_OBJECT
public:
    // The report sheet: one thing, titled by the page.
    ChatSaveSheet(const QString &title, const QList<Folder> &folders, std::optional<Folder> scopeFolder, QWidget *parent = nullptr);
    // The sources sheet: the request's sources, of which the unsaved ones are offered.
    ChatSaveSheet(const QList<ChatWebSource> &sources, const QList<Folder> &folders, std::optional<Folder> scopeFolder,
                  QWidget *parent = nullptr);

    [[nodiscard]] bool canSave() const;
    [[nodiscard]] bool saving() const { return m_saving; }
    [[nodiscard]] const chatpage::SaveDestination &destination() const { return m_destination; }
    [[nodiscard]] QList<ChatWebSource> pendingSources() const;
    [[nodiscard]] QList<ChatWebSource> chosenSources() const;
    [[nodiscard]] QString title() const;
    [[nodiscard]] QPushButton *saveButton() const { return m_save; }
    [[nodiscard]] QLineEdit *folderNameField() const { return m_name; }
    // The row button of a folder ("" for the library row, "+" for the new-folder row).
    [[nodiscard]] QAbstractButton *row(const QString &folderId) const;

    void choose(chatpage::SaveDestination destination);
    void toggleSource(const QString &url);
    // Save button and Return in the name field: fixes the values and asks the page.
    void submit();
    // The page's answer: a failed save leaves the card open and usable.
    void finishSave(bool saved);

Q_SIGNALS:
    void saveRequested(const QList<ChatWebSource> &sources, const chatpage::ResolvedDestination &destination);
    void closeRequested();

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    void build(const QString &title);
    void refresh();

    bool m_sourcesSheet = false;
    QList<ChatWebSource> m_sources;
    QSet<QString> m_selected;
    QList<Folder> m_folders;
    chatpage::SaveDestination m_destination;
    bool m_saving = false;
    QVBoxLayout *m_rows = nullptr;
    QLineEdit *m_name = nullptr;
    QPushButton *m_save = nullptr;
    QLabel *m_title = nullptr;
    QList<QPair<QString, QAbstractButton *>> m_rowButtons;
    QList<QPair<QString, QAbstractButton *>> m_sourceRows;
};

} // namespace quillary

#pragma once

#include "api/LibraryItem.h"

#include <QObject>
#include <QString>

#include <functional>
#include <optional>

namespace quillary {

class APIClient;
class Clock;
class LibraryStore;
class AppModel;

// The item page's heading as state: the text in the field, its local draft, the 0.4 s pause
// after the last change and the commit that renames the item. The widget forwards its field's
// events here. Main thread only.
//
// An edit that is abandoned (typed back to the display title, or left empty) removes its draft,
// so it is neither shown again nor rebuilt into a rename by the queue after a restart.
class EditableItemTitle : public QObject {
    Q_OBJECT
public:
    static constexpr qint64 kSavePauseMs = 400;

    struct Services {
        AppModel *model = nullptr;
        // The local store can be missing (it failed to open), so it is asked for each time.
        std::function<LibraryStore *()> store;
        APIClient *api = nullptr;
        Clock *clock = nullptr;
    };

    EditableItemTitle(LibraryItem item, Services services, QObject *parent = nullptr);
    ~EditableItemTitle() override;

    static QString draftId(const QString &userItemId) { return QStringLiteral("title:") + userItemId; }

    [[nodiscard]] const QString &title() const { return m_title; }
    [[nodiscard]] const LibraryItem &item() const { return m_item; }
    [[nodiscard]] bool savePending() const { return m_saveTimer != 0; }

    // A change of the field's text (typed, or loaded).
    void setTitle(const QString &text);
    // The view came on screen: the pending draft, else the display title.
    void appear();
    // The view leaves the screen: the pause is cut short and the title committed.
    void disappear();
    // Return, and the loss of focus: commit without cancelling the pause.
    void submit() { commitTitle(); }
    void focusLost() { commitTitle(); }
    void commitTitle();

Q_SIGNALS:
    void titleChanged(const QString &title);
    // A rename was handed to the service client (after the model was updated).
    void renameStarted(const QString &title);
    // That rename ended, sent or queued (only while this object lives).
    void renameFinished(const QString &title);

private:
    void cancelPause();
    void dropDraft();
    void writeDraft(const QString &text);
    void replaceTitle(const QString &text);

    LibraryItem m_item;
    Services m_services;
    QString m_title;
    // The title the last commit handed to the service.
    std::optional<QString> m_sentTitle;
    int m_saveTimer = 0;
};

} // namespace quillary

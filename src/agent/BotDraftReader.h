#pragma once

#include "BotClient.h"

#include "platform/CancelToken.h"

#include <QDialog>
#include <QPointer>

#include <QCoroTask>

#include <functional>
#include <memory>
#include <optional>

class QAbstractButton;
class QLabel;
class QScrollArea;
class QVBoxLayout;

namespace quillary {

class MarkdownText;

// The sheet in which the user reads one draft the agent wrote and saves it to the library,
// opens the item made from it, downloads it as a Markdown file or closes it. A window-modal
// dialog over the conversation; it fetches the draft when it first shows (unless handed a
// copy) and again when the draft id changes. Main thread only.
//
// Its state lives and dies with the dialog: a save still under way when it closes finishes
// its request and its result is dropped.
class BotDraftReader : public QDialog {
    Q_OBJECT
public:
    using OpenItem = std::function<void(const QString &itemId)>;
    // Where a download goes: the chosen path, or empty when the user cancelled. Defaults to the
    // desktop's save dialog on this sheet.
    using SaveLocationChooser = std::function<QString(QWidget *sheet, const QString &suggestedName)>;

    static constexpr auto kFileWriteFailed = "Couldn't save the file.";

    BotDraftReader(const QString &draftId, OpenItem onOpenItem, BotClient &client,
                   std::optional<BotDraftView> preloaded = std::nullopt, QWidget *parent = nullptr);
    ~BotDraftReader() override;

    void setDraftId(const QString &draftId);
    void setSaveLocationChooser(SaveLocationChooser chooser) { m_chooser = std::move(chooser); }

    const QString &draftId() const { return m_draftId; }
    const std::optional<BotDraftView> &draft() const { return m_draft; }
    const std::optional<QString> &error() const { return m_error; }
    bool saving() const { return m_saving; }
    QString titleText() const;

    // The controls, for the views' tests.
    QAbstractButton *downloadButton() const { return m_download; }
    QAbstractButton *closeButton() const { return m_close; }
    QAbstractButton *saveButton() const { return m_save; }
    QAbstractButton *viewInLibraryButton() const { return m_view; }
    QLabel *footerError() const { return m_footerError; }
    QLabel *documentMessage() const { return m_message; }
    QLabel *savedNote() const { return m_savedNote; }
    MarkdownText *document() const { return m_document; }

    // The save button's click: one save at a time.
    void save();
    // The download button's click: the draft as shown, written as UTF-8 where the user chooses.
    void download();
    // 720 x 720 where the window (or screen) has room for it, never under 560 x 480.
    static QSize sizeFor(const QSize &room);

Q_SIGNALS:
    // The shown draft, its error or its saving state changed.
    void stateChanged();

protected:
    void showEvent(QShowEvent *event) override;

private:
    void build();
    void render();
    void load();
    void setError(std::optional<QString> error);
    static QCoro::Task<void> loadTask(QPointer<BotDraftReader> reader, BotClient *client, QString draftId, quint64 loadEpoch,
                                      CancelToken cancel);
    static QCoro::Task<void> saveTask(QPointer<BotDraftReader> reader, BotClient *client, QString draftId);

    QString m_draftId;
    OpenItem m_onOpenItem;
    BotClient &m_client;
    std::optional<BotDraftView> m_preloaded;
    SaveLocationChooser m_chooser;

    std::optional<BotDraftView> m_draft;
    std::optional<QString> m_error;
    bool m_saving = false;
    bool m_loadedOnce = false;
    quint64 m_loadEpoch = 0;
    std::unique_ptr<CancelSource> m_loadCancel;

    QLabel *m_title = nullptr;
    QAbstractButton *m_download = nullptr;
    QAbstractButton *m_close = nullptr;
    QScrollArea *m_scroll = nullptr;
    QLabel *m_message = nullptr;
    MarkdownText *m_document = nullptr;
    QWidget *m_footerRule = nullptr;
    QWidget *m_footer = nullptr;
    QLabel *m_footerError = nullptr;
    QLabel *m_savedNote = nullptr;
    QAbstractButton *m_save = nullptr;
    QAbstractButton *m_view = nullptr;
};

} // namespace quillary

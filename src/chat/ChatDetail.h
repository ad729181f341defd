#pragma once

#include "ChatModel.h"
#include "ChatSaveSheet.h"
#include "ChatTurnColumn.h"

#include <QHash>
#include <QPointer>
#include <QUuid>
#include <QWidget>

class QLabel;
class QStackedWidget;
class QTimer;
class QVBoxLayout;

namespace quillary {

class AppModel;
class ChatComposer;
class ChatPromptHeading;
class ChatConversationsHeader;
class ChatScopePanel;
class ChatSaveSheet;
class StickToBottomScrollView;

// The library chat page: the empty state with its invitation and the composer; a small
// progress indicator while an opened conversation loads; or the transcript, which follows the
// growing answer at its end, with the error line and the composer under it. The conversations
// header lies over the top-left corner. Main thread only.
class ChatDetail : public QWidget {
    Q_OBJECT
public:
    enum class Body { empty, loading, transcript };

    ChatDetail(ChatModel *chat, AppModel *model, QWidget *parent = nullptr);

    [[nodiscard]] ChatModel *chat() const { return m_chat; }
    [[nodiscard]] Body body() const { return m_body; }
    [[nodiscard]] const QString &emptyPrompt() const { return m_emptyPrompt; }
    [[nodiscard]] ChatComposer *composer() const { return m_composer; }
    [[nodiscard]] StickToBottomScrollView *transcript() const { return m_scroll; }
    [[nodiscard]] ChatConversationsHeader *header() const { return m_header; }
    [[nodiscard]] QLabel *errorLine() const { return m_error; }
    [[nodiscard]] ChatPromptHeading *promptHeading() const { return m_prompt; }
    // The view of a turn, by its id; null when the turn is not shown or its view is not built
    // yet (turns far from the viewport wait until they scroll near it).
    [[nodiscard]] QWidget *turnRow(const QUuid &id) const { return m_turns->row(id); }
    [[nodiscard]] ChatTurnColumn *turnColumn() const { return m_turns; }

    // Opens the cited item in the library, unless the source is a file attached to the chat.
    void openLibrarySource(const ChatSource &source);

    // The save sheets, over a dimmed backdrop; a click on the backdrop closes them.
    void openSourcesSheet(const QUuid &turnId, const QList<ChatWebSource> &sources);
    void openReportSheet(const QUuid &turnId);
    void closeSheet();
    [[nodiscard]] ChatSaveSheet *sheet() const { return m_sheet; }
    // Reduced motion shows and takes away a sheet at once instead of fading it.
    [[nodiscard]] bool reduceMotion() const { return m_reduceMotion; }
    void setReduceMotion(bool reduce) { m_reduceMotion = reduce; }
    // A source card's save: into the chat's folder at once, or through the sheet when the user
    // asked to choose.
    void saveWebSource(const QUuid &turnId, const ChatWebSource &source, bool chooseFolder);
    // The attach button: a file dialog for one PDF or image.
    void pickAttachment();

    // The ask-scope panel beside the composer's scope button. It comes and goes at once, except
    // that a click outside the open switcher takes it away with the switcher's fade.
    void setScopePanelOpen(bool open, double fadeSeconds = 0);
    [[nodiscard]] ChatScopePanel *scopePanel() const { return m_scopePanel; }
    void chooseScope(const std::optional<Folder> &folder);
    // Escape closes the topmost overlay: the scope panel, a sheet, then the switcher.
    void closeTopmostOverlay();
    // The draft takes the keyboard (the page has just been opened, say); while a conversation
    // loads, once the composer shows.
    void focusComposer() { returnKeyboardToComposer(); }

protected:
    void showEvent(QShowEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;
    void paintEvent(QPaintEvent *event) override;

private:
    void build();
    void renderTurns();
    void easeToTurn(const QUuid &id);
    QWidget *makeTurnRow(const ChatModel::Turn &turn);
    void renderState();
    void chooseBody();
    void placeOverlays();
    void showSheet(ChatSaveSheet *sheet);
    // The draft takes the keyboard, now or, while a conversation loads, once the composer shows.
    void returnKeyboardToComposer();

    QPointer<ChatModel> m_chat;
    QPointer<AppModel> m_model;
    Body m_body = Body::empty;
    QString m_emptyPrompt;
    std::optional<QString> m_shownConversationId;
    // The failure the error line was last given, and whether typing has set it aside.
    std::optional<QString> m_shownError;
    bool m_errorSetAside = false;
    bool m_started = false;
    bool m_reduceMotion = false;
    bool m_composerWantsKeyboard = false;

    QStackedWidget *m_stack = nullptr;
    ChatPromptHeading *m_prompt = nullptr;
    QWidget *m_emptyStage = nullptr;
    QVBoxLayout *m_transcriptComposerSlot = nullptr;
    StickToBottomScrollView *m_scroll = nullptr;
    // The transcript's late move to its end after it is rebuilt; what comes after it (a question
    // sent, the reader scrolling away) wins over it.
    QTimer *m_endJump = nullptr;
    QWidget *m_fade = nullptr;
    ChatTurnColumn *m_turns = nullptr;
    QLabel *m_error = nullptr;
    ChatComposer *m_composer = nullptr;
    ChatConversationsHeader *m_header = nullptr;
    QWidget *m_backdrop = nullptr;
    QWidget *m_scopeLayer = nullptr;
    ChatScopePanel *m_scopePanel = nullptr;
    QPointer<ChatSaveSheet> m_sheet;
    qsizetype m_turnCount = 0;
};

} // namespace quillary

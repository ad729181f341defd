#include "ChatDetail.h"

#include "ChatComposer.h"
#include "ChatConversations.h"
#include "ChatOverlayCard.h"
#include "ChatPageLogic.h"
#include "ChatSaveSheet.h"
#include "ChatScopePanel.h"
#include "ChatTurnViews.h"
#include "ChatPageHelpers.h"
#include "ChatPromptHeading.h"
#include "EmptyStatePrompt.h"

#include "api/APIClient.h"
#include "app/model/AppModel.h"
#include "app/ui/ArcSpinner.h"
#include "app/ui/MotionPrefs.h"
#include "app/ui/StickToBottomScrollView.h"
#include "app/ui/Theme.h"

#include <QApplication>
#include <QCoreApplication>
#include <QDir>
#include <QFileDialog>
#include <QPushButton>
#include <QShortcut>
#include <QLabel>
#include <QLinearGradient>
#include <QMouseEvent>
#include <QPlainTextEdit>
#include <QPainter>
#include <QPlainTextEdit>
#include <QStackedWidget>
#include <QTimer>
#include <QVBoxLayout>

#include <algorithm>
#include <cmath>
#include <optional>

namespace quillary {

namespace {

// How long a save sheet takes to fade in, and out again.
constexpr int chatSheetFadeMs = 200;
// How long a question just sent takes to ease to the top of the transcript.
constexpr int chatSentQuestionEaseMs = 200;

// The band over the top of the transcript in which turns fade out under the header. It keeps
// to the transcript's width, which is known only once the transcript is laid out. The header
// has no backing of its own: down to the title's bottom edge the band is the page itself, so no
// turn shows through the title, and it fades below that.
class ChatTopFade : public QWidget {
public:
    static constexpr int kBandHeight = 86;
    static constexpr int kFadeBelowTitle = 12;

    ChatTopFade(QWidget *transcriptViewport, QWidget *parent)
        : QWidget(parent)
        , m_viewport(transcriptViewport)
    {
        setObjectName(QStringLiteral("chatTopFade"));
        setAttribute(Qt::WA_TransparentForMouseEvents);
        m_viewport->installEventFilter(this);
    }

    // How far down the band hides the transcript entirely, from the viewport's top.
    void setSolidHeight(int height)
    {
        height = std::max(0, height);
        if (height == m_solid)
            return;
        m_solid = height;
        place();
        update();
    }

protected:
    bool eventFilter(QObject *watched, QEvent *event) override
    {
        if (watched == m_viewport && (event->type() == QEvent::Resize || event->type() == QEvent::Move)) {
            place();
            raise();
        }
        return QWidget::eventFilter(watched, event);
    }

    void paintEvent(QPaintEvent *) override
    {
        QPainter painter(this);
        QLinearGradient gradient(0, 0, 0, height());
        gradient.setColorAt(0, Theme::canvas);
        if (height() > 0)
            gradient.setColorAt(std::min(1.0, double(m_solid) / height()), Theme::canvas);
        gradient.setColorAt(1, QColor(Theme::canvas.red(), Theme::canvas.green(), Theme::canvas.blue(), 0));
        painter.fillRect(rect(), gradient);
    }

private:
    void place()
    {
        const int band = std::max(kBandHeight, m_solid + kFadeBelowTitle);
        setGeometry(QRect(m_viewport->mapTo(parentWidget(), QPoint(0, 0)), QSize(m_viewport->width(), band)));
    }

    QWidget *m_viewport;
    int m_solid = 0;
};

// The invisible layer under an open switcher: a click on it closes the menus.
class ChatClickAway : public QWidget {
public:
    ChatClickAway(QWidget *parent, std::function<void()> onClick) : QWidget(parent), m_onClick(std::move(onClick)) {}

protected:
    void mousePressEvent(QMouseEvent *event) override
    {
        event->accept();
        m_onClick();
    }

private:
    std::function<void()> m_onClick;
};

// The empty state's column: the invitation, its subtitle and the composer, the free height
// split one part above and two below the composer at rest. What the composer grows by (more
// lines of draft, a line over its box) goes upwards, so the buttons of its bar stay under the
// pointer while dictation or typing lengthens the draft.
class ChatEmptyStage : public QWidget {
public:
    ChatEmptyStage(QLabel *prompt, QLabel *subtitle)
        : m_prompt(prompt)
        , m_subtitle(subtitle)
    {
        prompt->setParent(this);
        subtitle->setParent(this);
        setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Expanding);
    }

    void setComposer(ChatComposer *composer)
    {
        m_composer = composer;
        composer->setParent(this);
        composer->show();
        place();
    }

    bool hasHeightForWidth() const override { return true; }
    int heightForWidth(int width) const override { return contentHeight(width); }
    QSize sizeHint() const override { return QSize(600, contentHeight(600)); }
    QSize minimumSizeHint() const override { return QSize(0, 0); }

protected:
    bool event(QEvent *event) override
    {
        // A child's size hint changed (the draft grew, a text changed).
        if (event->type() == QEvent::LayoutRequest) {
            updateGeometry();
            place();
        }
        return QWidget::event(event);
    }
    void resizeEvent(QResizeEvent *event) override
    {
        QWidget::resizeEvent(event);
        place();
    }

private:
    ChatComposer *composer() const { return m_composer && m_composer->parent() == this ? m_composer.data() : nullptr; }

    static int heightOf(const QWidget *widget, int width)
    {
        return widget->hasHeightForWidth() ? widget->heightForWidth(width) : widget->sizeHint().height();
    }

    int contentHeight(int width) const
    {
        const ChatComposer *c = composer();
        return heightOf(m_prompt, width) + 10 + heightOf(m_subtitle, width) + 32 + (c ? heightOf(c, width) : 0);
    }

    void place()
    {
        const int w = width();
        const int promptHeight = heightOf(m_prompt, w);
        const int subtitleHeight = heightOf(m_subtitle, w);
        ChatComposer *c = composer();
        const int composerHeight = c ? heightOf(c, w) : 0;
        const int content = promptHeight + 10 + subtitleHeight + 32 + composerHeight;
        const int free = std::max(0, height() - (content - (c ? c->growth() : 0)));
        const int below = free - free / 3;
        // In a window too short for all of it the invitation slides out above before the
        // composer moves.
        const int top = std::max(std::min(0, -(promptHeight + 10 + subtitleHeight + 32)), height() - below - content);
        m_prompt->setGeometry(0, top, w, promptHeight);
        m_subtitle->setGeometry(0, top + promptHeight + 10, w, subtitleHeight);
        if (c)
            c->setGeometry(0, top + promptHeight + 10 + subtitleHeight + 32, w, composerHeight);
    }

    QLabel *m_prompt;
    QLabel *m_subtitle;
    QPointer<ChatComposer> m_composer;
};

// A column at most `maxWidth` wide (padding included), centred in the full width.
QWidget *chatCentredColumn(QWidget *content, int maxWidth, QMargins padding, QWidget *parent)
{
    auto *outer = new QWidget(parent);
    auto *row = new QHBoxLayout(outer);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(0);
    auto *column = new QWidget(outer);
    column->setMaximumWidth(maxWidth);
    auto *inner = new QVBoxLayout(column);
    inner->setContentsMargins(padding);
    inner->setSpacing(0);
    inner->addWidget(content);
    row->addStretch(1);
    row->addWidget(column, 1000);
    row->addStretch(1);
    return outer;
}

// untranscribed: the conversation the model named, without its transcript, when the page came
// (the agent's pane keeps only the id, and the page replaces that pane when the account loses
// the agent); the page would show it loading for good.
QCoro::Task<void> chatDetailStartUp(QPointer<ChatModel> chat, std::optional<QString> untranscribed)
{
    if (!chat)
        co_return;
    co_await chat->loadWebPreference();
    if (!chat)
        co_return;
    co_await chat->refreshConversations();
    // Unless another conversation, or this one's transcript, came meanwhile.
    if (!untranscribed || !chat || chat->conversationId() != untranscribed || !chat->turns().isEmpty() || chat->sending())
        co_return;
    Conversation open;
    open.id = *untranscribed;
    for (const Conversation &listed : chat->conversations()) {
        if (listed.id == open.id) {
            open = listed;
            break;
        }
    }
    co_await chat->openConversation(open);
}

QCoro::Task<void> chatDetailSaveSentAttachment(QPointer<ChatModel> chat, QString attachmentId, QUuid turnId)
{
    if (!chat)
        co_return;
    // Plain locals: a conditional expression inside a co_await's arguments trips the compiler.
    const std::optional<QString> folderId = chat->folderScopeId();
    const std::optional<QString> folderName = chat->folderScopeName();
    co_await chat->saveAttachment(attachmentId, turnId, folderId, folderName);
}

// The dimmed backdrop under a save sheet; a click on it closes the sheet.
class ChatSheetBackdrop : public ChatClickAway {
public:
    using ChatClickAway::ChatClickAway;

protected:
    void paintEvent(QPaintEvent *) override { QPainter(this).fillRect(rect(), QColor(0, 0, 0, 89)); }
};

QCoro::Task<void> chatDetailRefreshFolders(QPointer<AppModel> model)
{
    if (!model || !model->services().api)
        co_return;
    try {
        FoldersResponse response = co_await model->services().api->fetchFolders();
        if (model)
            model->library().setFolders(response.folders);
    } catch (...) {
        // The list stays as it was.
    }
}

QCoro::Task<void> chatDetailSaveSources(QPointer<ChatModel> chat, QPointer<AppModel> model, QPointer<ChatDetail> page,
                                        QPointer<ChatSaveSheet> sheet, QUuid turnId, QList<ChatWebSource> sources,
                                        chatpage::ResolvedDestination destination)
{
    if (!chat)
        co_return;
    const bool saved = co_await chat->saveSources(turnId, sources, destination.folderId, destination.newFolderName,
                                                  destination.displayName);
    if (sheet)
        sheet->finishSave(saved);
    if (!saved)
        co_return;
    if (page && page->sheet() == sheet)
        page->closeSheet();
    co_await chatDetailRefreshFolders(model);
}

QCoro::Task<void> chatDetailSaveReport(QPointer<ChatModel> chat, QPointer<AppModel> model, QPointer<ChatDetail> page,
                                       QPointer<ChatSaveSheet> sheet, QUuid turnId, chatpage::ResolvedDestination destination)
{
    if (!chat)
        co_return;
    const bool saved = co_await chat->saveResearchReport(turnId, destination.folderId, destination.newFolderName,
                                                         destination.displayName);
    if (sheet)
        sheet->finishSave(saved);
    if (!saved)
        co_return;
    if (page && page->sheet() == sheet)
        page->closeSheet();
    co_await chatDetailRefreshFolders(model);
}

QCoro::Task<void> chatDetailSaveOneSource(QPointer<ChatModel> chat, QUuid turnId, ChatWebSource source)
{
    if (!chat)
        co_return;
    // Plain locals: a conditional expression inside a co_await's arguments trips the compiler.
    const std::optional<QString> folderId = chat->folderScopeId();
    const std::optional<QString> folderName = chat->folderScopeName();
    // Built by append: a braced list inside a coroutine trips the compiler.
    QList<ChatWebSource> one;
    one.append(source);
    co_await chat->saveSources(turnId, one, folderId, std::nullopt, folderName);
}

} // namespace

ChatDetail::ChatDetail(ChatModel *chat, AppModel *model, QWidget *parent)
    : QWidget(parent)
    , m_chat(chat)
    , m_model(model)
    , m_emptyPrompt(emptyStatePrompt(QDateTime::currentDateTime()))
{
    setObjectName(QStringLiteral("ChatDetail"));
    MotionPrefs::shared().follow(this, [this](bool reduce) { m_reduceMotion = reduce; });
    build();
    connect(m_chat, &ChatModel::turnsChanged, this, &ChatDetail::renderTurns);
    connect(m_chat, &ChatModel::stateChanged, this, &ChatDetail::renderState);
    m_shownConversationId = m_chat->conversationId();
    renderTurns();
    renderState();
}

void ChatDetail::build()
{
    m_stack = new QStackedWidget(this);

    // The empty state: the invitation and the composer.
    auto *empty = new QWidget;
    m_prompt = new ChatPromptHeading;
    m_prompt->setObjectName(QStringLiteral("chatEmptyPrompt"));
    QFont promptFont = Theme::displayFont(45, MDFontWeight::semibold);
    promptFont.setLetterSpacing(QFont::AbsoluteSpacing, -0.45);
    m_prompt->setFont(promptFont);
    m_prompt->setAlignment(Qt::AlignHCenter);
    m_prompt->setStyleSheet(QStringLiteral("color: %1;").arg(Theme::ink.name()));
    m_prompt->setHeading(m_emptyPrompt);
    auto *subtitle =
        new QLabel(QStringLiteral("Ask across everything you've saved, and the web when you want it. Answers say which is which."));
    subtitle->setFont(Theme::displayFont(15));
    subtitle->setAlignment(Qt::AlignHCenter);
    subtitle->setWordWrap(true);
    subtitle->setStyleSheet(QStringLiteral("color: %1;").arg(Theme::muted.name()));
    auto *emptyInner = new ChatEmptyStage(m_prompt, subtitle);
    m_emptyStage = emptyInner;
    auto *emptyOuter = new QVBoxLayout(empty);
    emptyOuter->setContentsMargins(0, 0, 0, 0);
    emptyOuter->addWidget(chatCentredColumn(emptyInner, 880 + 64, QMargins(32, 0, 32, 0), empty));
    m_stack->addWidget(empty);

    auto *loading = new QWidget;
    auto *loadingLayout = new QVBoxLayout(loading);
    auto *spinner = new ArcSpinner(loading);
    spinner->setObjectName(QStringLiteral("chatLoading"));
    loadingLayout->addWidget(spinner, 0, Qt::AlignCenter);
    m_stack->addWidget(loading);

    // The transcript page.
    auto *thread = new QWidget;
    auto *threadColumn = new QVBoxLayout(thread);
    threadColumn->setContentsMargins(0, 0, 0, 0);
    threadColumn->setSpacing(0);
    m_scroll = new StickToBottomScrollView(thread);
    m_scroll->setObjectName(QStringLiteral("chatTranscript"));
    m_scroll->setFrameShape(QFrame::NoFrame);
    m_scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    ChatTranscriptScrollIndicator::install(m_scroll);
    m_scroll->setStyleSheet(QStringLiteral("QScrollArea { background: transparent; } QScrollArea > #qt_scrollarea_viewport > QWidget { background: transparent; }"));
    m_turns = new ChatTurnColumn(
        m_scroll, [this](const ChatModel::Turn &turn) { return makeTurnRow(turn); },
        [](QWidget *row, const ChatModel::Turn &turn) {
            if (auto *user = qobject_cast<ChatUserTurnView *>(row))
                user->setTurn(turn);
            else
                static_cast<ChatAnswerTurnView *>(row)->setTurn(turn);
        });
    m_scroll->addRow(chatCentredColumn(m_turns, 880 + 64, QMargins(32, 92, 32, 32), nullptr));
    threadColumn->addWidget(m_scroll, 1);
    m_endJump = new QTimer(this);
    m_endJump->setSingleShot(true);
    m_endJump->setInterval(50);
    connect(m_endJump, &QTimer::timeout, this, [this] {
        if (m_scroll->policy().following)
            m_scroll->jumpToEnd();
    });
    m_error = new QLabel;
    m_error->setObjectName(QStringLiteral("chatError"));
    m_error->setFont(Theme::displayFont(13));
    m_error->setWordWrap(true);
    m_error->setStyleSheet(QStringLiteral("color: %1;").arg(Theme::muted.name()));
    threadColumn->addWidget(chatCentredColumn(m_error, 880 + 64, QMargins(32, 0, 32, 0), thread));
    auto *composerBlock = new QWidget(thread);
    m_transcriptComposerSlot = new QVBoxLayout(composerBlock);
    m_transcriptComposerSlot->setContentsMargins(0, 0, 0, 0);
    threadColumn->addWidget(chatCentredColumn(composerBlock, 944, QMargins(32, 8, 32, 20), thread));
    m_fade = new ChatTopFade(m_scroll->viewport(), thread);
    m_stack->addWidget(thread);

    m_composer = new ChatComposer(m_chat, this);
    connect(m_composer, &ChatComposer::attachClicked, this, &ChatDetail::pickAttachment);
    connect(m_composer, &ChatComposer::scopeButtonClicked, this, [this] { setScopePanelOpen(m_scopePanel == nullptr); });
    // The failure line has been read once the user types the next question: it steps aside
    // (the model keeps its error until that question is sent) and comes back for a new failure.
    connect(m_composer->draftField(), &QPlainTextEdit::textChanged, this, [this] {
        if (!m_error->isHidden() && !m_composer->draft().isEmpty()) {
            m_errorSetAside = true;
            m_error->hide();
        }
    });

    m_header = new ChatConversationsHeader(m_chat, this);
    // A click outside the open switcher closes it and the scope panel on one 0.12 s fade.
    auto *clickAway = new ChatClickAway(this, [this] {
        m_header->setOpen(false);
        setScopePanelOpen(false, ChatPageControls::kDismissSeconds);
    });
    clickAway->setObjectName(QStringLiteral("chatClickAway"));
    clickAway->hide();
    connect(m_header, &ChatConversationsHeader::openChanged, this, [this, clickAway](bool open) {
        clickAway->setVisible(open);
        placeOverlays();
        m_header->raise();
        // The switcher closed with the keyboard in it (Escape, Return, a choice): the user goes
        // on typing into the composer.
        if (!open && !QApplication::focusWidget())
            returnKeyboardToComposer();
    });
    m_header->raise();

    m_backdrop = new ChatSheetBackdrop(this, [this] { closeSheet(); });
    m_backdrop->setObjectName(QStringLiteral("chatSheetBackdrop"));
    m_backdrop->hide();

    m_scopeLayer = new ChatClickAway(this, [this] { setScopePanelOpen(false); });
    m_scopeLayer->setObjectName(QStringLiteral("chatScopeClickAway"));
    m_scopeLayer->hide();

    auto *escape = new QShortcut(QKeySequence(Qt::Key_Escape), this);
    escape->setContext(Qt::WidgetWithChildrenShortcut);
    connect(escape, &QShortcut::activated, this, &ChatDetail::closeTopmostOverlay);
}

void ChatDetail::setScopePanelOpen(bool open, double fadeSeconds)
{
    if (open == (m_scopePanel != nullptr))
        return;
    if (open) {
        m_scopePanel = new ChatScopePanel(m_model ? m_model->library().folders() : QList<Folder>{}, m_chat->folderScope(), this);
        connect(m_scopePanel, &ChatScopePanel::chosen, this, &ChatDetail::chooseScope);
        m_scopeLayer->show();
        m_scopePanel->show();
    } else {
        if (QWidget *afterimage = fadeOutOverlayCard(m_scopePanel, this, static_cast<int>(std::lround(fadeSeconds * 1000)),
                                                     m_reduceMotion))
            afterimage->raise();
        m_scopePanel->hide();
        m_scopePanel->deleteLater();
        m_scopePanel = nullptr;
        m_scopeLayer->hide();
    }
    m_composer->setScopePanelOpen(open);
    placeOverlays();
}

void ChatDetail::chooseScope(const std::optional<Folder> &folder)
{
    m_chat->setFolderScope(folder);
    setScopePanelOpen(false);
}

void ChatDetail::closeTopmostOverlay()
{
    if (m_scopePanel)
        setScopePanelOpen(false);
    else if (m_sheet)
        closeSheet();
    else
        m_header->setOpen(false);
}

void ChatDetail::pickAttachment()
{
    setScopePanelOpen(false);
    // One PDF or image, in a dialog modal to this window; the composer refuses a file that is
    // too large before reading it.
    auto *dialog = new QFileDialog(window(), QStringLiteral("Attach a file or image"));
    dialog->setObjectName(QStringLiteral("chatAttachDialog"));
    dialog->setDirectory(QDir::homePath());
    dialog->setWindowModality(Qt::WindowModal);
    dialog->setFileMode(QFileDialog::ExistingFile);
    dialog->setNameFilter(QStringLiteral("PDF and images (*.pdf *.png *.jpg *.jpeg *.gif *.webp *.heic *.heif *.tif *.tiff *.bmp)"));
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    connect(dialog, &QFileDialog::fileSelected, m_composer, &ChatComposer::attachFile);
    dialog->open();
}

void ChatDetail::saveWebSource(const QUuid &turnId, const ChatWebSource &source, bool chooseFolder)
{
    if (chooseFolder) {
        openSourcesSheet(turnId, {source});
        return;
    }
    QCoro::Task<void> saving = chatDetailSaveOneSource(m_chat, turnId, source);
}

void ChatDetail::openSourcesSheet(const QUuid &turnId, const QList<ChatWebSource> &sources)
{
    auto *sheet = new ChatSaveSheet(sources, m_model ? m_model->library().folders() : QList<Folder>{}, m_chat->folderScope(), this);
    connect(sheet, &ChatSaveSheet::saveRequested, this,
            [this, sheet, turnId](const QList<ChatWebSource> &chosen, const chatpage::ResolvedDestination &destination) {
                QCoro::Task<void> saving = chatDetailSaveSources(m_chat, m_model, QPointer<ChatDetail>(this),
                                                                 QPointer<ChatSaveSheet>(sheet), turnId, chosen, destination);
            });
    showSheet(sheet);
}

void ChatDetail::openReportSheet(const QUuid &turnId)
{
    auto *sheet = new ChatSaveSheet(QStringLiteral("Save the report"), m_model ? m_model->library().folders() : QList<Folder>{},
                                    m_chat->folderScope(), this);
    connect(sheet, &ChatSaveSheet::saveRequested, this,
            [this, sheet, turnId](const QList<ChatWebSource> &, const chatpage::ResolvedDestination &destination) {
                QCoro::Task<void> saving = chatDetailSaveReport(m_chat, m_model, QPointer<ChatDetail>(this),
                                                                QPointer<ChatSaveSheet>(sheet), turnId, destination);
            });
    showSheet(sheet);
}

void ChatDetail::showSheet(ChatSaveSheet *sheet)
{
    closeSheet();
    m_sheet = sheet;
    connect(sheet, &ChatSaveSheet::closeRequested, this, &ChatDetail::closeSheet);
    m_backdrop->show();
    sheet->show();
    placeOverlays();
    fadeInOverlayCard(sheet, chatSheetFadeMs, m_reduceMotion);
}

void ChatDetail::closeSheet()
{
    if (m_sheet) {
        // The sheet goes at once: a save it started carries on without it, and a new sheet can
        // open while its picture fades.
        fadeOutOverlayCard(m_sheet, this, chatSheetFadeMs, m_reduceMotion);
        m_sheet->hide();
        m_sheet->deleteLater();
        m_sheet = nullptr;
    }
    m_backdrop->hide();
}

void ChatDetail::showEvent(QShowEvent *event)
{
    QWidget::showEvent(event);
    if (m_started)
        return;
    m_started = true;
    std::optional<QString> untranscribed;
    if (m_chat->conversationId() && m_chat->turns().isEmpty() && !m_chat->sending())
        untranscribed = m_chat->conversationId();
    QCoro::Task<void> starting = chatDetailStartUp(m_chat, untranscribed);
}

void ChatDetail::resizeEvent(QResizeEvent *event)
{
    QWidget::resizeEvent(event);
    placeOverlays();
}

void ChatDetail::paintEvent(QPaintEvent *)
{
    QPainter(this).fillRect(rect(), Theme::canvas);
}

void ChatDetail::placeOverlays()
{
    m_stack->setGeometry(rect());
    if (auto *clickAway = findChild<QWidget *>(QStringLiteral("chatClickAway"), Qt::FindDirectChildrenOnly))
        clickAway->setGeometry(rect());
    m_header->adjustSize();
    m_header->setGeometry(QRect(QPoint(0, 0), m_header->sizeHint()));
    m_header->raise();
    // Solid under the title, wherever the header puts it.
    const QWidget *title = m_header->titleButton();
    static_cast<ChatTopFade *>(m_fade)->setSolidHeight(title->mapTo(this, QPoint(0, title->height())).y() -
                                                      m_scroll->viewport()->mapTo(this, QPoint(0, 0)).y());
    m_fade->raise();
    m_backdrop->setGeometry(rect());
    if (m_sheet) {
        m_backdrop->raise();
        m_sheet->adjustSize();
        // The size the sheet takes: its fixed width wins over its layout's hint.
        const QSize size = m_sheet->sizeHint().expandedTo(m_sheet->minimumSize()).boundedTo(m_sheet->maximumSize());
        m_sheet->setGeometry((width() - size.width()) / 2, (height() - size.height()) / 2, size.width(), size.height());
        m_sheet->raise();
    }
    // The header stays above the backdrop, usable while a sheet shows.
    m_header->raise();
    m_scopeLayer->setGeometry(rect());
    if (m_scopePanel) {
        QWidget *button = m_composer->scopeButton();
        const QRect anchor(button->mapTo(this, QPoint(0, 0)), button->size());
        const chatpage::ScopePanelPlacement place =
            chatpage::placeScopePanel(anchor, size(), askScopePanelHeight(m_model ? m_model->library().folders() : QList<Folder>{}));
        m_scopeLayer->raise();
        m_scopePanel->setGeometry(place.rect);
        m_scopePanel->raise();
    }
}

void ChatDetail::chooseBody()
{
    Body body = Body::transcript;
    // A conversation named without turns is loading, unless a failure emptied it: the first
    // question of a new conversation whose answer was cut leaves the id the service gave it and
    // the error, which the transcript page shows above the composer for the user to try again.
    if (m_chat->turns().isEmpty() && !(m_chat->conversationId() && m_chat->error()))
        body = m_chat->conversationId() ? Body::loading : Body::empty;
    if (body == m_body && m_composer->parentWidget() != this)
        return;
    m_body = body;
    // Moving or hiding a widget that holds the keyboard hands it to the next control in the
    // window (with a ring, as if Tab had been pressed); the draft keeps it instead.
    QWidget *focus = QApplication::focusWidget();
    const bool typing = m_composerWantsKeyboard || (focus && m_composer->isAncestorOf(focus));
    if (focus && m_composer->isAncestorOf(focus))
        focus->clearFocus();
    m_stack->setCurrentIndex(static_cast<int>(body));
    // The one composer moves with the body, keeping its draft.
    if (body == Body::empty)
        static_cast<ChatEmptyStage *>(m_emptyStage)->setComposer(m_composer);
    else if (body == Body::transcript)
        m_transcriptComposerSlot->addWidget(m_composer);
    m_composer->setVisible(body != Body::loading);
    if (typing)
        returnKeyboardToComposer();
}

void ChatDetail::returnKeyboardToComposer()
{
    // While a conversation loads the composer is away: it takes the keyboard when it is back.
    m_composerWantsKeyboard = m_body == Body::loading;
    if (!m_composerWantsKeyboard)
        m_composer->draftField()->setFocus(Qt::OtherFocusReason);
}

void ChatDetail::renderTurns()
{
    const QList<ChatModel::Turn> &turns = m_chat->turns();
    const qsizetype oldCount = m_turnCount;
    m_turnCount = turns.size();
    m_turns->setTurns(turns);
    chooseBody();
    if (m_turnCount == oldCount || m_turnCount == 0)
        return;
    m_scroll->follow();
    if (m_chat->sending() && m_turnCount > oldCount) {
        // A question just sent: it eases to the top of the view, and following goes on from there.
        for (qsizetype i = turns.size() - 1; i >= 0; --i) {
            if (turns[i].role == QStringLiteral("user")) {
                m_endJump->stop();
                QTimer::singleShot(0, this, [this, id = turns[i].id] { easeToTurn(id); });
                return;
            }
        }
    }
    // A conversation opened or rebuilt, or an offline reply: the end, shortly and without motion,
    // unless the reader has scrolled away meanwhile.
    m_endJump->start();
}

void ChatDetail::easeToTurn(const QUuid &id)
{
    QWidget *row = m_turns->row(id);
    QWidget *content = m_scroll->widget();
    if (!row || !content)
        return;
    // The row's place is known once the pending layouts have run.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::LayoutRequest);
    m_scroll->glideTo(row->mapTo(content, QPoint(0, 0)).y(), chatSentQuestionEaseMs, chatEaseOut());
}

QWidget *ChatDetail::makeTurnRow(const ChatModel::Turn &turn)
{
    if (turn.role == QStringLiteral("user")) {
        auto *view = new ChatUserTurnView(turn);
        connect(view, &ChatUserTurnView::saveAttachmentRequested, this, [this, id = turn.id](const QString &attachmentId) {
            QCoro::Task<void> saving = chatDetailSaveSentAttachment(m_chat, attachmentId, id);
        });
        return view;
    }
    auto *view = new ChatAnswerTurnView(turn, m_chat);
    connect(view, &ChatAnswerTurnView::openSourceRequested, this, &ChatDetail::openLibrarySource);
    connect(view, &ChatAnswerTurnView::saveWebSourceRequested, this, &ChatDetail::saveWebSource);
    connect(view, &ChatAnswerTurnView::saveAllWebSourcesRequested, this, [this](const QUuid &turnId) {
        for (const ChatModel::Turn &candidate : m_chat->turns())
            if (candidate.id == turnId)
                openSourcesSheet(turnId, candidate.webSources);
    });
    connect(view, &ChatAnswerTurnView::saveReportRequested, this, &ChatDetail::openReportSheet);
    return view;
}

void ChatDetail::renderState()
{
    if (m_chat->conversationId() != m_shownConversationId) {
        // Each new or reopened conversation gets a fresh invitation.
        m_shownConversationId = m_chat->conversationId();
        m_emptyPrompt = emptyStatePrompt(QDateTime::currentDateTime());
        m_prompt->setHeading(m_emptyPrompt);
    }
    if (m_chat->error() != m_shownError) {
        m_shownError = m_chat->error();
        m_errorSetAside = false;
    }
    m_error->setVisible(m_shownError.has_value() && !m_errorSetAside);
    m_error->setText(m_shownError.value_or(QString()));
    chooseBody();
}

void ChatDetail::openLibrarySource(const ChatSource &source)
{
    if (!chatpage::opensLibraryItem(source) || !m_model)
        return;
    m_model->navigation().navigate(AppModel::Destination::library);
    m_model->library().selectItem(source.userItemId);
}

} // namespace quillary

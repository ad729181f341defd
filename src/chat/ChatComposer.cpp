/*
 * Builds the chat's input area and turns what the user does there into ChatModel calls. Edits to
 * the draft and the model's stateChanged signal both end in refresh(), which redraws the controls
 * from the model and rebuilds the chips when their content has changed. Dictated words are written
 * into the draft, so they take the same path as typing. Slow model operations run as the
 * coroutines near the top: each is started and left to finish by itself, and holds the model
 * through a QPointer because the model may go away first.
 */
#include "ChatComposer.h"

#include "ChatModel.h"
#include "ChatPageLogic.h"
#include "ChatSendButton.h"
#include "ChatTurnViews.h"

#include "app/ui/Theme.h"
#include "dictation/DictationEngine.h"

#include <QFile>
#include <QFileInfo>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QMimeDatabase>
#include <QPainter>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTextCursor>
#include <QVBoxLayout>

namespace quillary {

namespace {

// The composer box: the page colour in a rounded outline that brightens while the draft has focus.
class ChatComposerBox : public QWidget {
public:
    ChatComposerBox(QWidget *parent) : QWidget(parent) {}
    // Set by the composer after construction, because the draft is itself a child of this box.
    // While it is null the outline keeps its resting colour.
    QPlainTextEdit *field = nullptr;

protected:
    void paintEvent(QPaintEvent *) override
    {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        // A one-pixel pen is centred on its path, so half a pixel of inset puts the stroke on
        // whole pixels: in a box 100 wide the path runs from 0.5 to 99.5 and the line covers 0 to
        // 1 and 99 to 100.
        const QRectF box = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
        painter.setBrush(Theme::canvas);
        // A focus change in the draft does not repaint this parent widget. The composer's event
        // filter asks for that, and without it the outline would lag behind the focus.
        painter.setPen(QPen(field && field->hasFocus() ? Theme::lineStrong : Theme::line, 1));
        painter.drawRoundedRect(box, 16, 16);
    }
};

// A chip of the composer box: a glyph, a label and a close control on a capsule.
class ChatComposerChip : public QWidget {
public:
    ChatComposerChip(Glyph glyph, const QColor &glyphColor, const QString &text, const QFont &font, const QColor &fill,
                     const QString &closeTip, QWidget *parent)
        : QWidget(parent)
        , m_fill(fill)
    {
        auto *row = new QHBoxLayout(this);
        row->setContentsMargins(10, 5, 6, 5);
        row->setSpacing(6);
        auto *icon = new GlyphView(glyph, 12, this);
        QPalette pal = icon->palette();
        pal.setColor(QPalette::WindowText, glyphColor);
        icon->setPalette(pal);
        icon->setFixedSize(12, 12);
        row->addWidget(icon);
        auto *label = new QLabel(text, this);
        label->setFont(font);
        label->setStyleSheet(QStringLiteral("color: %1; background: transparent;").arg(Theme::ink.name()));
        row->addWidget(label);
        close = new ChatGlyphButton(Glyph::close, 11, QSize(16, 16), this);
        close->setToolTip(closeTip);
        row->addWidget(close);
        // Maximum lets a chip shrink but not grow past its size hint, so spare width in the chip
        // row goes to the stretch at its end.
        setSizePolicy(QSizePolicy::Maximum, QSizePolicy::Fixed);
    }
    // Public so that whoever makes the chip can connect the click: the chip itself does nothing
    // when closed.
    ChatGlyphButton *close = nullptr;

protected:
    void paintEvent(QPaintEvent *) override
    {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        painter.setPen(Qt::NoPen);
        painter.setBrush(m_fill);
        // A radius of half the height makes the ends full half circles: a chip 26 high gets 13.
        painter.drawRoundedRect(QRectF(rect()), height() / 2.0, height() / 2.0);
    }

private:
    QColor m_fill;
};

// The microphone: the glyph, on a tinted circle while listening.
class ChatDictationButton : public QAbstractButton {
public:
    explicit ChatDictationButton(QWidget *parent) : QAbstractButton(parent)
    {
        setCursor(Qt::PointingHandCursor);
        setFixedSize(32, 32);
        setListening(false);
    }
    // The tooltip names what the next click will do, and the accessible name is copied from it, so
    // the tooltip has to be set first.
    void setListening(bool listening)
    {
        m_listening = listening;
        setToolTip(listening ? QStringLiteral("Stop dictating") : QStringLiteral("Dictate"));
        setAccessibleName(toolTip());
        update();
    }
    [[nodiscard]] bool listening() const { return m_listening; }
    QSize sizeHint() const override { return {32, 32}; }

protected:
    void paintEvent(QPaintEvent *) override
    {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        if (m_listening) {
            painter.setPen(Qt::NoPen);
            painter.setBrush(Theme::accentTint);
            // The circle leaves one pixel free on each side of the 32-pixel button for its
            // smoothed edge. The 16-pixel glyph below is centred by the same size: (32 - 16) / 2 =
            // 8.
            painter.drawEllipse(QRectF(1, 1, 30, 30));
        }
        paintGlyph(painter, Glyph::mic, QRectF(8, 8, 16, 16), m_listening ? Theme::accentBright : Theme::muted);
    }

private:
    bool m_listening = false;
};

QString chatComposerButtonStyle(const QColor &color)
{
    return QStringLiteral("QPushButton { color: %1; background: transparent; border: none; padding: 0; text-align: left; }")
        .arg(color.name());
}

// The parameters are taken by value so that they live in the coroutine's frame: the caller's
// locals are gone while the upload is still waiting. The model is tested before the first
// suspension and not touched after it.
QCoro::Task<void> chatComposerAttach(QPointer<ChatModel> chat, QByteArray data, QString name, QString mime)
{
    if (chat)
        co_await chat->attachFile(std::move(data), std::move(name), std::move(mime));
}

// Carries the wanted state rather than a toggle, so the outcome is fixed when the click is
// handled.
QCoro::Task<void> chatComposerSetWeb(QPointer<ChatModel> chat, bool on)
{
    if (chat)
        co_await chat->setWebSearch(on);
}

// The folder in scope is read before the save can suspend, so a later change of scope does not
// redirect a save that has already begun.
QCoro::Task<void> chatComposerSaveAttachment(QPointer<ChatModel> chat, QString attachmentId)
{
    if (!chat)
        co_return;
    // Plain locals: a conditional expression inside a co_await's arguments trips the compiler.
    const std::optional<QString> folderId = chat->folderScopeId();
    const std::optional<QString> folderName = chat->folderScopeName();
    co_await chat->saveAttachment(attachmentId, std::nullopt, folderId, folderName);
}

} // namespace

ChatComposer::ChatComposer(ChatModel *chat, QWidget *parent, DictationEngine *dictation)
    : QWidget(parent)
    , m_chat(chat)
{
    // The widgets are stacked from the top down: the two message lines, the box holding the chips
    // over the input bar, then the scope row. The message lines and the chip row start hidden and
    // take no room until they are shown.
    setObjectName(QStringLiteral("chatComposer"));
    auto *column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(6);

    m_tooLong = new QLabel(QStringLiteral("Your message is too long. Shorten it to send."), this);
    m_tooLong->setFont(Theme::displayFont(13));
    m_tooLong->setStyleSheet(QStringLiteral("color: %1;").arg(Theme::muted.name()));
    m_tooLong->hide();
    column->addWidget(m_tooLong);

    m_dictationLine = new QLabel(this);
    m_dictationLine->setObjectName(QStringLiteral("chatDictationLine"));
    m_dictationLine->setFont(Theme::displayFont(13));
    m_dictationLine->setStyleSheet(QStringLiteral("color: %1;").arg(Theme::muted.name()));
    m_dictationLine->setWordWrap(true);
    m_dictationLine->hide();
    column->addWidget(m_dictationLine);

    auto *box = new ChatComposerBox(this);
    m_box = box;
    auto *boxColumn = new QVBoxLayout(box);
    boxColumn->setContentsMargins(16, 12, 16, 12);
    boxColumn->setSpacing(8);
    m_chips = new QWidget(box);
    m_chipRow = new QHBoxLayout(m_chips);
    // The left margin lines the chips up with the draft below: 28 for the attach button plus the
    // bar's spacing of 12 makes 40. Change one of these and the others must follow.
    m_chipRow->setContentsMargins(40, 0, 0, 0);
    m_chipRow->setSpacing(6);
    m_chips->hide();
    boxColumn->addWidget(m_chips);

    auto *bar = new QHBoxLayout;
    bar->setSpacing(12);
    m_attach = new ChatGlyphButton(Glyph::plus, 18, QSize(28, 32), box);
    m_attach->setObjectName(QStringLiteral("chatAttach"));
    m_attach->setToolTip(QStringLiteral("Attach a file or image"));
    connect(m_attach, &QAbstractButton::clicked, this, &ChatComposer::attachClicked);
    // The bar's items are all aligned to the bottom, so the buttons stay beside the draft's last
    // line as it grows upwards.
    bar->addWidget(m_attach, 0, Qt::AlignBottom);

    m_draft = new QPlainTextEdit(box);
    m_draft->setObjectName(QStringLiteral("chatDraft"));
    m_draft->setFont(Theme::displayFont(16));
    m_draft->setFrameShape(QFrame::NoFrame);
    m_draft->setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    m_draft->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    m_draft->setStyleSheet(QStringLiteral("QPlainTextEdit { color: %1; background: transparent; border: none; }")
                               .arg(Theme::ink.name()));
    // QPlainTextEdit draws its placeholder in the palette's PlaceholderText role, so its colour is
    // set here and not in the style sheet.
    QPalette pal = m_draft->palette();
    pal.setColor(QPalette::PlaceholderText, Theme::muted);
    m_draft->setPalette(pal);
    // This margin, counted at the top and at the bottom, is the "2 * 2" in fitDraft() and
    // growth(); the three have to change together.
    m_draft->document()->setDocumentMargin(2);
    // The filter sees keys before the field does, which is how Return can send instead of breaking
    // the line.
    m_draft->installEventFilter(this);
    box->field = m_draft;
    // refresh() reaches the send button, the scope button and others that are made further down,
    // so nothing in this constructor may change the draft's text before they exist.
    connect(m_draft, &QPlainTextEdit::textChanged, this, [this] {
        fitDraft();
        refresh();
    });
    bar->addWidget(m_draft, 1, Qt::AlignBottom);

    m_web = new QPushButton(QStringLiteral("Web"), box);
    m_web->setObjectName(QStringLiteral("chatWebSwitch"));
    m_web->setFont(Theme::textFont(12, MDFontWeight::medium));
    m_web->setCursor(Qt::PointingHandCursor);
    connect(m_web, &QPushButton::clicked, this, [this] {
        // A click before the setting has loaded does nothing.
        if (!m_chat || !m_chat->web())
            return;
        // QCoro starts a coroutine at once and lets it run on after its Task object is destroyed,
        // so dropping the local at the end of the handler does not cancel the switch. The other
        // Task locals here rely on the same rule.
        QCoro::Task<void> switching = chatComposerSetWeb(m_chat, !m_chat->web()->enabled);
    });
    bar->addWidget(m_web, 0, Qt::AlignBottom);

    m_dictate = new ChatDictationButton(box);
    m_dictate->setObjectName(QStringLiteral("chatDictate"));
    connect(m_dictate, &QAbstractButton::clicked, this, &ChatComposer::toggleDictation);
    bar->addWidget(m_dictate, 0, Qt::AlignBottom);

    auto *send = new ChatSendButton(32, 15, QStringLiteral("chatSend"), box);
    send->setToolTip(QStringLiteral("Send"));
    connect(send, &QAbstractButton::clicked, this, &ChatComposer::submit);
    m_send = send;
    bar->addWidget(send, 0, Qt::AlignBottom);
    boxColumn->addLayout(bar);
    column->addWidget(box);

    auto *scopeRow = new QHBoxLayout;
    scopeRow->setContentsMargins(8, 8, 8, 0);
    scopeRow->setSpacing(12);
    // Although made with the box as parent, the button belongs to the row under it: adding that
    // row to the column makes Qt reparent it to the composer.
    m_scope = new QPushButton(box);
    m_scope->setObjectName(QStringLiteral("chatScopeButton"));
    m_scope->setFont(Theme::displayFont(13));
    m_scope->setCursor(Qt::PointingHandCursor);
    m_scope->setStyleSheet(chatComposerButtonStyle(Theme::muted));
    connect(m_scope, &QPushButton::clicked, this, &ChatComposer::scopeButtonClicked);
    scopeRow->addWidget(m_scope);
    m_research = new QPushButton(QStringLiteral("⌕  Deep research"), this);
    m_research->setObjectName(QStringLiteral("chatResearchSwitch"));
    m_research->setFont(Theme::displayFont(13));
    m_research->setCursor(Qt::PointingHandCursor);
    connect(m_research, &QPushButton::clicked, this, [this] {
        if (!m_chat)
            return;
        m_chat->setResearchMode(!m_chat->researchMode());
        // The click took the focus away from the draft; giving it back lets the user go on typing
        // in the new mode.
        m_draft->setFocus();
    });
    scopeRow->addWidget(m_research);
    scopeRow->addStretch(1);
    column->addLayout(scopeRow);

    if (m_chat)
        connect(m_chat, &ChatModel::stateChanged, this, &ChatComposer::refresh);
    // An engine passed in keeps its owner and is held as a plain pointer, so it must live as long
    // as the composer may use it. The connections match those in dictation(), and a signal added
    // in one place is needed in the other.
    if (dictation) {
        m_dictation = dictation;
        connect(m_dictation, &DictationEngine::transcriptChanged, this, &ChatComposer::applyDictationTranscript);
        connect(m_dictation, &DictationEngine::listeningChanged, this, &ChatComposer::refreshDictation);
        connect(m_dictation, &DictationEngine::deniedChanged, this, &ChatComposer::refreshDictation);
    }
    // No signal has fired yet, so the first state is drawn by hand.
    fitDraft();
    refresh();
    refreshDictation();
}

// Makes the engine on first use, as a child that is destroyed with the composer. Code that merely
// asks about dictation tests m_dictation instead, so that a redraw does not create an engine.
DictationEngine *ChatComposer::dictation()
{
    if (!m_dictation) {
        m_dictation = new DictationEngine(this);
        connect(m_dictation, &DictationEngine::transcriptChanged, this, &ChatComposer::applyDictationTranscript);
        connect(m_dictation, &DictationEngine::listeningChanged, this, &ChatComposer::refreshDictation);
        connect(m_dictation, &DictationEngine::deniedChanged, this, &ChatComposer::refreshDictation);
    }
    return m_dictation;
}

void ChatComposer::toggleDictation()
{
    if (m_dictation && m_dictation->listening()) {
        stopDictation();
        return;
    }
    // The base is taken before the start, because transcripts are merged against it and the first
    // may arrive as soon as the engine runs.
    m_dictationBase = draft();
    dictation()->start();
}

// Does nothing when no dictation is running, so submit() can call it without asking.
void ChatComposer::stopDictation()
{
    if (m_dictation && m_dictation->listening())
        m_dictation->stop();
}

// Works out the whole draft anew from the current text, the text before dictation and the latest
// transcript, and leaves the field alone when the result is the same. That spares the user's
// cursor and selection a needless reset.
void ChatComposer::applyDictationTranscript(const QString &transcript)
{
    const bool listening = m_dictation && m_dictation->listening();
    const QString merged = chatpage::mergeDictation(draft(), m_dictationBase, transcript, listening);
    if (merged == draft())
        return;
    m_draft->setPlainText(merged);
    // setPlainText() puts the cursor back at the start, so it is moved to the end, where the user
    // would go on typing.
    QTextCursor cursor = m_draft->textCursor();
    cursor.movePosition(QTextCursor::End);
    m_draft->setTextCursor(cursor);
}

void ChatComposer::refreshDictation()
{
    const bool listening = m_dictation && m_dictation->listening();
    // The cast holds because the constructor puts nothing but a ChatDictationButton in m_dictate.
    // The header has to use the base type, since the class exists in this source file alone.
    static_cast<ChatDictationButton *>(m_dictate)->setListening(listening);
    // With no engine yet, both flags are false: the button rests and the line stays hidden. The
    // reason is asked for only when access was denied, which also implies that m_dictation is not
    // null.
    const bool denied = m_dictation && m_dictation->denied();
    m_dictationLine->setVisible(denied);
    m_dictationLine->setText(denied ? DictationEngine::deniedText(m_dictation->deniedReason()) : QString());
}

QString ChatComposer::draft() const
{
    return m_draft->toPlainText();
}

void ChatComposer::setDraft(const QString &text)
{
    m_draft->setPlainText(text);
}

// False without a model, so a caller that gets true may use m_chat without a test of its own.
// submit() depends on that.
bool ChatComposer::canSend() const
{
    return m_chat && chatpage::canSend(draft(), m_chat->sending(), m_chat->attaching());
}

void ChatComposer::submit()
{
    if (!canSend())
        return;
    // Dictation ends before the question goes, keeping the words still being recognised.
    stopDictation();
    // The text is copied before clear() empties the field, and the field is emptied before the
    // model is called, so a redraw caused by that call already sees the empty draft.
    const QString text = draft();
    m_draft->clear();
    if (m_chat->researchMode())
        m_chat->startResearch(text);
    else
        m_chat->send(text);
}

void ChatComposer::attachFile(const QString &path)
{
    if (!m_chat)
        return;
    QFile file(path);
    // Refused by its size before a byte is read: a file of gigabytes would not fit in memory.
    if (file.size() > kMaxChatAttachmentBytes) {
        m_chat->refuseTooLargeAttachment();
        return;
    }
    if (!file.open(QIODevice::ReadOnly))
        return;
    QByteArray data = file.readAll();
    // readAll() also returns nothing when reading fails, so an empty file and an unreadable one
    // both end here, with no message to the model.
    if (data.isEmpty())
        return;
    const QString name = QFileInfo(path).fileName();
    // The type comes from the extension alone and the content is not examined: "notes.pdf" gives
    // application/pdf, while a name with an unknown extension gives Qt's default type and so
    // application/octet-stream.
    const QMimeType type = QMimeDatabase().mimeTypeForFile(name, QMimeDatabase::MatchExtension);
    const QString mime = type.isValid() && !type.isDefault() ? type.name() : QStringLiteral("application/octet-stream");
    QCoro::Task<void> attaching = chatComposerAttach(m_chat, std::move(data), name, mime);
}

void ChatComposer::setScopePanelOpen(bool open)
{
    m_scopeOpen = open;
    refresh();
}

// Return or Enter sends and is swallowed even when submit() refuses, so no stray line break
// appears. Shift lets the key through to the field, where it breaks the line. Focus events are
// just noted and passed on.
bool ChatComposer::eventFilter(QObject *watched, QEvent *event)
{
    if (watched == m_draft) {
        if (event->type() == QEvent::KeyPress) {
            auto *key = static_cast<QKeyEvent *>(event);
            if ((key->key() == Qt::Key_Return || key->key() == Qt::Key_Enter) && !(key->modifiers() & Qt::ShiftModifier)) {
                submit();
                return true;
            }
        } else if (event->type() == QEvent::FocusIn || event->type() == QEvent::FocusOut) {
            // update() paints later, once the focus has really moved, so the box reads the new
            // state.
            m_box->update();
        }
    }
    return QWidget::eventFilter(watched, event);
}

void ChatComposer::paintEvent(QPaintEvent *event)
{
    QWidget::paintEvent(event);
}

// Works from hints and fixed heights rather than actual geometry, so it is right before the layout
// has run. It tests isHidden() because isVisible() would be false for each child while the
// composer itself is not shown.
int ChatComposer::growth() const
{
    // The bar is as tall as its tallest item: the draft grows it only past the buttons.
    int bar = QFontMetrics(m_draft->font()).lineSpacing() + 2 * 2 + 4;
    for (const QWidget *button : {static_cast<const QWidget *>(m_attach), static_cast<const QWidget *>(m_web),
                                  static_cast<const QWidget *>(m_dictate), static_cast<const QWidget *>(m_send)})
        if (!button->isHidden())
            bar = std::max(bar, button->sizeHint().height());
    // fitDraft() fixes the height, so the minimum is the height wanted. With a line spacing of 22
    // and a tallest button of 32, three lines take 3 * 22 + 8 = 74 and add 42; one line takes 30
    // and adds nothing.
    int grown = std::max(0, m_draft->minimumHeight() - bar);
    const int spacing = layout()->spacing();
    for (const QLabel *line : {m_tooLong, m_dictationLine}) {
        if (!line->isHidden())
            grown += (line->hasHeightForWidth() ? line->heightForWidth(width()) : line->sizeHint().height()) + spacing;
    }
    return grown;
}

void ChatComposer::fitDraft()
{
    // From one line up to six, then the field scrolls.
    const int lineHeight = QFontMetrics(m_draft->font()).lineSpacing();
    // The layout of a plain text edit gives the document's height in lines, not pixels, and counts
    // wrapped lines too. With a line spacing of 22, eight lines are held to 6 and give 6 * 22 + 8
    // = 140.
    const int lines = std::clamp(static_cast<int>(m_draft->document()->size().height()), 1, 6);
    m_draft->setFixedHeight(lines * lineHeight + 2 * 2 + 4);
}

// Draws the controls from the model's present state and keeps no state of its own, so it can be
// called at any time. It runs on each edit of the draft and must stay cheap. Without a model the
// last look remains.
void ChatComposer::refresh()
{
    if (!m_chat)
        return;
    const QString text = draft();
    m_tooLong->setVisible(chatpage::draftTooLong(text));
    m_send->setEnabled(canSend());
    m_send->update();
    m_draft->setPlaceholderText(m_chat->researchMode() ? QStringLiteral("What should the report cover?")
                                                       : QStringLiteral("Ask anything"));
    const std::optional<Folder> &scope = m_chat->folderScope();
    // The glyph is lit by an open scope panel or by a chosen folder: the test before the question
    // mark is the whole "or".
    m_attach->setColors(m_scopeOpen || scope ? Theme::ink : Theme::muted, Theme::ink);

    const std::optional<ChatWebPreference> &web = m_chat->web();
    // Web search counts as on when it is both enabled and available, so a user who enabled it
    // where it is unavailable sees the look and tooltip of off.
    const bool webOn = web && web->enabled && web->available;
    const QColor webColor = webOn ? Theme::accentBright : Theme::muted;
    m_web->setText(QStringLiteral("◍  Web"));
    m_web->setToolTip(webOn ? QStringLiteral("Web search is on") : QStringLiteral("Web search is off"));
    // Three looks: accent while on, muted while off, and muted at alpha 128 of 255, about half,
    // until the preference has loaded. HexArgb is needed to keep the alpha, which a plain name()
    // drops.
    m_web->setStyleSheet(QStringLiteral("QPushButton { color: %1; background: %2; border: 1px solid %3; border-radius: 14px;"
                                        " padding: 6px 10px; }")
                             .arg(web ? webColor.name() : QColor(webColor.red(), webColor.green(), webColor.blue(), 128).name(QColor::HexArgb),
                                  webOn ? Theme::accentTint.name(QColor::HexArgb) : QStringLiteral("transparent"),
                                  webOn ? QStringLiteral("transparent") : Theme::line.name()));

    m_scope->setText(QStringLiteral("▭  ") + (scope ? scope->name : QStringLiteral("Whole library")));
    m_research->setStyleSheet(chatComposerButtonStyle(m_chat->researchMode() ? Theme::selectionInk : Theme::muted));
    rebuildChips();
}

void ChatComposer::rebuildChips()
{
    const std::optional<Folder> &scope = m_chat->folderScope();
    // The key joins what the chips show, and a rebuild happens only when it differs. Research mode
    // with folder id "f1" named "Tax" and no attachments gives "1|f1Tax|0". New content shown on a
    // chip must be added here, or the chip goes stale.
    QString key = QString::number(m_chat->researchMode()) + QLatin1Char('|') + (scope ? scope->id + scope->name : QString()) +
                  QLatin1Char('|') + QString::number(m_chat->attaching());
    for (const ChatAttachment &attachment : m_chat->attachments())
        key += QLatin1Char('|') + attachment.id + attachment.savedItemId.value_or(QString()) +
               attachment.savedFolderName.value_or(QString());
    // Without this return each typed letter would replace the chips. The stored key starts empty
    // while a computed one contains separators, so the first call goes through.
    if (key == m_chipsKey)
        return;
    m_chipsKey = key;
    while (QLayoutItem *item = m_chipRow->takeAt(0)) {
        delete item->widget();
        delete item;
    }
    // With nothing to show, the whole row is hidden and the box closes up over it.
    const bool shown = scope || !m_chat->attachments().isEmpty() || m_chat->attaching() || m_chat->researchMode();
    m_chips->setVisible(shown);
    if (!shown)
        return;
    if (m_chat->researchMode()) {
        auto *chip = new ChatComposerChip(Glyph::search, Theme::accentBright, QStringLiteral("Deep research"),
                                          Theme::textFont(12, MDFontWeight::medium), Theme::accentTint,
                                          QStringLiteral("Back to a normal question"), m_chips);
        chip->setObjectName(QStringLiteral("chatResearchChip"));
        // Closing the chip changes only the model; the chip itself goes when the next refresh()
        // finds a different key.
        connect(chip->close, &QAbstractButton::clicked, this, [this] {
            if (m_chat)
                m_chat->setResearchMode(false);
        });
        m_chipRow->addWidget(chip);
    }
    if (scope) {
        auto *chip = new ChatComposerChip(Glyph::folder, Theme::muted, scope->name, Theme::textFont(12), Theme::surface,
                                          QStringLiteral("Ask the whole library"), m_chips);
        chip->setObjectName(QStringLiteral("chatFolderChip"));
        connect(chip->close, &QAbstractButton::clicked, this, [this] {
            if (m_chat)
                m_chat->setFolderScope(std::nullopt);
        });
        m_chipRow->addWidget(chip);
    }
    for (const ChatAttachment &attachment : m_chat->attachments()) {
        auto *chip = new ChatAttachmentChip(attachment, true, m_chips);
        // The id is captured by value, because the loop's reference points into the model's list,
        // which may have changed by the time of a click.
        connect(chip, &ChatAttachmentChip::saveRequested, this,
                [this, id = attachment.id] { QCoro::Task<void> saving = chatComposerSaveAttachment(m_chat, id); });
        connect(chip, &ChatAttachmentChip::removeRequested, this, [this, id = attachment.id] {
            if (m_chat)
                m_chat->removeAttachment(id);
        });
        m_chipRow->addWidget(chip);
    }
    if (m_chat->attaching()) {
        auto *line = new QLabel(QStringLiteral("Attaching…"), m_chips);
        line->setFont(Theme::textFont(12));
        line->setContentsMargins(10, 5, 10, 5);
        line->setStyleSheet(QStringLiteral("color: %1;").arg(Theme::muted.name()));
        m_chipRow->addWidget(line);
    }
    // Added last, the stretch keeps the chips to the left.
    m_chipRow->addStretch(1);
}

} // namespace quillary

/*
 * Turns chat turns into widgets: a question becomes a bubble with attachment chips above it, an
 * answer a column of status, text, actions and sources. Both views take the whole turn through
 * setTurn and compare much of it with what they already show, so that a streamed step can reuse
 * widgets. A long answer's text is spread over several read-only editors while it streams and
 * folded back into one afterwards. Most clicks leave as signals; copying, saving as a note and
 * collapsing web sources are handled by the answer view with the model. The note is saved in a
 * coroutine that reports back through finishSave.
 */
#include "ChatTurnViews.h"
#include "ChatBubbleLabel.h"

#include "ChatWebSourceCards.h"

#include "app/ui/Dateline.h"
#include "app/ui/Theme.h"
#include "app/ui/UserMessageLayout.h"
#include "editor/DocumentEditor.h"
#include "editor/EditorTextView.h"

#include <QApplication>
#include <QClipboard>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPainterPath>
#include <QPushButton>
#include <QTimer>
#include <QVBoxLayout>

#include <cmath>

namespace quillary {

namespace {

// Written as #AARRGGBB, which style sheets accept, so a translucent theme colour keeps its alpha;
// the plain name() would drop it.
QString chatTurnColor(const QColor &color)
{
    return color.name(QColor::HexArgb);
}

QLabel *chatTurnText(const QString &text, const QFont &font, const QColor &color, QWidget *parent)
{
    auto *label = new QLabel(text, parent);
    label->setFont(font);
    label->setStyleSheet(QStringLiteral("color: %1; background: transparent;").arg(chatTurnColor(color)));
    return label;
}

// The blue dot of the progress row.
class ChatProgressDot : public QWidget {
public:
    explicit ChatProgressDot(QWidget *parent) : QWidget(parent) { setFixedSize(6, 6); }

protected:
    void paintEvent(QPaintEvent *) override
    {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        painter.setPen(Qt::NoPen);
        painter.setBrush(Theme::accent);
        painter.drawEllipse(rect());
    }
};

// A cited library source: its title in a faint capsule outline; a click opens the item.
class ChatSourceChip : public QAbstractButton {
public:
    ChatSourceChip(const QString &title, QWidget *parent) : QAbstractButton(parent)
    {
        setText(title);
        setFont(Theme::textFont(11));
        setToolTip(QStringLiteral("Open in Library"));
        setCursor(Qt::PointingHandCursor);
        setObjectName(QStringLiteral("chatSourceChip"));
        // The row never wraps: in a narrow column the chips shorten their titles rather than
        // push the whole transcript wider than the window.
        setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
    }
    QSize sizeHint() const override
    {
        // Rounded up: a title a fraction wider than its rounded width would be elided.
        const QFontMetricsF metrics(font());
        // The 18 is the 9 that paintEvent leaves free on either side of the title, the 8 is 4
        // above and 4 below. A title 80.3 wide asks for 81 + 18 = 99.
        return {static_cast<int>(std::ceil(metrics.horizontalAdvance(text()))) + 18, QFontMetrics(font()).height() + 8};
    }
    // The least a layout may squeeze the chip to: room for one wide letter and an ellipsis. A
    // title shorter than that asks for its own width, so that the minimum does not exceed what it
    // needs.
    QSize minimumSizeHint() const override
    {
        const QFontMetrics metrics(font());
        return {std::min(metrics.horizontalAdvance(text()), metrics.horizontalAdvance(QStringLiteral("M…"))) + 18,
                metrics.height() + 8};
    }

protected:
    void paintEvent(QPaintEvent *) override
    {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        // Half a unit in on every side: the one-wide pen is centred on the path, so its outer half
        // would otherwise fall outside the widget and be cut off.
        const QRectF box = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
        painter.setPen(QPen(Theme::line, 1));
        painter.setBrush(Qt::NoBrush);
        painter.drawRoundedRect(box, box.height() / 2, box.height() / 2);
        painter.setPen(Theme::muted);
        painter.setFont(font());
        // Must use the same 18 as the size hints and the same 9 a side as the text rectangle
        // below; a larger margin here would elide titles that were given their full width.
        const QString shown = QFontMetrics(font()).elidedText(text(), Qt::ElideRight, width() - 18);
        painter.drawText(rect().adjusted(9, 0, -9, 0), Qt::AlignVCenter | Qt::AlignLeft, shown);
    }
};

// The answer's actions: 26-point squares 6 apart, the first starting 6 before the row so that
// its glyph lines up with the answer text (a layout takes a negative margin for its default).
class ChatAnswerActionsRow : public QWidget {
public:
    explicit ChatAnswerActionsRow(QWidget *parent) : QWidget(parent)
    {
        setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
    }
    static constexpr int lead = -6;
    static constexpr int spacing = 6;

    // Mirrors place(): two buttons 26 wide give -6 + 32 + 32 = 58, less the gap after the last one
    // = 52, which is where the second button ends. With no buttons the sum is negative and is held
    // at 0.
    QSize sizeHint() const override
    {
        int width = lead;
        int height = 0;
        for (QWidget *button : buttons()) {
            width += button->width() + spacing;
            height = std::max(height, button->height());
        }
        return {std::max(0, width - spacing), height};
    }
    QSize minimumSizeHint() const override { return sizeHint(); }

protected:
    void showEvent(QShowEvent *event) override
    {
        QWidget::showEvent(event);
        // The buttons become children after this row is constructed, so they cannot be placed in
        // its constructor; showing and resizing are the moments when they are.
        place();
    }
    void resizeEvent(QResizeEvent *event) override
    {
        QWidget::resizeEvent(event);
        place();
    }

private:
    // Direct children in child order, which is the order they were created in: that order is the
    // order on screen, left to right. Hidden children count too and would leave a gap.
    QList<QWidget *> buttons() const { return findChildren<QWidget *>(Qt::FindDirectChildrenOnly); }
    void place()
    {
        int x = lead;
        for (QWidget *button : buttons()) {
            // The first button starts at x = -6. A 14-wide glyph in its 26-wide frame is inset by
            // 6, so the glyph itself starts at 0, flush with the text.
            button->move(x, (height() - button->height()) / 2);
            x += button->width() + spacing;
        }
    }
};

} // namespace

// --- ChatAnswerEditor ---

ChatAnswerEditor::ChatAnswerEditor(const QString &content, QWidget *parent)
    : QWidget(parent)
{
    setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
    // The content stays put at the top left when the height changes, so a growing answer repaints
    // just the newly exposed strip.
    setAttribute(Qt::WA_StaticContents);
    DocumentEditor::Inputs inputs;
    inputs.initial = content;
    inputs.inlineMode = true;
    inputs.editable = false;
    // Starts at 1; setText counts up before it passes the number on, so the first update carries 2
    // and no two updates share a revision.
    inputs.revision = m_revision;
    inputs.maxContentWidth = 100000;
    inputs.callbackContext = this;
    QPointer<ChatAnswerEditor> self(this);
    // The editor reports the height its text needs and this widget takes it as its fixed height,
    // which makes the transcript's layout follow. Rounded up, since 40.2 cut to 40 would clip the
    // last line. The guarded pointer covers a report that arrives after this widget has gone.
    inputs.onHeight = [self](qreal height) {
        if (self)
            self->setFixedHeight(static_cast<int>(std::ceil(height)));
    };
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    // An answer is no document: no edit base, no pictures fetched or stored.
    m_editor = new DocumentEditor(std::move(inputs), this);
    // The answer lies on the transcript's own background, which is the editor's colour: the
    // text view need not fill its box first.
    m_editor->textView()->viewport()->setAutoFillBackground(false);
    layout->addWidget(m_editor);
    // A provisional height, which stands until the editor next reports one.
    setFixedHeight(60);
}

// The editor is a child, so the QWidget destructor deletes it after this body has run. It is
// dismantled here, while this object is still a complete ChatAnswerEditor.
ChatAnswerEditor::~ChatAnswerEditor()
{
    m_editor->dismantle();
}

void ChatAnswerEditor::setText(const QString &content)
{
    m_editor->update(content, ++m_revision, 0);
}

// --- ChatGlyphButton ---

ChatGlyphButton::ChatGlyphButton(Glyph glyph, qreal glyphSize, QSize frame, QWidget *parent)
    : QAbstractButton(parent)
    , m_glyph(glyph)
    , m_glyphSize(glyphSize)
    , m_frame(frame)
    , m_normal(Theme::muted)
    , m_hovered(Theme::muted)
{
    setFixedSize(frame);
    setCursor(Qt::PointingHandCursor);
    // Makes the button repaint when the pointer enters or leaves; paintEvent picks its colour by
    // underMouse() and would otherwise show a stale one.
    setAttribute(Qt::WA_Hover);
}

void ChatGlyphButton::setGlyph(Glyph glyph)
{
    m_glyph = glyph;
    update();
}

// Until this is called both colours are Theme::muted, so hovering changes nothing.
void ChatGlyphButton::setColors(QColor normal, QColor hovered)
{
    m_normal = normal;
    m_hovered = hovered;
    update();
}

// Changes the painting alone. Clicks still arrive, so whoever dims the button must ignore them
// itself, as ChatAnswerTurnView::saveAsNote does.
void ChatGlyphButton::setDimmed(bool dimmed)
{
    m_dimmed = dimmed;
    update();
}

void ChatGlyphButton::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    if (!isEnabled() || m_dimmed)
        painter.setOpacity(0.5);
    // The glyph is centred in the button: a size of 14 in a frame of 26 runs from 6 to 20.
    const QRectF box((width() - m_glyphSize) / 2, (height() - m_glyphSize) / 2, m_glyphSize, m_glyphSize);
    paintGlyph(painter, m_glyph, box, underMouse() ? m_hovered : m_normal);
}

// --- ChatAttachmentChip ---

ChatAttachmentChip::ChatAttachmentChip(const ChatAttachment &attachment, bool removable, QWidget *parent)
    : QWidget(parent)
    , m_attachment(attachment)
{
    setObjectName(QStringLiteral("chatAttachmentChip"));
    auto *row = new QHBoxLayout(this);
    row->setContentsMargins(10, 5, 6, 5);
    row->setSpacing(6);
    // Any kind other than "image" gets the file glyph, so an unknown kind still shows something.
    auto *kind = new GlyphView(attachment.kind == QStringLiteral("image") ? Glyph::imagePlus : Glyph::fileText, 12, this);
    QPalette pal = kind->palette();
    pal.setColor(QPalette::WindowText, Theme::muted);
    kind->setPalette(pal);
    kind->setFixedSize(12, 12);
    row->addWidget(kind);
    auto *name = chatTurnText(QString(), Theme::textFont(12), Theme::ink, this);
    // Measured with the label's own font, which is why the label is created empty and filled here.
    // The name is cut once, to 220, and is not measured again when the chip is resized.
    name->setText(QFontMetrics(name->font()).elidedText(attachment.name, Qt::ElideRight, 220));
    name->setMaximumWidth(220);
    row->addWidget(name);
    // Read once, when the chip is built: a saved file shows where it lies, an unsaved one gets the
    // save button. A chip does not change from one to the other; ChatUserTurnView replaces its
    // chips when the attachments differ.
    if (attachment.savedItemId) {
        auto *mark = new QWidget(this);
        auto *markRow = new QHBoxLayout(mark);
        markRow->setContentsMargins(0, 0, 0, 0);
        markRow->setSpacing(4);
        auto *check = new GlyphView(Glyph::check, 10, mark);
        check->setPalette(pal);
        check->setFixedSize(10, 10);
        markRow->addWidget(check);
        markRow->addWidget(chatTurnText(attachment.savedFolderName ? QStringLiteral("In ") + *attachment.savedFolderName
                                                                    : QStringLiteral("In your library"),
                                        Theme::textFont(11), Theme::muted, mark));
        row->addWidget(mark);
    } else {
        auto *save = new ChatGlyphButton(Glyph::download, 13, QSize(18, 18), this);
        save->setObjectName(QStringLiteral("chatAttachmentSave"));
        save->setColors(Theme::muted, Theme::ink);
        save->setToolTip(QStringLiteral("Save to your library"));
        connect(save, &QAbstractButton::clicked, this, &ChatAttachmentChip::saveRequested);
        row->addWidget(save);
    }
    if (removable) {
        auto *remove = new ChatGlyphButton(Glyph::close, 11, QSize(16, 16), this);
        remove->setObjectName(QStringLiteral("chatAttachmentRemove"));
        remove->setToolTip(QStringLiteral("Remove from this message"));
        connect(remove, &QAbstractButton::clicked, this, &ChatAttachmentChip::removeRequested);
        row->addWidget(remove);
    }
    // The hint is the upper limit, so spare room in a row goes to the stretch and not into the
    // chip.
    setSizePolicy(QSizePolicy::Maximum, QSizePolicy::Fixed);
}

void ChatAttachmentChip::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(Qt::NoPen);
    painter.setBrush(Theme::surface);
    painter.drawRoundedRect(QRectF(rect()), height() / 2.0, height() / 2.0);
}

// --- ChatUserTurnView ---

ChatUserTurnView::ChatUserTurnView(const ChatModel::Turn &turn, QWidget *parent)
    : QWidget(parent)
{
    setObjectName(QStringLiteral("chatUserTurn"));
    m_column = new QVBoxLayout(this);
    m_column->setContentsMargins(0, 0, 0, 0);
    m_column->setSpacing(6);
    m_bubble = new ChatBubbleLabel({14, 10, 14, 10});
    m_bubble->setObjectName(QStringLiteral("chatQuestionBubble"));
    m_bubble->setTextInteractionFlags(Qt::TextSelectableByMouse);
    m_bubble->setFont(Theme::displayFont(16));
    m_column->addWidget(new UserMessageWidth(m_bubble, this));
    // Last, because setTurn fills the bubble and inserts into the column made above.
    setTurn(turn);
}

void ChatUserTurnView::setTurn(const ChatModel::Turn &turn)
{
    m_bubble->setText(turn.content);
    // The text is set on each call, but the chips are kept while the attachment list compares
    // equal to the one they were built from. The second half rebuilds a chip row that should be
    // there but is not.
    if (turn.attachments == m_shownAttachments && (m_chips || turn.attachments.isEmpty()))
        return;
    m_shownAttachments = turn.attachments;
    // Deleting the row takes its chips with it. The pointer must be cleared before the early
    // return below, or the next call would delete it again.
    delete m_chips;
    m_chips = nullptr;
    if (turn.attachments.isEmpty())
        return;
    m_chips = new QWidget(this);
    auto *row = new QHBoxLayout(m_chips);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(6);
    // The stretch comes before the chips and so pushes them to the right edge.
    row->addStretch(1);
    for (const ChatAttachment &attachment : turn.attachments) {
        auto *chip = new ChatAttachmentChip(attachment, false, m_chips);
        // The id is copied into the handler: the loop variable refers into the caller's turn,
        // which need not live until the click.
        connect(chip, &ChatAttachmentChip::saveRequested, this,
                [this, id = attachment.id] { Q_EMIT saveAttachmentRequested(id); });
        row->addWidget(chip);
    }
    // Position 0 puts the chips above the bubble, which was added to the column first.
    m_column->insertWidget(0, m_chips);
}

// --- ChatAnswerTurnView ---

ChatAnswerTurnView::ChatAnswerTurnView(const ChatModel::Turn &turn, ChatModel *chat, QWidget *parent)
    : QWidget(parent)
    , m_turn(turn)
    , m_chat(chat)
{
    setObjectName(QStringLiteral("chatAnswerTurn"));
    setAttribute(Qt::WA_StaticContents);
    m_column = new QVBoxLayout(this);
    m_column->setContentsMargins(0, 0, 0, 0);
    m_column->setSpacing(10);
    // A part that grows makes the answer taller before its parts are placed: otherwise they are
    // squeezed into the old height first, and every part moves twice.
    m_column->setSizeConstraint(QLayout::SetMinimumSize);

    // From top to bottom the column holds this label, the progress row, the research head, the
    // text, the actions, the cited sources and the web source cards. Text, sources and cards are
    // created later, when first needed, and find their places relative to m_actions and m_web, so
    // the order of these addWidget calls matters.
    m_general = new Dateline(QStringLiteral("General knowledge"), Theme::muted, 11, this);
    m_column->addWidget(m_general);

    m_progress = new QWidget(this);
    auto *progressRow = new QHBoxLayout(m_progress);
    progressRow->setContentsMargins(0, 0, 0, 0);
    progressRow->setSpacing(8);
    progressRow->addWidget(new ChatProgressDot(m_progress), 0, Qt::AlignVCenter);
    m_progressText = chatTurnText(QStringLiteral("Thinking…"), Theme::displayFont(14), Theme::muted, m_progress);
    m_progressText->setObjectName(QStringLiteral("chatProgressText"));
    progressRow->addWidget(m_progressText);
    progressRow->addStretch(1);
    m_column->addWidget(m_progress);

    // The research head: title row with its save control, the steps and the waiting note.
    m_research = new QWidget(this);
    auto *researchColumn = new QVBoxLayout(m_research);
    researchColumn->setContentsMargins(0, 0, 0, 6);
    researchColumn->setSpacing(6);
    auto *titleRow = new QHBoxLayout;
    titleRow->setSpacing(10);
    titleRow->addWidget(new Dateline(QStringLiteral("Deep research"), Theme::muted, 11, m_research));
    titleRow->addStretch(1);
    auto *saveReport = new QPushButton(QStringLiteral("Save as document"), m_research);
    saveReport->setObjectName(QStringLiteral("chatSaveReport"));
    saveReport->setFlat(true);
    saveReport->setCursor(Qt::PointingHandCursor);
    saveReport->setFont(Theme::textFont(12, MDFontWeight::medium));
    saveReport->setToolTip(QStringLiteral("Keep this report in your library"));
    saveReport->setStyleSheet(QStringLiteral("QPushButton { color: %1; background: transparent; border: none; }"
                                             " QPushButton:hover { color: %2; }")
                                  .arg(Theme::muted.name(), Theme::ink.name()));
    // The id is read from m_turn at the time of the click, so it is that of the turn last given to
    // setTurn.
    connect(saveReport, &QPushButton::clicked, this, [this] { Q_EMIT saveReportRequested(m_turn.id); });
    m_researchSave = saveReport;
    titleRow->addWidget(saveReport);
    m_researchSaved = chatTurnText(QString(), Theme::textFont(11), Theme::muted, m_research);
    titleRow->addWidget(m_researchSaved);
    researchColumn->addLayout(titleRow);
    m_researchSteps = new QVBoxLayout;
    m_researchSteps->setSpacing(4);
    researchColumn->addLayout(m_researchSteps);
    m_researchNote =
        chatTurnText(QStringLiteral("A few minutes. You can keep using Quillary; the report lands here."), Theme::displayFont(12),
                     Theme::muted, m_research);
    m_researchNote->setContentsMargins(0, 4, 0, 0);
    researchColumn->addWidget(m_researchNote);
    m_column->addWidget(m_research);

    m_actions = new ChatAnswerActionsRow(this);
    m_actions->setObjectName(QStringLiteral("chatAnswerActions"));
    m_copy = new ChatGlyphButton(Glyph::copy, 14, QSize(26, 26), m_actions);
    m_copy->setObjectName(QStringLiteral("chatCopyAnswer"));
    m_copy->setToolTip(QStringLiteral("Copy"));
    connect(m_copy, &QAbstractButton::clicked, this, &ChatAnswerTurnView::copyAnswer);
    m_save = new ChatGlyphButton(Glyph::download, 14, QSize(26, 26), m_actions);
    m_save->setObjectName(QStringLiteral("chatSaveAnswer"));
    m_save->setToolTip(QStringLiteral("Save as note"));
    connect(m_save, &QAbstractButton::clicked, this, &ChatAnswerTurnView::saveAsNote);
    m_column->addWidget(m_actions);

    // Needs every widget above: it sets their visibility and inserts the text in front of
    // m_actions.
    setTurn(turn);
}

ChatAnswerTurnView::~ChatAnswerTurnView() = default;

// Takes the complete turn, not a difference, and may be called as often as the turn changes. The
// copy in m_turn comes first because the click handlers read the id and the content from it later.
void ChatAnswerTurnView::setTurn(const ChatModel::Turn &turn)
{
    m_turn = turn;
    const bool hasText = !turn.content.isEmpty();
    m_general->setVisible(turn.register_ == QStringLiteral("general") && turn.webSources.isEmpty() && hasText);
    // The row stands in until the first text arrives. A research turn never shows it, since it has
    // its own head with steps.
    m_progress->setVisible(turn.streaming && !hasText && !turn.researchId);
    m_progressText->setText(turn.searching ? QStringLiteral("Searching the web…") : QStringLiteral("Thinking…"));
    updateResearch(turn);

    updateText(turn);
    // There may be no editor yet, before the first text. If text is taken away again, updateText
    // has already merged completed parts into this one editor, so hiding it hides all the text.
    if (m_editor)
        m_editor->setVisible(hasText);
    m_actions->setVisible(hasText && !turn.limit && !turn.streaming);

    const QList<ChatSource> cited = turn.citedLibrarySources();
    // The second half covers a missing row: sources are cited but no widget shows them.
    if (cited != m_shownSources || (!m_sources && !cited.isEmpty()))
        rebuildSources(cited);

    const bool webShown = hasText && !turn.webSources.isEmpty();
    // Created on the first need and kept from then on; later turns only hide or refill it. It goes
    // to the end of the column, below the cited sources.
    if (webShown && !m_web) {
        m_web = new ChatWebSourceCards(this);
        connect(m_web, &ChatWebSourceCards::toggleRequested, this, [this] {
            if (m_chat)
                m_chat->toggleWebSourcesCollapsed(m_turn.id);
        });
        connect(m_web, &ChatWebSourceCards::saveOneRequested, this, [this](const ChatWebSource &source, bool chooseFolder) {
            Q_EMIT saveWebSourceRequested(m_turn.id, source, chooseFolder);
        });
        connect(m_web, &ChatWebSourceCards::saveAllRequested, this, [this] { Q_EMIT saveAllWebSourcesRequested(m_turn.id); });
        m_column->addWidget(m_web);
    }
    if (m_web) {
        m_web->setVisible(webShown);
        m_web->setSources(turn.webSources, turn.citedWeb, turn.webSourcesCollapsed);
    }
}

// Works in three steps: decide whether the completed parts still fit the text, cut off newly
// completed parts, then show the rest in m_editor. The rule it keeps is that the texts of
// m_frozen, joined in order, are the first m_frozenEnd characters of the content and m_editor
// shows what follows. For example, if a chunk ends at 2100 in a text of 2500, the first 2100
// characters are frozen and the editor shows the last 400.
void ChatAnswerTurnView::updateText(const ChatModel::Turn &turn)
{
    if (turn.content.isEmpty() && !m_editor && m_frozen.isEmpty())
        return;
    // Text that no longer begins with the completed parts (a refusal over a partial answer)
    // starts over; a finished answer is shown whole in its one editor.
    bool keepFrozen = turn.streaming && m_frozenEnd <= turn.content.size();
    if (keepFrozen && !m_frozen.isEmpty()) {
        // Walks the parts in order and compares each with the content at its own offset. The size
        // test above guarantees that the content is long enough for all of them.
        qsizetype at = 0;
        for (ChatAnswerEditor *part : std::as_const(m_frozen)) {
            const QString text = part->property("partText").toString();
            if (QStringView(turn.content).mid(at, text.size()) != text) {
                keepFrozen = false;
                break;
            }
            at += text.size();
        }
    }
    // Runs on every update that is not streaming, but returns false when there are no parts, so a
    // short answer is not reloaded for it.
    const bool merged = !keepFrozen && mergeFrozenParts();
    const QString name = QStringLiteral("answer-") + turn.id.toString(QUuid::WithoutBraces).toUpper();
    // The first part's editor lost its name when it was frozen; now that it is the current editor
    // again it gets the name back.
    if (merged)
        m_editor->setObjectName(name);
    if (turn.streaming) {
        // A completed part of a long answer stays in the editor that showed it as it grew, and
        // is never reloaded; the text after it goes on in a new editor. A part is cut off only
        // once text follows it, so that the new editor starts with text of its own.
        for (qsizetype end = chatpage::stableChunkEnd(turn.content, m_frozenEnd, kStreamChunk);
             end > m_frozenEnd && end < turn.content.size();
             end = chatpage::stableChunkEnd(turn.content, m_frozenEnd, kStreamChunk)) {
            const QString part = turn.content.mid(m_frozenEnd, end - m_frozenEnd);
            ChatAnswerEditor *frozen = m_editor;
            if (frozen) {
                // It shows the part already, and the start of what follows: only that goes.
                m_editor = nullptr;
                frozen->setObjectName(QString());
                frozen->setText(part);
            } else {
                // There is no editor to reuse when one update completes more than one part, or
                // when the view is first built in the middle of a long answer.
                frozen = new ChatAnswerEditor(part, this);
                // Directly before the actions means after every earlier part, which keeps the
                // parts in reading order.
                m_column->insertWidget(m_column->indexOf(m_actions), frozen);
            }
            // The next update compares this with the content to learn whether the part still
            // holds.
            frozen->setProperty("partText", part);
            m_frozen.append(frozen);
            m_frozenEnd = end;
        }
    }
    // With nothing frozen this is the whole content. After a cut it is never empty, because the
    // loop freezes a part only if its end lies before the end of the content.
    const QString tail = turn.content.mid(m_frozenEnd);
    if (!m_editor) {
        // The result does not matter here, as the new editor starts with this text in any case;
        // the call lets the next update be judged against it.
        m_revision.take(tail);
        m_editor = new ChatAnswerEditor(tail, this);
        m_editor->setObjectName(name);
        m_column->insertWidget(m_column->indexOf(m_actions), m_editor);
    } else if (m_revision.take(tail) || merged) {
        // After a merge the editor still shows just the first part, so the text is set whatever
        // m_revision says.
        m_editor->setText(tail);
    }
}

bool ChatAnswerTurnView::mergeFrozenParts()
{
    if (m_frozen.isEmpty())
        return false;
    // The first part's editor goes on with the whole text: what it shows stays as it is.
    ChatAnswerEditor *first = m_frozen.takeFirst();
    for (ChatAnswerEditor *part : std::as_const(m_frozen)) {
        // Hidden at once so that the layout closes the gap now; the deletion itself waits for the
        // event loop.
        part->hide();
        part->deleteLater();
    }
    m_frozen.clear();
    if (m_editor) {
        m_editor->hide();
        m_editor->deleteLater();
    }
    first->setProperty("partText", QVariant());
    m_editor = first;
    // Zero makes the caller's tail the whole content. The caller must then set that text, since
    // the editor kept here shows only the first part.
    m_frozenEnd = 0;
    return true;
}

void ChatAnswerTurnView::updateResearch(const ChatModel::Turn &turn)
{
    const bool shown = turn.researchId.has_value() || turn.researchStatus.has_value();
    m_research->setVisible(shown);
    if (!shown)
        return;
    const QString status = turn.researchStatus.value_or(QString());
    const bool done = status == QStringLiteral("done");
    // Any status other than "done" and "failed" counts as running. A turn with an id but no status
    // yet is not running and shows the title alone.
    const bool running = turn.researchStatus && !done && status != QStringLiteral("failed");
    const bool saved = turn.researchSavedItemId && !turn.researchSavedItemId->isEmpty();
    m_researchSave->setVisible(done && !saved);
    m_researchSaved->setVisible(done && saved);
    m_researchSaved->setText(QStringLiteral("✓ ") +
                             (turn.researchSavedFolderName ? QStringLiteral("Saved to ") + *turn.researchSavedFolderName
                                                           : QStringLiteral("In your library")));
    m_researchNote->setVisible(running);
    // The steps are rebuilt on each call. takeAt hands over the layout item but not its widget's
    // deletion, so both are deleted; it returns null once the layout is empty, which ends the
    // loop. A finished or failed run is left with no steps.
    while (QLayoutItem *item = m_researchSteps->takeAt(0)) {
        delete item->widget();
        delete item;
    }
    if (!running)
        return;
    for (int i = 0; i < turn.researchSteps.size(); ++i) {
        // The last step is the one under way: of three steps, two are ticked and muted, and the
        // third has an ellipsis and the ink colour.
        const bool last = i == turn.researchSteps.size() - 1;
        auto *step = chatTurnText((last ? QStringLiteral("… ") : QStringLiteral("✓ ")) + turn.researchSteps[i],
                                  Theme::displayFont(14), last ? Theme::ink : Theme::muted, m_research);
        m_researchSteps->addWidget(step);
    }
}

void ChatAnswerTurnView::rebuildSources(const QList<ChatSource> &sources)
{
    m_shownSources = sources;
    delete m_sources;
    m_sources = nullptr;
    if (sources.isEmpty())
        return;
    m_sources = new QWidget(this);
    m_sources->setObjectName(QStringLiteral("chatCitedSources"));
    auto *row = new QHBoxLayout(m_sources);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(6);
    for (int i = 0; i < sources.size() && i < 4; ++i) {
        auto *chip = new ChatSourceChip(sources[i].title, m_sources);
        // The source is copied into the handler, because the list passed in need not outlive this
        // call.
        connect(chip, &QAbstractButton::clicked, this, [this, source = sources[i]] { Q_EMIT openSourceRequested(source); });
        row->addWidget(chip, 0, Qt::AlignVCenter);
    }
    // Six sources give four chips and "+2"; exactly four give no counter.
    if (sources.size() > 4)
        row->addWidget(chatTurnText(QStringLiteral("+%1").arg(sources.size() - 4), Theme::textFont(11), Theme::muted, m_sources));
    row->addStretch(1);
    // Above the web cards if they exist, otherwise at the end; either way below the actions.
    m_column->insertWidget(m_web ? m_column->indexOf(m_web) : m_column->count(), m_sources);
}

void ChatAnswerTurnView::copyAnswer()
{
    // The Markdown as received, not the formatted text.
    QApplication::clipboard()->setText(m_turn.content);
    m_copied = true;
    m_copy->setGlyph(Glyph::check);
    m_copy->setToolTip(QStringLiteral("Copied"));
    // The view is the timer's context, so the callback is dropped if the view is destroyed before
    // the 1.4 seconds are up.
    QTimer::singleShot(1400, this, [this] {
        m_copied = false;
        m_copy->setGlyph(Glyph::copy);
        m_copy->setToolTip(QStringLiteral("Copy"));
    });
}

namespace {

// A free function with its arguments by value: they are copied into the coroutine and stay valid
// while it waits, even if the view or the model goes.
QCoro::Task<void> chatSaveAnswerNote(QPointer<ChatModel> chat, QUuid turnId, QPointer<ChatAnswerTurnView> view)
{
    bool saved = false;
    if (chat)
        saved = co_await chat->saveAnswerAsNote(turnId);
    // Checked after the wait, since the view may have been destroyed meanwhile. If the model was
    // already gone, the view is told that nothing was saved.
    if (view)
        view->finishSave(saved);
}

} // namespace

void ChatAnswerTurnView::saveAsNote()
{
    // One save at a time, and none after a successful one.
    if (m_saving || m_saved || !m_chat)
        return;
    // Set before the coroutine starts: it runs at once up to its first wait, so finishSave may be
    // called before this method returns, and it must find the flag set in order to clear it.
    m_saving = true;
    // Dimmed, not disabled: a disabled button would hand the keyboard on to the read-only
    // answer beside it, which then shows a caret. A click while saving does nothing.
    m_save->setDimmed(true);
    // The task object goes at the end of this method, but the coroutine runs on to its end without
    // it.
    QCoro::Task<void> saving = chatSaveAnswerNote(m_chat, m_turn.id, QPointer<ChatAnswerTurnView>(this));
}

// Ends what saveAsNote began. After a failure the download glyph returns and another click tries
// again; after a success m_saved stays set and further clicks do nothing.
void ChatAnswerTurnView::finishSave(bool saved)
{
    m_saving = false;
    m_saved = saved;
    m_save->setDimmed(false);
    m_save->setGlyph(saved ? Glyph::check : Glyph::download);
    m_save->setToolTip(saved ? QStringLiteral("Saved to Library") : QStringLiteral("Save as note"));
}

} // namespace quillary

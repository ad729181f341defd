/*
 * Builds the save card and keeps its rows, name field and Save button in step with a small state:
 * m_destination, m_selected and m_saving. Both constructors fill that state first and then call
 * build(), which makes the widgets and ends with refresh(). Clicks go through choose() or
 * toggleSource(), which change the state and let refresh() set the marks from it. submit() reports
 * the current choice through saveRequested(), and m_saving then stays set until finishSave() is
 * called.
 */
#include "ChatSaveSheet.h"
#include "ChatOverlayCard.h"

#include "ChatPageHelpers.h"
#include "ChatTurnViews.h"

#include "app/ui/Dateline.h"
#include "app/ui/Glyph.h"
#include "app/ui/PanelRowButton.h"
#include "app/ui/Theme.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPainter>
#include <QPushButton>
#include <QScrollArea>
#include <QVBoxLayout>

namespace quillary {

namespace {

// One offered web source: a tick box and its title; a click ticks or unticks it.
class ChatSheetSourceRow : public QAbstractButton {
public:
    ChatSheetSourceRow(const QString &title, QWidget *parent) : QAbstractButton(parent)
    {
        setText(title);
        setCheckable(true);
        setCursor(Qt::PointingHandCursor);
        setFont(Theme::displayFont(13));
        setObjectName(QStringLiteral("chatSheetSource"));
    }
    QSize sizeHint() const override { return {300, QFontMetrics(font()).height() + 14}; }

protected:
    void paintEvent(QPaintEvent *) override
    {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        // The tick box is centred vertically: in a row 35 high it starts at y = (35 - 15) / 2 =
        // 10.
        const QRectF box(18, (height() - 15) / 2.0, 15, 15);
        paintGlyph(painter, isChecked() ? Glyph::squareCheck : Glyph::square, box, isChecked() ? Theme::ink : Theme::muted);
        painter.setPen(Theme::ink);
        painter.setFont(font());
        // The title starts after the 18 margin, the 15 box and a gap of 10, so at x = 43, and ends
        // 18 before the right edge. In a row 300 wide that leaves 239, and a longer title is drawn
        // with an ellipsis while text() keeps it whole.
        const QRect textRect = rect().adjusted(18 + 15 + 10, 0, -18, 0);
        painter.drawText(textRect, Qt::AlignVCenter | Qt::AlignLeft,
                         QFontMetrics(font()).elidedText(text(), Qt::ElideRight, textRect.width()));
    }
};

} // namespace

// m_sourcesSheet stays false here and m_selected empty, so canSave() asks for no ticked source and
// submit() sends an empty source list.
ChatSaveSheet::ChatSaveSheet(const QString &title, const QList<Folder> &folders, std::optional<Folder> scopeFolder, QWidget *parent)
    : QWidget(parent)
    , m_folders(folders)
{
    if (scopeFolder)
        m_destination = {chatpage::SaveDestination::Kind::folder, *scopeFolder};
    build(title);
}

ChatSaveSheet::ChatSaveSheet(const QList<ChatWebSource> &sources, const QList<Folder> &folders, std::optional<Folder> scopeFolder,
                             QWidget *parent)
    : QWidget(parent)
    , m_sourcesSheet(true)
    , m_sources(sources)
    , m_folders(folders)
{
    // Every unsaved source starts ticked.
    for (const ChatWebSource &source : pendingSources())
        m_selected.insert(source.url);
    // The destination has to be set before build(), whose closing refresh() marks the row that
    // belongs to it.
    if (scopeFolder)
        m_destination = {chatpage::SaveDestination::Kind::folder, *scopeFolder};
    // The title follows the unsaved sources, not all of them: three sources of which two are saved
    // give "Save source".
    build(pendingSources().size() == 1 ? QStringLiteral("Save source") : QStringLiteral("Save sources"));
}

QList<ChatWebSource> ChatSaveSheet::pendingSources() const
{
    QList<ChatWebSource> pending;
    for (const ChatWebSource &source : m_sources)
        if (!source.savedItemId)
            pending.append(source);
    return pending;
}

// Walks the pending list instead of m_selected, because a QSet has no order: the result keeps the
// order in which the sources were given, whatever order they were ticked in.
QList<ChatWebSource> ChatSaveSheet::chosenSources() const
{
    QList<ChatWebSource> chosen;
    for (const ChatWebSource &source : pendingSources())
        if (m_selected.contains(source.url))
            chosen.append(source);
    return chosen;
}

QString ChatSaveSheet::title() const
{
    return m_title->text();
}

// A sources sheet with nothing ticked can't be saved, which also covers one whose sources are all
// saved already. The destination, the typed name and the running save are left to canSaveTo().
bool ChatSaveSheet::canSave() const
{
    if (m_sourcesSheet && m_selected.isEmpty())
        return false;
    return chatpage::canSaveTo(m_destination, m_name->text(), m_saving);
}

// Searches the destination rows only, not the source rows; an id without a row gives nullptr.
QAbstractButton *ChatSaveSheet::row(const QString &folderId) const
{
    for (const auto &[id, button] : m_rowButtons)
        if (id == folderId)
            return button;
    return nullptr;
}

void ChatSaveSheet::build(const QString &title)
{
    setObjectName(m_sourcesSheet ? QStringLiteral("chatSaveSourcesSheet") : QStringLiteral("chatDestinationSheet"));
    setFixedWidth(380);
    giveOverlayCardShadow(this);

    auto *column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    auto *header = new QHBoxLayout;
    header->setContentsMargins(18, 16, 18, 10);
    m_title = new QLabel(title, this);
    m_title->setFont(Theme::displayFont(17, MDFontWeight::semibold));
    m_title->setStyleSheet(QStringLiteral("color: %1;").arg(Theme::ink.name()));
    header->addWidget(m_title);
    header->addStretch(1);
    auto *close = new ChatGlyphButton(Glyph::close, 14, QSize(24, 24), this);
    close->setObjectName(QStringLiteral("chatSheetClose"));
    connect(close, &QAbstractButton::clicked, this, &ChatSaveSheet::closeRequested);
    header->addWidget(close);
    column->addLayout(header);

    auto *scroll = new QScrollArea(this);
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setWidgetResizable(true);
    scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    scroll->setStyleSheet(QStringLiteral("QScrollArea { background: transparent; }"));
    // Made without a parent, because the scroll area takes ownership in setWidget() below.
    auto *content = new QWidget;
    content->setStyleSheet(QStringLiteral("background: transparent;"));
    m_rows = new QVBoxLayout(content);
    m_rows->setContentsMargins(0, 0, 0, 8);
    m_rows->setSpacing(0);

    if (m_sourcesSheet) {
        const QList<ChatWebSource> pending = pendingSources();
        // Tick rows appear only when there is something to choose between. A single pending source
        // is shown as plain text and stays selected from the constructor; with none, this part is
        // left out.
        if (pending.size() >= 2) {
            for (const ChatWebSource &source : pending) {
                auto *row = new ChatSheetSourceRow(source.title, content);
                row->setChecked(true);
                // Listens to clicked, not toggled, so the setChecked() calls in refresh() don't
                // come back here as user choices. The url is captured by value because the slot
                // outlives the loop.
                connect(row, &QAbstractButton::clicked, this, [this, url = source.url] { toggleSource(url); });
                m_sourceRows.append({source.url, row});
                m_rows->addWidget(row);
            }
            auto *lineBox = new QWidget(content);
            auto *lineLayout = new QVBoxLayout(lineBox);
            lineLayout->setContentsMargins(0, 8, 0, 8);
            auto *line = new QWidget(lineBox);
            line->setFixedHeight(1);
            line->setStyleSheet(QStringLiteral("background: %1;").arg(Theme::line.name()));
            lineLayout->addWidget(line);
            m_rows->addWidget(lineBox);
        } else if (pending.size() == 1) {
            auto *only = new QLabel(pending.first().title, content);
            only->setFont(Theme::displayFont(13));
            only->setWordWrap(true);
            // Room for two lines of text plus the bottom margin of 10; the label grows no further
            // for a longer title.
            only->setMaximumHeight(QFontMetrics(only->font()).lineSpacing() * 2 + 10);
            only->setContentsMargins(18, 0, 18, 10);
            only->setStyleSheet(QStringLiteral("color: %1;").arg(Theme::muted.name()));
            m_rows->addWidget(only);
        }
    }

    auto *saveTo = new Dateline(QStringLiteral("Save to"), Theme::muted, 11, content);
    auto *saveToBox = new QVBoxLayout;
    saveToBox->setContentsMargins(18, 0, 18, 4);
    saveToBox->addWidget(saveTo);
    m_rows->addLayout(saveToBox);
    // Adds one destination row and records its key in m_rowButtons, where row() and refresh() look
    // it up. The target is captured by value, so each row keeps its own destination after build()
    // returns.
    auto addRow = [this, content](const QString &key, const QString &title, bool indent, chatpage::SaveDestination target) {
        auto *row = new PanelRowButton(title, content);
        row->setIndent(indent);
        connect(row, &QAbstractButton::clicked, this, [this, target] { choose(target); });
        m_rowButtons.append({key, row});
        m_rows->addWidget(row);
    };
    addRow(QString(), QStringLiteral("Library"), false, {});
    // Nested folders share a single indent: depth 1 and depth 3 look the same.
    for (const FolderTreeRow &tree : chatFolderRows(m_folders))
        addRow(tree.folder.id, tree.folder.name, tree.depth > 0, {chatpage::SaveDestination::Kind::folder, tree.folder});
    addRow(QStringLiteral("+"), QStringLiteral("New folder…"), false, {chatpage::SaveDestination::Kind::newFolder, {}});
    auto *nameBox = new QVBoxLayout;
    nameBox->setContentsMargins(18, 4, 18, 0);
    m_name = new QLineEdit(content);
    m_name->setObjectName(QStringLiteral("chatSheetFolderName"));
    m_name->setPlaceholderText(QStringLiteral("Folder name"));
    m_name->setFont(Theme::displayFont(14));
    m_name->setStyleSheet(QStringLiteral("QLineEdit { color: %1; background: %2; border: none; border-radius: 8px; padding: 8px 10px; }")
                              .arg(Theme::ink.name(), Theme::surface.name()));
    // The style sheet above gives the colour of the typed text; the placeholder gets its muted one
    // through the palette.
    QPalette pal = m_name->palette();
    pal.setColor(QPalette::PlaceholderText, Theme::muted);
    m_name->setPalette(pal);
    connect(m_name, &QLineEdit::textChanged, this, &ChatSaveSheet::refresh);
    connect(m_name, &QLineEdit::returnPressed, this, &ChatSaveSheet::submit);
    nameBox->addWidget(m_name);
    m_rows->addLayout(nameBox);
    m_rows->addStretch(1);
    // The layout is already filled at this point, as QScrollArea requires of a widget handed to
    // setWidget().
    scroll->setWidget(content);
    scroll->setMaximumHeight(m_sourcesSheet ? 380 : 340);
    // Measured before refresh() can hide the name field, so its height is counted and the list has
    // room when the field appears. In the report sheet, content 200 high gives 240, while 320
    // would give 360 and is held at 340.
    scroll->setMinimumHeight(std::min(content->sizeHint().height() + 40, m_sourcesSheet ? 380 : 340));
    column->addWidget(scroll);

    auto *footer = new QHBoxLayout;
    footer->setContentsMargins(18, 14, 18, 14);
    footer->addStretch(1);
    m_save = new QPushButton(this);
    m_save->setObjectName(QStringLiteral("chatSheetSave"));
    m_save->setFont(Theme::displayFont(13, MDFontWeight::medium));
    m_save->setFixedHeight(32);
    m_save->setCursor(Qt::PointingHandCursor);
    connect(m_save, &QPushButton::clicked, this, &ChatSaveSheet::submit);
    footer->addWidget(m_save);
    column->addLayout(footer);
    // Has to come last: refresh() uses m_name, m_save and both row lists, and it sets the first
    // marks, the button text and the visibility of the name field.
    refresh();
}

void ChatSaveSheet::choose(chatpage::SaveDestination destination)
{
    m_destination = std::move(destination);
    refresh();
    // refresh() has just made the name field visible, so the user can type the folder's name at
    // once.
    if (m_destination.kind == chatpage::SaveDestination::Kind::newFolder)
        m_name->setFocus();
}

void ChatSaveSheet::toggleSource(const QString &url)
{
    // remove() returns false when the url wasn't in the set, so one call both tests and unticks.
    // refresh() then sets the row's tick from the set, which decides over the state the button
    // gave itself on the click.
    if (!m_selected.remove(url))
        m_selected.insert(url);
    refresh();
}

void ChatSaveSheet::submit()
{
    // Return in the name field arrives here even while the Save button is disabled, so the
    // condition is checked again.
    if (!canSave())
        return;
    // Set before the signal goes out: a directly connected slot may call finishSave() during the
    // emit, and setting the flag afterwards would leave the card stuck on "Saving…".
    m_saving = true;
    refresh();
    Q_EMIT saveRequested(m_sourcesSheet ? chosenSources() : QList<ChatWebSource>{},
                         chatpage::resolveDestination(m_destination, m_name->text()));
}

// The outcome isn't looked at: either way the card leaves its saving state and keeps destination,
// ticks and typed name, so a retry starts from the same choice.
void ChatSaveSheet::finishSave(bool)
{
    m_saving = false;
    refresh();
}

void ChatSaveSheet::refresh()
{
    using Kind = chatpage::SaveDestination::Kind;
    for (const auto &[key, button] : m_rowButtons) {
        // The cast holds because addRow in build() puts nothing but PanelRowButton objects into
        // m_rowButtons.
        auto *row = static_cast<PanelRowButton *>(button);
        bool chosen = false;
        // The keys are those given in build(): empty for the library, "+" for a new folder,
        // otherwise a folder id. For the last case marks() gets a Folder that carries only the
        // key.
        if (key.isEmpty())
            chosen = m_destination.kind == Kind::library;
        else if (key == QStringLiteral("+"))
            chosen = m_destination.kind == Kind::newFolder;
        else
            chosen = m_destination.marks(Folder{key, {}, {}, 0});
        row->setTrailing(chosen ? QStringLiteral("✓") : QString());
        row->setHighlighted(chosen);
    }
    for (const auto &[url, button] : m_sourceRows)
        button->setChecked(m_selected.contains(url));
    // Hiding the field doesn't clear it, so a name typed earlier is back when the user returns to
    // "New folder…".
    m_name->setVisible(m_destination.kind == Kind::newFolder);
    const bool can = canSave();
    m_save->setEnabled(can);
    // A running save wins over the count; otherwise three ticked sources read "Save 3".
    m_save->setText(m_saving ? QStringLiteral("Saving…")
                             : (m_sourcesSheet ? QStringLiteral("Save %1").arg(m_selected.size()) : QStringLiteral("Save")));
    m_save->setStyleSheet(QStringLiteral("QPushButton { color: white; background: %1; border: none; border-radius: 16px; padding: 0 16px; }")
                              .arg((can ? Theme::accent : Theme::surface).name()));
}

void ChatSaveSheet::paintEvent(QPaintEvent *)
{
    paintOverlayCard(this);
}

} // namespace quillary

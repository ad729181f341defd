/*
 * Builds the Profile or Memory settings tab and keeps its widgets matched to a
 * PersonalProfileModel. Until the model has loaded, a placeholder with a status line and a retry
 * button is shown; the first sync() after that calls build(), which creates the cards of the
 * chosen section. Typing and clicks go to the model, and its changed signal leads back to sync(),
 * which compares editable texts before writing them so that cursors stay put. The memory list and
 * the learned card are remade when a stored snapshot no longer matches. Resetting and forgetting
 * pass through alerts raised from sync().
 */
#include "settings/PersonalProfileView.h"

#include "app/ui/UserWords.h"
#include "settings/SettingsControls.h"

#include "app/ui/Glyph.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QMouseEvent>
#include <QPainter>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QPointer>
#include <QPushButton>
#include <QVBoxLayout>

namespace quillary {

namespace {

// fieldStyle() fills the markers: %1 is the text, %2 the background, %3 the border and %4 the text
// of a disabled field.
const QString kFieldStyle = QStringLiteral(
    "QLineEdit, QPlainTextEdit { color: %1; background: %2; border: 1px solid %3; border-radius: 6px; padding: 4px 6px; }"
    "QLineEdit:disabled, QPlainTextEdit:disabled { color: %4; }");

// The colours are read at the time of the call, so a field keeps the ones it was made with.
// QColor::name() gives #rrggbb without alpha, so a translucent colour would come out opaque.
QString fieldStyle()
{
    return kFieldStyle.arg(Theme::ink.name(), Theme::canvas.name(), Theme::lineStrong.name(), Theme::faint.name());
}

// A multi-line field sized for a number of lines.
QPlainTextEdit *profileTextArea(const QString &placeholder, int lines, QWidget *parent)
{
    auto *field = new QPlainTextEdit(parent);
    field->setPlaceholderText(placeholder);
    field->setFont(Theme::displayFont(15));
    field->setStyleSheet(fieldStyle());
    // Tab moves to the next control instead of typing a tab character into the text.
    field->setTabChangesFocus(true);
    // The height comes from the font set above, so setFont() has to run first. The 16 is extra
    // room around the lines: with a line spacing of 20, 4 lines give 4 * 20 + 16 = 96 pixels.
    const int lineHeight = QFontMetrics(field->font()).lineSpacing();
    field->setFixedHeight(lineHeight * lines + 16);
    field->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    return field;
}

QLineEdit *profileLineField(const QString &placeholder, QWidget *parent)
{
    auto *field = new QLineEdit(parent);
    field->setPlaceholderText(placeholder);
    field->setFont(Theme::displayFont(15));
    field->setStyleSheet(fieldStyle());
    field->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    return field;
}

QPushButton *prominentButton(const QString &text, QWidget *parent)
{
    auto *button = new QPushButton(text, parent);
    button->setFont(Theme::displayFont(14, MDFontWeight::medium));
    button->setCursor(Qt::PointingHandCursor);
    // The disabled colours are fixed values, so a change to Theme::accent does not reach them.
    button->setStyleSheet(QStringLiteral("QPushButton { color: white; background: %1; border: none; border-radius: 7px; padding: 6px 14px; }"
                                         "QPushButton:disabled { color: rgba(255,255,255,110); background: rgba(29,78,216,110); }")
                              .arg(Theme::accent.name()));
    return button;
}

QPushButton *defaultButton(const QString &text, QWidget *parent)
{
    auto *button = new QPushButton(text, parent);
    button->setFont(Theme::displayFont(13));
    button->setCursor(Qt::PointingHandCursor);
    button->setStyleSheet(QStringLiteral("QPushButton { color: %1; background: %2; border: 1px solid %3; border-radius: 7px; padding: 5px 12px; }"
                                         "QPushButton:disabled { color: %4; }")
                              .arg(Theme::ink.name(), Theme::canvas.name(), Theme::lineStrong.name(), Theme::faint.name()));
    return button;
}

QWidget *dividerLine(QWidget *parent)
{
    auto *line = new QFrame(parent);
    line->setFixedHeight(1);
    // Without auto-fill the palette's Window colour would not be painted and the line would not
    // show.
    line->setAutoFillBackground(true);
    QPalette palette = line->palette();
    palette.setColor(QPalette::Window, Theme::line);
    line->setPalette(palette);
    return line;
}

// A disclosure row: the chevron, the kind's label (display 16 medium) and the count in the
// muted colour, 10 above and below; the whole row toggles the group.
class MemoryGroupHeader : public QAbstractButton {
public:
    // The header does not flip itself: open is fixed for its lifetime. A click asks the model for
    // the other state, and rebuildMemoryList() then makes a new header from what the model holds.
    MemoryGroupHeader(const QString &label, const QString &count, bool open, QWidget *parent)
        : QAbstractButton(parent)
        , m_count(count)
        , m_open(open)
    {
        setText(label);
        setFont(Theme::displayFont(16, MDFontWeight::medium));
        setCursor(Qt::PointingHandCursor);
        setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
        setFixedHeight(QFontMetrics(font()).height() + 20);
    }
    bool isOpen() const { return m_open; }

protected:
    void paintEvent(QPaintEvent *) override
    {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        // The 14 pixel chevron is centred on the row: with a height of 40, mid is 20 and the glyph
        // spans 13 to 27.
        const qreal mid = height() / 2.0;
        paintGlyph(painter, Glyph::chevronDown, QRectF(0, mid - 7, 14, 14), Theme::muted);
        // The downward chevron is already drawn by now, so the closed state paints over it first.
        // The patch reaches one pixel past the glyph above and below to take its soft edges, and
        // it blends in where the background is Theme::surface.
        if (!m_open) {
            // Closed: the same chevron turned to point at the label.
            painter.fillRect(QRectF(0, mid - 8, 16, 16), Theme::surface);
            painter.save();
            // Moving the origin to the glyph's centre makes the rotation turn it in place; minus
            // 90 degrees takes down to right. The save and restore around this keep the label from
            // being turned as well.
            painter.translate(7, mid);
            painter.rotate(-90);
            paintGlyph(painter, Glyph::chevronDown, QRectF(-7, -7, 14, 14), Theme::muted);
            painter.restore();
        }
        painter.setFont(font());
        painter.setPen(Theme::ink);
        // The text starts at 22, which is the 14 pixel chevron and a gap of 8.
        const QRect textBox = rect().adjusted(22, 0, 0, 0);
        painter.drawText(textBox, Qt::AlignVCenter | Qt::AlignLeft, text());
        // Measured in the label's own font, before the painter changes to the count's smaller one.
        // A label 60 wide puts the count at 22 + 60 + 8 = 90.
        const int labelWidth = QFontMetrics(font()).horizontalAdvance(text());
        painter.setFont(Theme::displayFont(15));
        painter.setPen(Theme::muted);
        painter.drawText(textBox.adjusted(labelWidth + 8, 0, 0, 0), Qt::AlignVCenter | Qt::AlignLeft, m_count);
    }

private:
    QString m_count;
    bool m_open;
};

// Empties a column; its widgets go later, since one of them may be the button being pressed.
void clearColumn(QLayout *column)
{
    // takeAt() hands over the layout item, which has to be deleted here, while the widget in it
    // still belongs to its parent. It returns null once the layout is empty, which ends the loop.
    while (QLayoutItem *item = column->takeAt(0)) {
        if (QWidget *widget = item->widget()) {
            // deleteLater() waits for the event loop, so without hide() the old widgets would stay
            // visible among their replacements until then.
            widget->hide();
            widget->deleteLater();
        } else if (QLayout *inner = item->layout()) {
            // For a nested layout the item is the layout itself, so it is emptied first and then
            // goes with the delete below. Spacers match neither branch and are just deleted.
            clearColumn(inner);
        }
        delete item;
    }
}

// A memory's text, clickable over its whole width while enabled.
class MemoryContentLabel : public QLabel {
public:
    MemoryContentLabel(const QString &text, std::function<void()> clicked, QWidget *parent)
        : QLabel(text, parent)
        , m_clicked(std::move(clicked))
    {
        setObjectName(QStringLiteral("memoryContent"));
        // QLabel would otherwise detect markup by itself and render a memory that looks like HTML
        // as rich text.
        setTextFormat(Qt::PlainText);
        setWordWrap(true);
        setFont(Theme::displayFont(15));
        setCursor(Qt::PointingHandCursor);
        setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Minimum);
        QPalette palette = this->palette();
        palette.setColor(QPalette::WindowText, Theme::ink);
        // This has to follow the line above, since setColor() without a group sets the colour for
        // the disabled group too.
        palette.setColor(QPalette::Disabled, QPalette::WindowText, Theme::muted);
        setPalette(palette);
    }

protected:
    void mouseReleaseEvent(QMouseEvent *event) override
    {
        // The click counts on release inside the label, so dragging off it before letting go
        // cancels the press.
        if (isEnabled() && event->button() == Qt::LeftButton && rect().contains(event->position().toPoint())) {
            // The callback can lead to a list rebuild that discards this very label. clearColumn()
            // uses deleteLater(), so the object is still there for the base class call that
            // follows.
            m_clicked();
        }
        QLabel::mouseReleaseEvent(event);
    }

private:
    std::function<void()> m_clicked;
};

} // namespace

// The model is a child of the view, so each view has its own and both go together. The section is
// handed to the model, and build() reads it back from there.
PersonalProfileView::PersonalProfileView(Section section, APIClient *api, AppModel *model, QWidget *parent)
    : QWidget(parent)
    , m_model(new PersonalProfileModel(section, api, model, this))
{
    setObjectName(section == Section::profile ? QStringLiteral("profile") : QStringLiteral("memory"));
    setFont(Theme::displayFont(15));
    m_stack = new QVBoxLayout(this);
    m_stack->setContentsMargins(0, 0, 0, 0);
    m_stack->setSpacing(18);
    m_stack->setAlignment(Qt::AlignTop);

    m_pending = new QWidget(this);
    auto *pending = new QVBoxLayout(m_pending);
    pending->setContentsMargins(0, 0, 0, 0);
    pending->setSpacing(10);
    m_loadText = settingsLabel(QString(), Theme::displayFont(15), Theme::muted, m_pending, true);
    m_loadText->setObjectName(QStringLiteral("loadText"));
    pending->addWidget(m_loadText);
    m_retry = defaultButton(QStringLiteral("Retry"), m_pending);
    m_retry->setObjectName(QStringLiteral("retry"));
    pending->addWidget(m_retry, 0, Qt::AlignLeft);
    m_stack->addWidget(m_pending);
    connect(m_retry, &QPushButton::clicked, m_model, &PersonalProfileModel::retry);

    // The signal reports later changes only, so the direct call to sync() is needed to show the
    // state the model starts in.
    connect(m_model, &PersonalProfileModel::changed, this, &PersonalProfileView::sync);
    sync();
}

// Qt sends this on each showing, not just the first, so appear() can be called several times in
// the life of one view.
void PersonalProfileView::showEvent(QShowEvent *event)
{
    QWidget::showEvent(event);
    m_model->appear();
}

// Runs once, from the first sync() that finds the model loaded. It creates the widgets of one
// section; the pointers of the other stay null, and sync() tells the sections apart by testing
// m_saveProfile and m_addMemory. The public accessors therefore return null before loading and for
// the other section.
void PersonalProfileView::build()
{
    m_built = true;
    m_content = new QWidget(this);
    m_contentColumn = new QVBoxLayout(m_content);
    m_contentColumn->setContentsMargins(0, 0, 0, 0);
    m_contentColumn->setSpacing(18);
    if (m_model->section() == Section::profile) {
        m_contentColumn->addWidget(settingsLabel(
            QStringLiteral("The details you choose to share. Only you can see and edit them."), Theme::displayFont(15),
            Theme::muted, m_content, true));
        buildProfileCard();
    } else {
        buildMemoryCard();
        buildLearnedCard();
    }
    // Both labels start without text; the sync() that called build() goes on to set their text and
    // visibility.
    m_message = settingsLabel(QString(), Theme::displayFont(15), Theme::accentSoft, m_content, true);
    m_message->setObjectName(QStringLiteral("message"));
    m_contentColumn->addWidget(m_message);
    m_failure = settingsLabel(QString(), Theme::displayFont(15), Theme::muted, m_content, true);
    m_failure->setObjectName(QStringLiteral("failure"));
    m_contentColumn->addWidget(m_failure);
    m_stack->addWidget(m_content);
}

void PersonalProfileView::buildProfileCard()
{
    auto *card = new SettingsCard(m_content);
    card->setObjectName(QStringLiteral("profileCard"));
    card->column()->setAlignment(Qt::AlignTop);
    card->column()->addWidget(settingsTitle(QStringLiteral("Your profile"), card));
    card->column()->addWidget(settingsLabel(QStringLiteral("Name"), Theme::displayFont(15), Theme::muted, card));
    m_name = profileLineField(QStringLiteral("Name"), card);
    m_name->setObjectName(QStringLiteral("nameField"));
    card->column()->addWidget(m_name);
    card->column()->addSpacing(8);
    card->column()->addWidget(settingsLabel(QStringLiteral("Occupation"), Theme::displayFont(15), Theme::muted, card));
    m_occupation = profileLineField(QStringLiteral("Occupation"), card);
    m_occupation->setObjectName(QStringLiteral("occupationField"));
    card->column()->addWidget(m_occupation);
    card->column()->addSpacing(8);
    card->column()->addWidget(settingsLabel(QStringLiteral("Anything else"), Theme::displayFont(15), Theme::muted, card));
    m_note = profileTextArea(QStringLiteral("What should Quillary know about you?"), 4, card);
    m_note->setObjectName(QStringLiteral("noteField"));
    card->column()->addWidget(m_note);
    m_saveProfile = prominentButton(QStringLiteral("Save profile"), card);
    m_saveProfile->setObjectName(QStringLiteral("saveProfile"));
    card->addWidget(m_saveProfile);
    m_contentColumn->addWidget(card);

    // The values go in before the connections are made. setPlainText() emits textChanged, so in
    // the other order the model's own note would be sent back to it as if it had been typed.
    m_name->setText(m_model->name());
    m_occupation->setText(m_model->occupation());
    m_note->setPlainText(m_model->note());
    // textEdited is emitted for the user's typing but not for setText(), so sync() can write the
    // name and occupation without calling these setters.
    connect(m_name, &QLineEdit::textEdited, m_model, &PersonalProfileModel::setName);
    connect(m_occupation, &QLineEdit::textEdited, m_model, &PersonalProfileModel::setOccupation);
    // QPlainTextEdit has no signal for user edits alone; textChanged also fires when code sets the
    // text.
    connect(m_note, &QPlainTextEdit::textChanged, this, [this] { m_model->setNote(m_note->toPlainText()); });
    connect(m_saveProfile, &QPushButton::clicked, m_model, &PersonalProfileModel::saveProfile);
}

void PersonalProfileView::buildMemoryCard()
{
    auto *card = new SettingsCard(m_content);
    card->setObjectName(QStringLiteral("memoryCard"));
    card->column()->addWidget(settingsLabel(QStringLiteral("Review what Quillary remembers, add context, or forget something."),
                                            Theme::displayFont(15), Theme::muted, card, true));
    m_newMemory = profileTextArea(QStringLiteral("Add something to remember"), 2, card);
    m_newMemory->setObjectName(QStringLiteral("newMemory"));
    card->column()->addWidget(m_newMemory);
    m_addMemory = prominentButton(QStringLiteral("Add memory"), card);
    m_addMemory->setObjectName(QStringLiteral("addMemory"));
    card->addWidget(m_addMemory);
    m_memoryList = new QWidget(card);
    // rebuildMemoryList() casts this layout back to QVBoxLayout, so its type must not change.
    // Spacing is zero because the rows and headers bring their own space above and below.
    auto *list = new QVBoxLayout(m_memoryList);
    list->setContentsMargins(0, 0, 0, 0);
    list->setSpacing(0);
    card->column()->addWidget(m_memoryList);
    card->column()->addWidget(settingsLabel(
        QStringLiteral("Only you can see this. Forgotten memories won\u2019t be learned again automatically."),
        Theme::displayFont(12), Theme::muted, card, true));
    m_contentColumn->addWidget(card);

    // The comparison stops an echo. When the model's text changes, sync() writes it into the
    // field, textChanged fires, the two texts already agree and nothing is sent back.
    connect(m_newMemory, &QPlainTextEdit::textChanged, this, [this] {
        if (m_newMemory->toPlainText() != m_model->newMemory()) {
            m_model->setNewMemory(m_newMemory->toPlainText());
        }
    });
    connect(m_addMemory, &QPushButton::clicked, m_model, &PersonalProfileModel::addMemory);
}

// The card is left empty here; the same sync() that builds the view fills it through
// rebuildLearned(), which relies on m_learned being a SettingsCard for its cast.
void PersonalProfileView::buildLearnedCard()
{
    m_learned = new SettingsCard(m_content);
    m_learned->setObjectName(QStringLiteral("learnedCard"));
    m_contentColumn->addWidget(m_learned);
}

void PersonalProfileView::rebuildLearned()
{
    // m_learnedShown holds the profile last drawn and starts without a value, so the first profile
    // that has one differs and is drawn. Later calls with an equal profile leave the widgets
    // alone.
    if (m_learnedShown == m_model->profile()) {
        return;
    }
    m_learnedShown = m_model->profile();
    auto *card = static_cast<SettingsCard *>(m_learned);
    clearColumn(card->column());
    card->column()->addWidget(settingsTitle(QStringLiteral("What Quillary has learned"), card));
    for (const QString &line : m_model->learnedLines()) {
        QLabel *label = settingsLabel(line, Theme::displayFont(15), Theme::ink, card, true);
        label->setObjectName(QStringLiteral("learnedLine"));
        card->column()->addWidget(label);
    }
    QPushButton *reset = defaultButton(QStringLiteral("Reset learned profile\u2026"), card);
    reset->setObjectName(QStringLiteral("resetLearned"));
    connect(reset, &QPushButton::clicked, m_model, &PersonalProfileModel::requestReset);
    card->addWidget(reset);
}

// Makes one row in one of two forms: an editor with Save and Cancel if the model is editing this
// memory, otherwise a clickable label. The row does not switch form in place; a change of
// editingID() alters the signature in rebuildMemoryList(), and a new row is made.
QWidget *PersonalProfileView::memoryRow(const ProfileMemory &memory, QWidget *parent)
{
    auto *row = new QWidget(parent);
    row->setObjectName(QStringLiteral("memory:") + memory.id);
    auto *column = new QVBoxLayout(row);
    column->setContentsMargins(0, 12, 0, 12);
    column->setSpacing(10);
    // The handlers outlive this call, so they capture copies of the id or of the memory; the
    // parameter refers to an element of the caller's list.
    const QString id = memory.id;
    if (m_model->editingID() == memory.id) {
        QPlainTextEdit *editor = profileTextArea(QStringLiteral("Memory"), 3, row);
        editor->setObjectName(QStringLiteral("memoryEditor"));
        // The text comes from the model's draft rather than memory.content. It is set before
        // textChanged is connected, so filling the editor does not count as typing.
        editor->setPlainText(m_model->draftText(memory));
        column->addWidget(editor);
        auto *buttons = new QHBoxLayout;
        buttons->setSpacing(8);
        QPushButton *save = prominentButton(QStringLiteral("Save"), row);
        save->setObjectName(QStringLiteral("saveMemory"));
        // The handler below does not see the initial text, so the button's first state has to be
        // worked out here.
        save->setEnabled(MemoryBank::isValidMemoryText(editor->toPlainText()));
        QPushButton *cancel = defaultButton(QStringLiteral("Cancel"), row);
        cancel->setObjectName(QStringLiteral("cancelEdit"));
        buttons->addWidget(save);
        buttons->addWidget(cancel);
        buttons->addStretch(1);
        column->addLayout(buttons);
        // The draft goes to the model on each change but is kept out of the list's signature;
        // adding it there would replace this editor at every keystroke. The save button is in the
        // same row as the editor, so the two are discarded together.
        connect(editor, &QPlainTextEdit::textChanged, this, [this, editor, save, id] {
            save->setEnabled(MemoryBank::isValidMemoryText(editor->toPlainText()));
            m_model->setDraft(id, editor->toPlainText());
        });
        // Just the memory is passed along, because the edited text has already reached the model
        // through setDraft().
        connect(save, &QPushButton::clicked, this, [this, memory] { m_model->saveMemory(memory); });
        connect(cancel, &QPushButton::clicked, this, [this, id] { m_model->cancelEditing(id); });
    } else {
        auto *content = new MemoryContentLabel(memory.content, [this, id] { m_model->startEditing(id); }, row);
        // In this branch a set editingID() means that another memory is being edited. Disabling
        // the label mutes its colour and blocks its click, so a second edit can't be started from
        // here.
        content->setEnabled(!m_model->editingID().has_value());
        column->addWidget(content);
    }
    auto *footer = new QHBoxLayout;
    // Any source other than "user" is labelled as learned.
    footer->addWidget(settingsLabel(memory.source == QLatin1String("user") ? QStringLiteral("Added by you") : QStringLiteral("Learned"),
                                    Theme::displayFont(12), Theme::muted, row));
    footer->addStretch(1);
    QPushButton *forget = settingsPlainButton(QStringLiteral("Forget\u2026"), Theme::displayFont(12), Theme::ink, row);
    forget->setObjectName(QStringLiteral("forget"));
    // This is a request only: sync() raises the alert once the model reports deleting(), and the
    // alert's button confirms.
    connect(forget, &QPushButton::clicked, this, [this, memory] { m_model->requestForget(memory); });
    footer->addWidget(forget);
    column->addLayout(footer);
    return row;
}

void PersonalProfileView::rebuildMemoryList()
{
    // Rebuilt only when what it shows changed, so typing in an editor keeps its cursor.
    QStringList parts;
    // The signature must cover whatever a row shows. A newly displayed field has to be added here
    // too, or a change to it would not redraw the list.
    for (const ProfileMemory &memory : m_model->memories()) {
        parts << memory.id << memory.content << memory.kind << memory.source;
    }
    // Sorted so that the same open kinds give the same signature whatever order values() returns
    // them in.
    QStringList kinds = m_model->expandedKinds().values();
    kinds.sort();
    // The markers keep the lists apart, so a kind can't pass for a field of a memory. With U+001F
    // written as a comma, one memory m1, "tea", food, user, with food open and m1 in editing,
    // gives m1,tea,food,user,|open:,food,|edit:,m1.
    parts << QStringLiteral("|open:") << kinds << QStringLiteral("|edit:") << m_model->editingID().value_or(QString());
    const QString signature = parts.join(QChar(0x1F));
    if (signature == m_memorySignature) {
        return;
    }
    m_memorySignature = signature;
    auto *list = static_cast<QVBoxLayout *>(m_memoryList->layout());
    clearColumn(list);
    if (m_model->memories().isEmpty()) {
        QLabel *empty = settingsLabel(QStringLiteral("No memories yet."), Theme::displayFont(15), Theme::muted, m_memoryList);
        empty->setObjectName(QStringLiteral("noMemories"));
        empty->setContentsMargins(0, 12, 0, 12);
        list->addWidget(empty);
        return;
    }
    for (const MemoryBank::Group &group : MemoryBank::groupMemories(m_model->memories())) {
        const bool open = m_model->expandedKinds().contains(group.kind);
        auto *header = new MemoryGroupHeader(MemoryBank::memoryKindLabel(group.kind),
                                             QString::asprintf("%lld", static_cast<long long>(group.memories.size())), open,
                                             m_memoryList);
        header->setObjectName(QStringLiteral("group:") + group.kind);
        const QString kind = group.kind;
        // The header sends the opposite of the state it was drawn with. That value stays right
        // because a change in the expanded kinds replaces the header.
        connect(header, &QAbstractButton::clicked, this, [this, kind, open] { m_model->setKindExpanded(kind, !open); });
        list->addWidget(header);
        if (open) {
            // Rows exist only while their group is open, so a closed group costs no widgets beyond
            // its header and divider.
            for (const ProfileMemory &memory : group.memories) {
                list->addWidget(memoryRow(memory, m_memoryList));
            }
        }
        list->addWidget(dividerLine(m_memoryList));
    }
}

// Brings the whole view in line with the model and may run at any change. Nothing past the early
// return may be reached before loading, since the lines there use widgets that build() creates.
void PersonalProfileView::sync()
{
    const bool loaded = m_model->loaded();
    m_pending->setVisible(!loaded);
    if (!loaded) {
        // Before loading, a failure is shown in the placeholder together with Retry; once loaded,
        // failure() goes to m_failure under the cards instead.
        const bool failed = m_model->failure().has_value();
        m_loadText->setText(failed ? *m_model->failure() : QStringLiteral("Loading your profile\u2026"));
        m_retry->setVisible(failed);
        return;
    }
    if (!m_built) {
        build();
    }
    // Disabling the view disables its children as well. A button enabled further down still does
    // not react while the view is busy; its own setting takes hold when the view is enabled again.
    setEnabled(!m_model->busy());
    if (m_saveProfile) {
        m_saveProfile->setEnabled(m_model->canSaveProfile());
        // setText() moves the cursor to the end, so it is called only on a difference. While the
        // model takes the typing as it is, the texts agree; where it holds something else, the
        // model's text wins.
        if (m_name->text() != m_model->name()) {
            m_name->setText(m_model->name());
        }
        if (m_occupation->text() != m_model->occupation()) {
            m_occupation->setText(m_model->occupation());
        }
    }
    // m_addMemory stands for the whole Memory section, as build() creates both of its cards
    // together.
    if (m_addMemory) {
        if (m_newMemory->toPlainText() != m_model->newMemory()) {
            m_newMemory->setPlainText(m_model->newMemory());
        }
        m_addMemory->setEnabled(m_model->canAddMemory());
        rebuildMemoryList();
        rebuildLearned();
    }
    m_message->setText(m_model->message().value_or(QString()));
    // An empty label is hidden rather than left blank, so that it takes no space or spacing in the
    // column.
    m_message->setVisible(m_model->message().has_value());
    m_failure->setText(m_model->failure().value_or(QString()));
    m_failure->setVisible(m_model->failure().has_value());
    // What the form holds unsaved is the user's: nothing from outside closes it away.
    UserWords::markUnsaved(this, m_model->hasUnsavedWords());

    // confirmReset() can stay true over many calls of sync() while the alert is open; the flag
    // keeps each of them from raising another one.
    if (m_model->confirmReset() && !m_resetAlertShown) {
        m_resetAlertShown = true;
        // The alert goes (as Cancel) with the view that raised it, which may go first.
        QPointer<PersonalProfileModel> model = m_model;
        SettingsAlert::present(this, QStringLiteral("Reset learned profile?"),
                               QStringLiteral("This restarts the learned profile, which can develop again as you use Quillary. "
                                              "Your own details and memories remain."),
                               {{QStringLiteral("Cancel"), SettingsAlert::Role::cancel, [model] {
                // The model is destroyed with the view, its parent. The QPointer then reads null,
                // and an answer that arrives late does nothing.
                if (model) {
                    model->cancelReset();
                }
            }},
                                {QStringLiteral("Reset"), SettingsAlert::Role::destructive, [model] {
                if (model) {
                    model->confirmResetNow();
                }
            }}});
    } else if (!m_model->confirmReset()) {
        // Cleared once the model no longer asks, so that the next request raises a new alert.
        m_resetAlertShown = false;
    }
    // Works like the reset alert but with its own flag, so the two questions are tracked
    // independently.
    if (m_model->deleting() && !m_forgetAlertShown) {
        m_forgetAlertShown = true;
        // The alert goes (as Cancel) with the view that raised it, which may go first.
        QPointer<PersonalProfileModel> model = m_model;
        SettingsAlert::present(this, QStringLiteral("Forget this memory?"),
                               QStringLiteral("Quillary will stop using this memory and will not learn it again automatically."),
                               {{QStringLiteral("Cancel"), SettingsAlert::Role::cancel, [model] {
                if (model) {
                    model->cancelForget();
                }
            }},
                                {QStringLiteral("Forget"), SettingsAlert::Role::destructive, [model] {
                if (model) {
                    model->confirmForget();
                }
            }}});
    } else if (!m_model->deleting()) {
        m_forgetAlertShown = false;
    }
}

} // namespace quillary
